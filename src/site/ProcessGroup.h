// Child processes that lead a process group of their own (the script
// runner's interpreters, later the FastCGI workers): watching for the
// leader's end and ending the whole group, whatever it started meanwhile.
//
// Any thread; each call concerns only the child it is given.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace site {

// Time a group is given between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kTerminateGrace{2000};

// A descriptor that becomes readable (POLLIN) when the child `pid` ends,
// before it is waited for (a pidfd); -1 when the system offers none. The
// caller closes it.
int OpenExitWatch(pid_t pid);

// Whether the child `pid` has ended, waiting at most `wait` for it; it is
// not reaped. `exitWatch` is its OpenExitWatch descriptor or -1.
bool LeaderEnded(pid_t pid, int exitWatch, std::chrono::milliseconds wait);

// Ends the group that the child `leader` leads: SIGTERM to every process of
// it, then SIGKILL to whatever is left once the leader has ended or `grace`
// has passed, whichever comes first. The leader is not reaped, so its
// number, and the group's, cannot be taken by another process meanwhile:
// the caller waits for it afterwards.
void EndProcessGroup(pid_t leader, int exitWatch,
                     std::chrono::milliseconds grace = kTerminateGrace);

}  // namespace site
