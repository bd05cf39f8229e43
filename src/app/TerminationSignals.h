// SIGTERM and SIGINT end the program the way the window's close box does:
// every window closes, the message loop ends and serving stops when the
// window is destroyed. No log line is written.
//
// Main thread only.
#pragma once

class QObject;

namespace app {

// Installs the handlers for the rest of the program's life. The signal
// handler only writes one byte to a close-on-exec pipe; the closing happens
// later on the main thread, from the message loop. `owner` parents the
// notifier that watches the pipe. Call once, after the application object
// exists.
void CloseOnTerminationSignals(QObject* owner);

}  // namespace app
