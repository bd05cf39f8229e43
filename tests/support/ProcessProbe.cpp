#include "support/ProcessProbe.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/Waiting.h"

namespace test {
namespace {

// The state and process group from a /proc/<pid>/stat line; false when the
// line cannot be read. "pid (name) state ppid pgrp ...": the name may hold
// blanks and ")".
bool ReadStat(const std::string& statPath, char& state, pid_t& processGroup) {
  std::ifstream statFile(statPath);
  std::string line;
  if (!std::getline(statFile, line)) return false;  // gone meanwhile
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return false;
  std::istringstream fields(line.substr(nameEnd + 1));
  pid_t parent = 0;
  fields >> state >> parent >> processGroup;
  return true;
}

bool HasEnded(char state) {
  return state == 'Z' || state == 'X';
}

}  // namespace

std::vector<pid_t> LiveGroupMembers(pid_t group) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    char state = 0;
    pid_t processGroup = 0;
    if (!ReadStat(std::string("/proc/") + entry->d_name + "/stat", state, processGroup)) continue;
    if (processGroup == group && !HasEnded(state)) members.push_back(pid);
  }
  ::closedir(proc);
  return members;
}

pid_t GroupOf(pid_t pid) {
  char state = 0;
  pid_t processGroup = -1;
  if (!ReadStat("/proc/" + std::to_string(pid) + "/stat", state, processGroup)) return -1;
  return HasEnded(state) ? -1 : processGroup;
}

bool GroupEnds(pid_t group) {
  return WaitUntil([group] { return LiveGroupMembers(group).empty(); });
}

bool ProcessEnds(pid_t pid) {
  return WaitUntil([pid] { return GroupOf(pid) == -1; });
}

}  // namespace test
