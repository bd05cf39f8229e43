// Binds a push button to a command action: the button shows the action's
// text and enabled state, follows every later change of them, and a click
// triggers the action. Main thread only.
#pragma once

class QAction;
class QPushButton;

namespace app {

// Both stay owned by their parents; the binding ends with either of them.
void BindButtonToAction(QPushButton* button, QAction* action);

}  // namespace app
