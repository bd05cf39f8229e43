/*
 * Installs a handler that appends to this object's messages, and keeps the earlier handler to
 * reinstall at destruction.
 */
#include "support/ErrorBoxRecorder.h"

#include <utility>

namespace test {

ErrorBoxRecorder::ErrorBoxRecorder() {
  FPrevious = app::SetErrorBoxHandler(
      [this](QWidget*, const QString&, const QString& message) { messages.push_back(message); });
}

ErrorBoxRecorder::~ErrorBoxRecorder() {
  app::SetErrorBoxHandler(std::move(FPrevious));
}

}  // namespace test
