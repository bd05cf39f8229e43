// Collects the messages of the application's error boxes instead of showing
// them, while it lives (app::SetErrorBoxHandler). Main thread.
#pragma once

#include <QString>
#include <vector>

#include "app/ErrorBox.h"

namespace test {

class ErrorBoxRecorder {
 public:
  ErrorBoxRecorder();
  // Puts back the handler that was in place before.
  ~ErrorBoxRecorder();
  ErrorBoxRecorder(const ErrorBoxRecorder&) = delete;
  ErrorBoxRecorder& operator=(const ErrorBoxRecorder&) = delete;

  // The messages, in the order the boxes came.
  std::vector<QString> messages;

 private:
  app::ErrorBoxHandler FPrevious;
};

}  // namespace test
