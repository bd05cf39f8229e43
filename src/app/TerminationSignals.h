// SIGTERM and SIGINT end the program the way the window's close box does:
// every window closes, the message loop ends and serving stops when the
// window is destroyed. No log line is written. Without a display (a
// QCoreApplication) only the message loop ends.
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

// Whether a termination signal has been acted on. One that arrives while a
// nested loop runs (an error box shown during start-up, before the main loop)
// ends only that loop, so start-up asks this before entering the main loop.
bool TerminationRequested();

}  // namespace app
