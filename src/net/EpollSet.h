// The epoll set a connection pool's workers wait on together: parked
// sockets, each armed for one report of input (or of its end), and a
// counter of signals, reported once per Signal to one waiter.
//
// Every operation may run on any thread at any time while the set lives;
// the kernel hands each report to exactly one waiter.
#pragma once

#include <cstdint>

#include "net/StackConsts.h"

namespace net {

class EpollSet {
 public:
  // What one wait brought.
  struct Report {
    enum Kind {
      kNothing,  // the time passed (or another waiter took what woke this one)
      kSignal,   // one Signal, taken by this waiter only
      kSocket,   // the socket armed with `id` has input, its end or an error
    };
    Kind kind = kNothing;
    uint64_t id = 0;
  };

  // Raises VxSocketError when the system refuses the set.
  EpollSet();
  ~EpollSet();
  EpollSet(const EpollSet&) = delete;
  EpollSet& operator=(const EpollSet&) = delete;

  // Arms `handle` for one report carrying `id` (any value but ~0): input, the
  // peer's end or an error. A report that is due already comes at once.
  // `added`: the socket is in the set since an earlier Arm. False when the
  // system refuses (a socket that is no longer open).
  bool Arm(VxStackSocketHandle handle, uint64_t id, bool added);
  // Takes `handle` out of the set; nothing when it is not in it.
  void Remove(VxStackSocketHandle handle);
  // Counts one signal.
  void Signal();
  // Waits up to `timeoutMs` ms (negative: no limit) for one report.
  Report Wait(int timeoutMs);

 private:
  int FEpoll = -1;
  int FSignals = -1;  // an eventfd counting signals not yet taken
};

}  // namespace net
