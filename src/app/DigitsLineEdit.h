// A single-line edit that takes only the digit keys 0-9 when typing. Text
// pasted (Ctrl+V, Shift+Insert, the context menu, drag and drop) or set by
// the program is not filtered.
//
// Main thread only, like every widget.
#pragma once

#include <QLineEdit>

class QKeyEvent;

namespace app {

// Whether a key press types a character other than 0-9 (shortcuts and
// control characters such as Backspace or Ctrl+V type nothing).
bool TypesNonDigit(const QKeyEvent& event);

class DigitsLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit DigitsLineEdit(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace app
