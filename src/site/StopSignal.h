// A signal that, once raised, stays raised until it is cleared, and that a
// thread waiting in poll(2) sees at once: its descriptor is readable exactly
// while it is raised. Used to end every running script when serving stops.
//
// Requests that answer a stop themselves (the 503 of a script ended by it,
// or of one that waited for a PHP process) hold an AnswerHold while they
// may have to: the stop waits for those answers (AwaitAnswers) before it
// closes the connections, so that their clients read the answer instead of
// an end of stream.
//
// Raise, Clear and AwaitAnswers from any thread; any number of threads may
// watch the descriptor and hold answers at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace site {

class StopSignal {
 public:
  // Raises core's Exception when the system gives no descriptor.
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();
  void Clear();
  bool Raised() const;
  // Readable (POLLIN) while raised; never read by watchers. Close-on-exec.
  int Descriptor() const { return FDescriptor; }

  // One request that will answer a raise itself, from before the raise
  // until that answer is written. A hold made while the signal is raised
  // does not count: the stop does not wait for requests that came after it.
  // Owned by one thread; the signal outlives it.
  class AnswerHold {
   public:
    // `signal` may be null: the hold then holds nothing.
    explicit AnswerHold(const StopSignal* signal);
    ~AnswerHold();
    AnswerHold(const AnswerHold&) = delete;
    AnswerHold& operator=(const AnswerHold&) = delete;

   private:
    const StopSignal* const FSignal;
    bool FCounted = false;
  };

  // Blocks until no counted hold is left, at most `limit`; true when none
  // is left.
  bool AwaitAnswers(std::chrono::milliseconds limit) const;

 private:
  const int FDescriptor;
  // The holds change a signal that its holders only borrow as const.
  mutable std::mutex FLock;
  mutable std::condition_variable FAnswersDone;  // signalled when the last counted hold goes
  mutable int FHolds = 0;                        // guarded by FLock: counted holds
  bool FRaised = false;                          // guarded by FLock
};

}  // namespace site
