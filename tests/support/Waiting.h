// Waits between the threads of a test, and for states that nobody signals.
//
// Every wait is bounded by kSafetyLimit, a safety net so that a fault fails
// the test instead of hanging it. No test measures time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace test {

// The longest any single wait of a test lasts.
inline constexpr std::chrono::seconds kSafetyLimit(60);

// Checks `condition` until it holds; false when the safety limit passed
// first. For states that nothing signals: a process's end, the thread
// count, bytes arriving at a socket. Any thread.
bool WaitUntil(const std::function<bool()>& condition);

// Whether the thread `threadId` of this process sleeps in the kernel right
// now (for example blocked in a wait for input), from /proc.
bool ThreadIsSleeping(pid_t threadId);

// A one-shot signal between threads. Any thread.
class Event {
 public:
  void Set();
  // Blocks until Set; false when the safety limit passed first.
  [[nodiscard]] bool Wait();

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSet = false;  // guarded by FLock
};

// Counts up; a thread may wait until a value is reached. Any thread.
class Counter {
 public:
  void Increment();
  // Blocks until the count is at least `value`; false when the safety limit
  // passed first.
  [[nodiscard]] bool WaitFor(int value);
  int Value();

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FValue = 0;  // guarded by FLock
};

}  // namespace test
