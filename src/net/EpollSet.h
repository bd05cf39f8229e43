// The epoll set a connection pool's workers wait on together: sockets, each
// watched edge-triggered (a report each time input, its end or room to send
// arrives, none while nothing changes), and a counter of signals, each
// Signal reported to one waiter.
//
// Every operation may run on any thread at any time while the set lives;
// the kernel hands each report to exactly one waiter and wakes no other.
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
    // kSocket: the peer has ended its side, hung up or failed, which stays
    // so and is not reported again.
    bool ended = false;
  };

  // Raises VxSocketError when the system refuses the set.
  EpollSet();
  ~EpollSet();
  EpollSet(const EpollSet&) = delete;
  EpollSet& operator=(const EpollSet&) = delete;

  // What a watched socket is reported for, besides errors and hang-ups.
  enum class Interest {
    kInput,   // bytes or the peer's end arrive
    kOutput,  // room to send opens
  };

  // Watches `handle` for `interest`, its reports carrying `id` (any value
  // but ~0), until it is watched for another or removed. A report due
  // already comes at once. `added`: the socket is in the set since an
  // earlier Watch. False when the system refuses (a socket that is no
  // longer open).
  bool Watch(VxStackSocketHandle handle, uint64_t id, Interest interest, bool added);
  // Takes `handle` out of the set; nothing when it is not in it.
  void Remove(VxStackSocketHandle handle);
  // One report of kSignal to one waiter; signals made before a waiter takes
  // the last one's report may come as that one report.
  void Signal();
  // Waits up to `timeoutMs` ms (negative: no limit) for one report.
  Report Wait(int timeoutMs);

 private:
  int FEpoll = -1;
  int FSignals = -1;  // an eventfd, written once per signal, never read
};

}  // namespace net
