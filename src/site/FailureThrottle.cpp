#include "site/FailureThrottle.h"

#include <utility>

#include "core/DateTime.h"

namespace site {

FailureThrottle::FailureThrottle(ThrottleLimits limits, std::function<uint64_t()> clock)
    : FLimits(limits),
      FClock(clock ? std::move(clock) : std::function<uint64_t()>(core::TickCount64)) {}

bool FailureThrottle::Expire(Entry& entry, uint64_t now) const {
  const auto window = static_cast<uint64_t>(FLimits.window.count());
  if (entry.failures > 0) {
    // Below the limit the count starts again a window after its first
    // failure; at the limit the address stays throttled until a whole
    // window passes without one.
    const uint64_t since = entry.failures >= FLimits.failures ? entry.last : entry.first;
    if (now - since >= window) entry.failures = 0;
  }
  return entry.failures == 0 && entry.pending == 0;
}

void FailureThrottle::MakeRoom(uint64_t now) {
  if (FEntries.size() < FLimits.addresses) return;
  for (auto it = FEntries.begin(); it != FEntries.end();) {
    it = Expire(it->second, now) ? FEntries.erase(it) : std::next(it);
  }
  if (FEntries.size() < FLimits.addresses || FEntries.empty()) return;
  // An address with an attempt under way is kept longest, then a
  // throttled one (flooding the table must not free it), then the latest
  // failures.
  const auto rank = [this](const Entry& entry) {
    return (entry.pending > 0 ? 2 : 0) + (entry.failures >= FLimits.failures ? 1 : 0);
  };
  auto victim = FEntries.begin();
  for (auto it = std::next(victim); it != FEntries.end(); ++it) {
    const int itRank = rank(it->second);
    const int victimRank = rank(victim->second);
    if (itRank < victimRank || (itRank == victimRank && it->second.last < victim->second.last)) {
      victim = it;
    }
  }
  FEntries.erase(victim);
}

bool FailureThrottle::BeginAttempt(const String& address) {
  const uint64_t now = FClock();
  const std::lock_guard<std::mutex> lock(FLock);
  auto it = FEntries.find(address);
  if (it == FEntries.end()) {
    MakeRoom(now);
    it = FEntries.emplace(address, Entry{}).first;
  } else {
    (void)Expire(it->second, now);
  }
  Entry& entry = it->second;
  const bool throttled = entry.failures + entry.pending >= FLimits.failures;
  ++entry.pending;
  return throttled;
}

bool FailureThrottle::EndAttempt(const String& address, Outcome outcome) {
  const uint64_t now = FClock();
  const std::lock_guard<std::mutex> lock(FLock);
  const auto it = FEntries.find(address);
  // Forgotten to make room meanwhile: nothing to count against.
  if (it == FEntries.end()) return false;
  Entry& entry = it->second;
  if (entry.pending > 0) --entry.pending;
  bool throttles = false;
  switch (outcome) {
    case Outcome::kAccepted:
      entry.failures = 0;
      break;
    case Outcome::kRefused:
      (void)Expire(entry, now);
      if (entry.failures == 0) entry.first = now;
      entry.last = now;
      ++entry.failures;
      throttles = entry.failures == FLimits.failures;
      break;
    case Outcome::kNotChecked:
      break;
  }
  if (entry.failures == 0 && entry.pending == 0) FEntries.erase(it);
  return throttles;
}

size_t FailureThrottle::Size() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FEntries.size();
}

}  // namespace site
