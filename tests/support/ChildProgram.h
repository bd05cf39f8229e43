// A program run as a child process, as a user would start it: standard
// input from /dev/null, standard output and error into one file, the
// environment of this process with Qt on its offscreen platform, SIGPIPE
// at its default (whatever this process does with it). The child
// is killed and reaped when the object goes while it still runs.
//
// One thread at a time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

// How a child is started besides its program and output file.
struct ChildLaunch {
  std::vector<std::string> arguments;  // after the program's name
  // Variables of this process's environment the child does not get...
  std::vector<std::string> removed = {"QT_QPA_PLATFORM"};
  // ...and those it gets in addition ("NAME=value").
  std::vector<std::string> added = {"QT_QPA_PLATFORM=offscreen"};
  // When set (>= 0), the child's standard output, for example a pipe's
  // write end; its standard error still goes to the output file.
  int standardOutput = -1;
};

class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  using Launch = ChildLaunch;
  // A launch with no display at all: no Qt platform, no X, no Wayland.
  static Launch WithoutDisplay(std::vector<std::string> arguments = {});

  // Starts `program`; false when it could not be started.
  bool Start(const std::string& program, const std::string& outputFile,
             const Launch& launch = Launch());
  // Whether the child still runs; reaps it once it has ended.
  bool Running();
  // The child's process id; -1 before Start and once it has been reaped.
  pid_t Id() const { return FChild; }
  // The wait status of the ended child; -1 while it runs or before Start.
  int EndStatus() const { return FEndStatus; }
  // Sends `signal` and waits for the end: the wait status, or -1 when the
  // child still ran after the safety limit.
  int EndWith(int signal);

 private:
  pid_t FChild = -1;
  int FEndStatus = -1;
};

}  // namespace test
