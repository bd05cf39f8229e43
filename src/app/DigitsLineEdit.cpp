/*
 * Filters key presses before QLineEdit sees them: keyPressEvent drops those TypesNonDigit reports
 * and passes the rest on.
 */
#include "app/DigitsLineEdit.h"

#include <QKeyEvent>

namespace app {

bool TypesNonDigit(const QKeyEvent& event) {
  // With Ctrl or Meta held the key is a shortcut and passes, whatever text it carries.
  if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QString text = event.text();
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;  // a control character
    if (c < u'0' || c > u'9') return true;
  }
  return false;
}

DigitsLineEdit::DigitsLineEdit(QWidget* parent) : QLineEdit(parent) {}

void DigitsLineEdit::keyPressEvent(QKeyEvent* event) {
  if (TypesNonDigit(*event)) {
    event->accept();  // swallowed: the key types nothing here
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace app
