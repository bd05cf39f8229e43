// The application's standard error box, the busy cursor, and the message of
// an exception as the user sees it. Main thread only.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>

class QWidget;

namespace app {

// A modal box with the error icon, the message and a close (OK) button;
// returns when the user closes it.
void ShowErrorBox(QWidget* parent, const QString& title, const QString& message);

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
