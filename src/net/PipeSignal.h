// SIGPIPE for the engine's own threads. sendfile has no MSG_NOSIGNAL, so a
// peer that went away would raise SIGPIPE in the sending thread. Holding the
// signal back for a thread's whole life (it stays blocked, so it can never
// end the process from there) spares the sender a mask change around every
// call; a SIGPIPE one of its sends raised is then simply taken back.
//
// Child processes do not inherit the held signal: they are started with an
// empty signal mask.
#pragma once

namespace net {

// Blocks SIGPIPE in the calling thread for the rest of its life.
void HoldPipeSignalForThisThread();

// Whether the calling thread holds SIGPIPE back for its life.
bool PipeSignalHeldForThisThread();

// Takes back a SIGPIPE pending in the calling thread, if any; does nothing
// otherwise. Only for a thread that holds SIGPIPE back.
void TakeBackPendingPipeSignal();

}  // namespace net
