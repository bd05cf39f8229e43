/*
 * Runs one child at a time through posix_spawn and follows it until it is reaped. Start turns a
 * launch description into file actions, an environment and an argument list, then stores the
 * process id. Running polls without blocking; when it collects the child it moves the status into
 * FEndStatus and sets FChild back to -1. EndWith and the destructor signal only an id above 0,
 * because the system may give a reaped id to another process.
 */
#include "support/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "support/Waiting.h"

extern char** environ;

namespace test {

ChildProgram::~ChildProgram() {
  if (FChild > 0) {
    ::kill(FChild, SIGKILL);
    ::waitpid(FChild, nullptr, 0);
  }
}

ChildProgram::Launch ChildProgram::WithoutDisplay(std::vector<std::string> arguments) {
  Launch launch;
  launch.arguments = std::move(arguments);
  launch.removed = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  launch.added.clear();
  return launch;
}

bool ChildProgram::Start(const std::string& program, const std::string& outputFile,
                         const Launch& launch) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // File actions run in the order they were added: standard error is tied to the output file here,
  // before descriptor 1 may be replaced by the caller's, so it stays on the file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (launch.standardOutput >= 0) {
    posix_spawn_file_actions_adddup2(&actions, launch.standardOutput, 1);
  }
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry(*variable);
    // The "=" keeps longer names apart: removing DISPLAY drops "DISPLAY=:0" but not "DISPLAY_X=1".
    const bool removed =
        std::any_of(launch.removed.begin(), launch.removed.end(),
                    [&](const std::string& name) { return entry.rfind(name + "=", 0) == 0; });
    if (!removed) environment.push_back(entry);
  }
  // Added entries skip the filter above, so a launch can remove a variable and set it anew.
  environment.insert(environment.end(), launch.added.begin(), launch.added.end());
  std::vector<char*> envp;
  // These pointers reach into the strings, so the vector must not change until the spawn is done.
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // A shell starts programs with SIGPIPE at its default, even where the
  // test runner ignores it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  FEndStatus = -1;
  const int failed =
      posix_spawn(&FChild, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) FChild = -1;
  return failed == 0;
}

bool ChildProgram::Running() {
  if (FChild <= 0) return false;
  int status = 0;
  if (::waitpid(FChild, &status, WNOHANG) != FChild) return true;
  FChild = -1;
  FEndStatus = status;
  return false;
}

int ChildProgram::EndWith(int signal) {
  if (FChild > 0) ::kill(FChild, signal);
  if (!WaitUntil([this] { return !Running(); })) return -1;
  return FEndStatus;
}

}  // namespace test
