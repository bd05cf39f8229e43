#include "app/ErrorBox.h"

#include <QMessageBox>

#include "core/Exception.h"

namespace app {

void ShowErrorBox(QWidget* parent, const QString& title, const QString& message) {
  QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}

QString MessageOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) {
    return QString::fromStdU16String(own->Message());
  }
  return QString::fromUtf8(error.what());
}

}  // namespace app
