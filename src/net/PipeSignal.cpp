/*
 * Blocks SIGPIPE per thread, remembers whether that worked, and removes a pending one without
 * waiting.
 */
#include "net/PipeSignal.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace net {
namespace {

thread_local bool pipeSignalHeld = false;

sigset_t PipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

void HoldPipeSignalForThisThread() {
  const sigset_t pipeOnly = PipeOnly();
  // Stays false when the mask could not be changed.
  pipeSignalHeld = pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr) == 0;
}

bool PipeSignalHeldForThisThread() {
  return pipeSignalHeld;
}

void TakeBackPendingPipeSignal() {
  const sigset_t pipeOnly = PipeOnly();
  // A zero timeout makes sigtimedwait return at once when nothing is pending; only an interrupted
  // call is repeated.
  const timespec noWait{};
  while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
  }
}

}  // namespace net
