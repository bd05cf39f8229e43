/*
 * Offers polling for unsignalled states, and condition variable waits in Event and Counter, whose
 * values change under the lock before waiters are woken.
 */
#include "support/Waiting.h"

#include <fstream>
#include <string>
#include <thread>

namespace test {
namespace {

// How often WaitUntil looks again.
constexpr auto kPollInterval = std::chrono::milliseconds(2);

}  // namespace

bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
  // The condition is tested before the deadline, so one that already holds succeeds without
  // sleeping.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

bool ThreadIsSleeping(pid_t threadId) {
  std::ifstream stat("/proc/self/task/" + std::to_string(threadId) + "/stat");
  std::string text;
  std::getline(stat, text);
  // "tid (name) S ...": the state follows the name, which may hold blanks.
  const size_t nameEnd = text.rfind(')');
  // For "7 (a) b) S 1" the last ")" ends the name and the state stands two characters on; an
  // unreadable file leaves `text` empty and gives false.
  return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'S';
}

void Event::Set() {
  const std::lock_guard guard(FLock);
  FSet = true;
  FChanged.notify_all();
}

bool Event::Wait() {
  std::unique_lock guard(FLock);
  // The predicate is checked before blocking, so an earlier Set still counts.
  return FChanged.wait_for(guard, kSafetyLimit, [this] { return FSet; });
}

void Counter::Increment() {
  const std::lock_guard guard(FLock);
  ++FValue;
  FChanged.notify_all();
}

bool Counter::WaitFor(int value) {
  std::unique_lock guard(FLock);
  // The count never falls, so ">=" also holds when increments overshoot `value` before this thread
  // wakes.
  return FChanged.wait_for(guard, kSafetyLimit, [&] { return FValue >= value; });
}

int Counter::Value() {
  const std::lock_guard guard(FLock);
  return FValue;
}

}  // namespace test
