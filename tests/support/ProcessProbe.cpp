/*
 * Takes snapshots of /proc and answers questions about groups, parents and executables from them.
 * AllProcesses lists the ids, ReadStat reads one process, and HasEnded sorts out those that are
 * finished but still listed. A process may vanish between the listing and the reading, so an
 * unreadable stat line means skipping it, or counting it as ended in GroupOf. GroupEnds and
 * ProcessEnds repeat such snapshots through WaitUntil.
 */
#include "support/ProcessProbe.h"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/Waiting.h"

namespace test {
namespace {

// What a /proc/<pid>/stat line tells of a process.
struct ProcessStat {
  char state = 0;
  pid_t parent = 0;
  pid_t processGroup = 0;
};

// False when the line cannot be read. "pid (name) state ppid pgrp ...": the
// name may hold blanks and ")".
bool ReadStat(const std::string& statPath, ProcessStat& stat) {
  std::ifstream statFile(statPath);
  std::string line;
  if (!std::getline(statFile, line)) return false;  // gone meanwhile
  // Searching from the right copes with a name such as "a) b": "12 (a) b) S 1 12" leaves " S 1
  // 12", read as state S, parent 1, group 12.
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return false;
  std::istringstream fields(line.substr(nameEnd + 1));
  fields >> stat.state >> stat.parent >> stat.processGroup;
  return true;
}

// Every process that /proc lists.
std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    // atoi gives 0 for entries such as "self" or "meminfo", which drops them.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid > 0) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

std::string StatPath(pid_t pid) {
  return "/proc/" + std::to_string(pid) + "/stat";
}

bool HasEnded(char state) {
  // Z is a zombie, X a dead process.
  return state == 'Z' || state == 'X';
}

}  // namespace

std::vector<pid_t> LiveGroupMembers(pid_t group) {
  std::vector<pid_t> members;
  for (const pid_t pid : AllProcesses()) {
    ProcessStat stat;
    if (!ReadStat(StatPath(pid), stat)) continue;
    if (stat.processGroup == group && !HasEnded(stat.state)) members.push_back(pid);
  }
  return members;
}

pid_t GroupOf(pid_t pid) {
  ProcessStat stat;
  if (!ReadStat(StatPath(pid), stat)) return -1;
  return HasEnded(stat.state) ? -1 : stat.processGroup;
}

bool GroupEnds(pid_t group) {
  return WaitUntil([group] { return LiveGroupMembers(group).empty(); });
}

bool ProcessEnds(pid_t pid) {
  return WaitUntil([pid] { return GroupOf(pid) == -1; });
}

int ThreadCount() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    // Leaves out "." and ".."; the other entries are one per thread.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

std::vector<pid_t> LiveChildrenRunning(pid_t parent, const std::string& program) {
  namespace fs = std::filesystem;
  std::vector<pid_t> children;
  std::error_code error;
  // The exe link names the resolved file, so the wanted path must be resolved too before the two
  // can be equal.
  const fs::path wanted = fs::canonical(program, error);
  if (error) return children;
  for (const pid_t pid : AllProcesses()) {
    ProcessStat stat;
    if (!ReadStat(StatPath(pid), stat)) continue;
    if (stat.parent != parent || HasEnded(stat.state)) continue;
    // The link can be unreadable, for example when the process belongs to another user; it is then
    // not counted.
    const fs::path executable = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && executable == wanted) children.push_back(pid);
  }
  return children;
}

bool ProcessCollected(pid_t pid) {
  // Signal 0 delivers nothing and only checks the id. A failure with EPERM means that the process
  // exists, so ESRCH alone counts.
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

}  // namespace test
