// The application's standard error box, the busy cursor, and the message of
// an exception as the user sees it. Main thread only.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace app {

// A modal box with the error icon, the message and a close (OK) button;
// returns when the user closes it. The message is shown WithFrenchSpacing.
// While an error box handler is set (see SetErrorBoxHandler), the handler
// gets the box's parent, title and message instead.
void ShowErrorBox(QWidget* parent, const QString& title, const QString& message);

// The same box with the information icon, for what the user should know
// without anything having failed. The handler, when set, gets it too.
void ShowInformationBox(QWidget* parent, const QString& title, const QString& message);

// `text` with a no-break space before each colon that follows a space, so
// that the colon never starts a line of its own.
QString WithFrenchSpacing(QString text);

// Takes the place of the modal box, so that a test or a program without a
// user can see the errors without blocking; an empty handler brings the box
// back. Returns the handler in place before.
using ErrorBoxHandler =
    std::function<void(QWidget* parent, const QString& title, const QString& message)>;
ErrorBoxHandler SetErrorBoxHandler(ErrorBoxHandler handler);

// The message of an exception: the French text of our own exceptions, the
// UTF-8 what() of any other.
QString MessageOf(const std::exception& error);

// Shows the busy cursor over all of the application's windows for its
// lifetime; the normal cursor comes back on every way out of the scope.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace app
