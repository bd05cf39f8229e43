// Who got the password wrong lately: per client address, the failures in
// the last window, so that an address past the limit has its next answers
// delayed. Attempts still being checked count as failures until they end,
// so a burst of parallel guesses meets the limit as a sequence would.
//
// Memory is bounded: at most `addresses` addresses are remembered; when a
// new one comes to a full table, the quiet ones are forgotten first, then
// the one whose last failure is the oldest, addresses throttled or with an
// attempt under way last.
//
// Any thread, several at once (one lock, held only inside each call).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "core/Text.h"

namespace site {

struct ThrottleLimits {
  int failures = 5;                          // failures from one address...
  std::chrono::milliseconds window{60'000};  // ...within this span throttle it
  // How long a throttled address's answer waits before its password is
  // even looked at.
  std::chrono::milliseconds delay{2'000};
  // Answers waiting out their delay at once, every address together; more
  // are refused at once, unchecked.
  int delayedAtOnce = 4;
  size_t addresses = 4096;  // addresses remembered at most
};

class FailureThrottle {
 public:
  enum class Outcome {
    kAccepted,    // the password was right: the address's failures are forgotten
    kRefused,     // it was wrong
    kNotChecked,  // the attempt ended without a check
  };

  // `clock` gives milliseconds on a steady clock (core::TickCount64 when
  // empty).
  explicit FailureThrottle(ThrottleLimits limits, std::function<uint64_t()> clock = {});

  const ThrottleLimits& Limits() const { return FLimits; }

  // An attempt from `address` begins; answers whether the address is
  // throttled: `failures` failures within the window, counting the
  // attempts begun and not ended. Each call must be followed by one
  // EndAttempt for the same address.
  bool BeginAttempt(const String& address);
  // The attempt ended so. Answers true when this failure is the one that
  // throttles the address (for a single log entry).
  bool EndAttempt(const String& address, Outcome outcome);

  // How many addresses are remembered now.
  size_t Size() const;

 private:
  struct Entry {
    uint64_t first = 0;  // ms: the first failure counted
    uint64_t last = 0;   // ms: the latest failure
    int failures = 0;
    int pending = 0;  // attempts begun and not ended
  };

  // Forgets failures older than the window; true when nothing is left.
  bool Expire(Entry& entry, uint64_t now) const;
  // Makes room for one more address. FLock held.
  void MakeRoom(uint64_t now);

  const ThrottleLimits FLimits;
  const std::function<uint64_t()> FClock;
  mutable std::mutex FLock;
  std::unordered_map<String, Entry> FEntries;  // guarded by FLock
};

}  // namespace site
