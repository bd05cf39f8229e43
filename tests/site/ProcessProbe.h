// What the tests see of the processes a script run leaves: whether any
// process of a group still runs, read from /proc. Zombies do not count: they
// have ended and only wait for whoever inherited them to collect them.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace test {

// The processes of group `group` that have not ended.
inline std::vector<pid_t> LiveGroupMembers(pid_t group) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream statFile(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(statFile, line)) continue;  // gone meanwhile
    // "pid (name) state ppid pgrp ...": the name may hold blanks and ")".
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) continue;
    std::istringstream fields(line.substr(nameEnd + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t processGroup = 0;
    fields >> state >> parent >> processGroup;
    if (processGroup == group && state != 'Z' && state != 'X') members.push_back(pid);
  }
  ::closedir(proc);
  return members;
}

// The process group of a process that runs, -1 when it has ended.
inline pid_t GroupOf(pid_t pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(statFile, line)) return -1;
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return -1;
  std::istringstream fields(line.substr(nameEnd + 1));
  char state = 0;
  pid_t parent = 0;
  pid_t processGroup = -1;
  fields >> state >> parent >> processGroup;
  return state == 'Z' || state == 'X' ? -1 : processGroup;
}

// A process killed goes a moment after the signal was sent: these wait for
// it, at most this long.
inline constexpr std::chrono::seconds kProcessEndLimit(10);

// Whether every process of group `group` has ended, waiting for it.
inline bool GroupEnds(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + kProcessEndLimit;
  while (!LiveGroupMembers(group).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether the process `pid` has ended, waiting for it.
inline bool ProcessEnds(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kProcessEndLimit;
  while (GroupOf(pid) != -1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test
