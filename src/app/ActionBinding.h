// Binds a push button to a command action: the button shows the action's
// text (with its Alt shortcut letter marked) and enabled state, follows every later change of them,
// and a click triggers the action. Main thread only.
#pragma once

#include <QString>

class QAction;
class QPushButton;

namespace app {

// A command's caption as its button shows it: the letter of its Alt
// shortcut marked with "&" ("&Activer", "A&ide"); other captions unchanged.
// The action keeps the plain caption, which is the state's record.
QString ButtonCaptionOf(const QString& caption);

// Both stay owned by their parents; the binding ends with either of them.
void BindButtonToAction(QPushButton* button, QAction* action);

}  // namespace app
