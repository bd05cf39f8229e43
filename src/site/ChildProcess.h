// Starting helper programs (the PHP interpreter) without a shell and ending
// them again: the one way the script runner, the FastCGI pool and the PHP
// program check start a child.
//
// Any thread; several calls may run at once. A child gets exactly the
// descriptors it is given as 0, 1 and 2, nothing else the process holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace site {

struct ChildStart {
  // The program, then its arguments. A program without "/" is looked up in
  // PATH; a relative path with "/" is taken from the current folder.
  std::vector<std::string> arguments;
  // "NAME=value" entries, the whole environment (none at all when empty);
  // unset: the program's own environment.
  std::optional<std::vector<std::string>> environment;
  // The child's current folder; empty: the caller's. A relative program path
  // with "/" is still taken from the caller's folder.
  std::string workingFolder;
  // Descriptors the child gets as 0, 1 and 2; -1 gives it /dev/null.
  int input = -1;
  int output = -1;
  int error = -1;
  // The signal the system sends the child when the thread that started it
  // ends, or the whole program (PR_SET_PDEATHSIG: the system ties it to the
  // starting thread, not to the process); 0: none. Such a child is started
  // through fork, since posix_spawn cannot ask for it.
  int parentDeathSignal = 0;
};

// Starts the child in a process group of its own (so a terminal's Ctrl+C
// reaches only this program, which then ends its children itself), with no
// signal blocked and SIGPIPE at its default. The process id, or -1 when it
// could not be started (program missing or not executable, no arguments,
// an argument or the folder holding U+0000, a folder that cannot be entered).
pid_t StartChild(const ChildStart& start);

// Collects the child's end without waiting: true once it has ended (it is
// then reaped and its id must not be used again).
bool ChildHasEnded(pid_t pid);

// Waits up to `limit` for the child to end and collects it; false when it is
// still running then.
bool AwaitChild(pid_t pid, std::chrono::milliseconds limit);

// Signals go to the child's whole process group, so programs a child started
// itself end with it.
//
// Asks every child to end (SIGTERM), waits up to `grace` for all of them,
// then kills the rest (SIGKILL) and collects every end. Blocks until all
// have ended. The ids must be children of this process not yet collected.
void EndChildren(const std::vector<pid_t>& pids, std::chrono::milliseconds grace);

// Kills the child (SIGKILL) and collects its end.
void KillChild(pid_t pid);

}  // namespace site
