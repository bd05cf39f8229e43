// What the tests see of the processes a script run leaves: whether any
// process of a group still runs, read from /proc. Zombies do not count: they
// have ended and only wait for whoever inherited them to collect them. And
// how many threads the test program itself runs.
//
// Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

// The processes of group `group` that have not ended.
std::vector<pid_t> LiveGroupMembers(pid_t group);

// The process group of a process that runs, -1 when it has ended.
pid_t GroupOf(pid_t pid);

// Whether every process of group `group` has ended, waiting for it (a
// process killed goes a moment after the signal) up to the safety limit
// (Waiting.h).
bool GroupEnds(pid_t group);

// Whether the process `pid` has ended, waiting for it as GroupEnds does.
bool ProcessEnds(pid_t pid);

// The threads of this process right now (/proc/self/task).
int ThreadCount();

// The children of `parent` that run the executable file `program` (links
// followed on both sides) and have not ended.
std::vector<pid_t> LiveChildrenRunning(pid_t parent, const std::string& program);

// Whether `pid` names no process at all any more: it has ended and been
// collected by its parent (a zombie still counts as a process here).
bool ProcessCollected(pid_t pid);

}  // namespace test
