#include "site/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

extern char** environ;

namespace site {
namespace {

// Lowest descriptor a given one may use while the child's standard
// descriptors are placed, so that placing one never overwrites another.
constexpr int kFirstFreeDescriptor = 3;
// Pause between two looks at children asked to end.
constexpr auto kEndPollInterval = std::chrono::milliseconds(5);

// Owns one descriptor made for the start.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  ~OwnedDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd = -1;
};

// `fd` itself when it is above the standard descriptors, else a close-on-exec
// copy above them held by `copy`. -1 when no copy can be made.
int AboveStandard(int fd, OwnedDescriptor& copy) {
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  copy.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor));
  return copy.Get();
}

bool PlaceDescriptor(posix_spawn_file_actions_t* actions, int fd, int target, int openFlags) {
  if (fd < 0)
    return ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", openFlags, 0) == 0;
  return ::posix_spawn_file_actions_adddup2(actions, fd, target) == 0;
}

// A program path with a "/" but not from the root names a file relative to
// the caller's folder; the child changes folder before it looks the program
// up, so the path is anchored to the caller's folder first. Bare names are
// searched in PATH and stay as they are.
std::string AnchoredProgram(const std::string& program) {
  if (program.empty() || program.front() == '/' || program.find('/') == std::string::npos)
    return program;
  char folder[PATH_MAX];
  if (::getcwd(folder, sizeof folder) == nullptr) return program;
  return std::string(folder) + "/" + program;
}

// The child leads its own group: the signal also reaches whatever programs
// it started itself.
void SignalGroup(pid_t pid, int signal) {
  if (::kill(-pid, signal) != 0) ::kill(pid, signal);
}

}  // namespace

pid_t StartChild(const ChildStart& start) {
  if (start.arguments.empty()) return -1;
  for (const std::string& argument : start.arguments) {
    if (argument.find('\0') != std::string::npos) return -1;
  }
  if (start.workingFolder.find('\0') != std::string::npos) return -1;
  OwnedDescriptor inputCopy, outputCopy, errorCopy;
  const int input = AboveStandard(start.input, inputCopy);
  const int output = AboveStandard(start.output, outputCopy);
  const int error = AboveStandard(start.error, errorCopy);
  if ((start.input >= 0 && input < 0) || (start.output >= 0 && output < 0) ||
      (start.error >= 0 && error < 0))
    return -1;

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t noSignals;
  sigset_t defaultSignals;
  sigemptyset(&noSignals);
  sigemptyset(&defaultSignals);
  sigaddset(&defaultSignals, SIGPIPE);
  const bool prepared =
      (start.workingFolder.empty() ||
       ::posix_spawn_file_actions_addchdir_np(&actions, start.workingFolder.c_str()) == 0) &&
      PlaceDescriptor(&actions, input, STDIN_FILENO, O_RDONLY) &&
      PlaceDescriptor(&actions, output, STDOUT_FILENO, O_WRONLY) &&
      PlaceDescriptor(&actions, error, STDERR_FILENO, O_WRONLY) &&
      ::posix_spawn_file_actions_addclosefrom_np(&actions, kFirstFreeDescriptor) == 0 &&
      ::posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
      ::posix_spawnattr_setsigdefault(&attributes, &defaultSignals) == 0 &&
      ::posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
      ::posix_spawnattr_setflags(
          &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;

  std::vector<std::string> arguments = start.arguments;
  arguments.front() = AnchoredProgram(arguments.front());
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = start.environment;
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const bool started =
      prepared && ::posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(),
                                 environment.empty() ? environ : envp.data()) == 0;
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return started ? pid : -1;
}

bool ChildHasEnded(pid_t pid) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, WNOHANG);
  } while (waited < 0 && errno == EINTR);
  // An id that is no child of ours any more (ECHILD) has ended too.
  return waited == pid || (waited < 0 && errno == ECHILD);
}

bool AwaitChild(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ChildHasEnded(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kEndPollInterval);
  }
  return true;
}

void EndChildren(const std::vector<pid_t>& pids, std::chrono::milliseconds grace) {
  for (const pid_t pid : pids) SignalGroup(pid, SIGTERM);
  std::vector<pid_t> running = pids;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    std::erase_if(running, [](pid_t pid) { return ChildHasEnded(pid); });
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kEndPollInterval);
  }
  for (const pid_t pid : running) KillChild(pid);
}

void KillChild(pid_t pid) {
  SignalGroup(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace site
