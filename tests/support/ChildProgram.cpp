#include "support/ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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

bool ChildProgram::Start(const std::string& program, const std::string& outputFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::string(*variable).rfind("QT_QPA_PLATFORM=", 0) != 0) environment.push_back(*variable);
  }
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  FEndStatus = -1;
  const int failed = posix_spawn(&FChild, program.c_str(), &actions, nullptr, argv, envp.data());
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
