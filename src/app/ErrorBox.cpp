/*
 * Shows messages in a modal box or hands them to one handler shared by the whole program. Both
 * Show functions fix the spacing first, so a handler gets the same text the box would show.
 */
#include "app/ErrorBox.h"

#include <QMessageBox>
#include <utility>

#include "core/Exception.h"

namespace app {
namespace {

// Main thread only, like the boxes themselves.
ErrorBoxHandler& CurrentHandler() {
  // Starts empty, which means the real box is used until a handler is set.
  static ErrorBoxHandler handler;
  return handler;
}

}  // namespace

QString WithFrenchSpacing(QString text) {
  // Applying this twice is harmless: after the first pass the colon follows a no-break space,
  // which no longer matches.
  text.replace(QStringLiteral(" :"), QStringLiteral("\u00A0:"));
  return text;
}

ErrorBoxHandler SetErrorBoxHandler(ErrorBoxHandler handler) {
  // The caller gets the old handler back and can restore it later.
  return std::exchange(CurrentHandler(), std::move(handler));
}

void ShowErrorBox(QWidget* parent, const QString& title, const QString& rawMessage) {
  const QString message = WithFrenchSpacing(rawMessage);
  if (const ErrorBoxHandler& handler = CurrentHandler()) {
    handler(parent, title, message);
    return;
  }
  QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}

void ShowInformationBox(QWidget* parent, const QString& title, const QString& rawMessage) {
  const QString message = WithFrenchSpacing(rawMessage);
  if (const ErrorBoxHandler& handler = CurrentHandler()) {
    handler(parent, title, message);
    return;
  }
  QMessageBox box(QMessageBox::Information, title, message, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("InformationBox"));
  box.exec();
}

QString MessageOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) {
    return QString::fromStdU16String(own->Message());
  }
  return QString::fromUtf8(error.what());
}

}  // namespace app
