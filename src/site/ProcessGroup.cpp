#include "site/ProcessGroup.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace site {
namespace {

// Steps of the wait when no exit watch exists.
constexpr std::chrono::milliseconds kExitCheckStep{10};

// Whether the child has ended, without waiting and without reaping it.
bool EndedNow(pid_t pid) {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  // An error means there is no such child left to wait for.
  return result < 0 || info.si_pid == pid;
}

}  // namespace

int OpenExitWatch(pid_t pid) {
  // Through syscall(2): the C library's own wrapper is not declared for C++
  // on every system we build on. A pidfd is close-on-exec.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

bool LeaderEnded(pid_t pid, int exitWatch, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (exitWatch >= 0) {
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd watched{exitWatch, POLLIN, 0};
      const int ready = ::poll(&watched, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (ready > 0) return true;
      if (ready == 0) return false;
      if (errno != EINTR) break;  // fall back to asking directly
    }
  }
  for (;;) {
    if (EndedNow(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kExitCheckStep);
  }
}

void EndProcessGroup(pid_t leader, int exitWatch, std::chrono::milliseconds grace) {
  ::kill(-leader, SIGTERM);
  (void)LeaderEnded(leader, exitWatch, grace);
  // Also what the leader started and left behind, when it went in time.
  ::kill(-leader, SIGKILL);
}

}  // namespace site
