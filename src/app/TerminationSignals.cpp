#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>

namespace app {
namespace {

// Read end [0] and write end [1] of the pipe from the handler to the loop.
int gSignalPipe[2] = {-1, -1};
// Set on the main thread once a signal has closed the windows.
bool gTerminationRequested = false;

void OnTerminationSignal(int /*signal*/) {
  const int savedErrno = errno;
  const char byte = 1;
  // A full pipe already holds a pending request; losing this byte is fine.
  (void)!::write(gSignalPipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

void CloseOnTerminationSignals(QObject* owner) {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;

  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char bytes[16];
    while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    // As the close box: the windows close (modal boxes included), then the
    // loop ends even if a window refused or a tray icon is still shown.
    gTerminationRequested = true;
    // Without a display there is no window to close, only the loop to end.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
      QApplication::closeAllWindows();
    }
    QCoreApplication::quit();
  });

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

bool TerminationRequested() {
  return gTerminationRequested;
}

}  // namespace app
