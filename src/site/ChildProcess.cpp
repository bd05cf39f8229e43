#include "site/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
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

// What both ways of starting a child are given: everything made before the
// start, so that the forked child needs nothing but system calls.
struct PreparedStart {
  char* const* argv;
  char* const* envp;
  const char* folder;  // "" for the caller's
  int input;           // above the standard descriptors, or -1
  int output;
  int error;
  int parentDeathSignal;
};

pid_t SpawnChild(const PreparedStart& p) {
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
      (p.folder[0] == '\0' || ::posix_spawn_file_actions_addchdir_np(&actions, p.folder) == 0) &&
      PlaceDescriptor(&actions, p.input, STDIN_FILENO, O_RDONLY) &&
      PlaceDescriptor(&actions, p.output, STDOUT_FILENO, O_WRONLY) &&
      PlaceDescriptor(&actions, p.error, STDERR_FILENO, O_WRONLY) &&
      ::posix_spawn_file_actions_addclosefrom_np(&actions, kFirstFreeDescriptor) == 0 &&
      ::posix_spawnattr_setsigmask(&attributes, &noSignals) == 0 &&
      ::posix_spawnattr_setsigdefault(&attributes, &defaultSignals) == 0 &&
      ::posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
      ::posix_spawnattr_setflags(
          &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;
  pid_t pid = -1;
  const bool started =
      prepared && ::posix_spawnp(&pid, p.argv[0], &actions, &attributes, p.argv, p.envp) == 0;
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  return started ? pid : -1;
}

// `fd` on `target`, or /dev/null there when `fd` is -1; system calls only.
bool PlaceAfterFork(int fd, int target, int openFlags) {
  if (fd >= 0) return ::dup2(fd, target) == target;
  const int null = ::open("/dev/null", openFlags);
  if (null < 0) return false;
  if (null == target) return true;
  const bool placed = ::dup2(null, target) == target;
  ::close(null);
  return placed;
}

// Tells the starter why the forked child could not run its program.
[[noreturn]] void FailForkedChild(int report) {
  const int code = errno;
  (void)!::write(report, &code, sizeof code);
  ::_exit(127);
}

// The forked child: sets itself up as posix_spawn would, asks for the
// parent-death signal, and runs the program; an error number goes back
// through `report` (close-on-exec, above the standard descriptors) when
// anything fails. Only system calls from here on: the other threads of the
// program did not come along, nor may whatever locks they held be used.
[[noreturn]] void RunForkedChild(const PreparedStart& p, pid_t parent, int report) {
  if (::prctl(PR_SET_PDEATHSIG, p.parentDeathSignal) != 0) FailForkedChild(report);
  // The program may have died before the request above: no signal would come.
  if (::getppid() != parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) FailForkedChild(report);
  if (p.folder[0] != '\0' && ::chdir(p.folder) != 0) FailForkedChild(report);
  if (!PlaceAfterFork(p.input, STDIN_FILENO, O_RDONLY) ||
      !PlaceAfterFork(p.output, STDOUT_FILENO, O_WRONLY) ||
      !PlaceAfterFork(p.error, STDERR_FILENO, O_WRONLY)) {
    FailForkedChild(report);
  }
  // Every other descriptor goes; the report closes itself at the exec.
  const unsigned first = kFirstFreeDescriptor;
  const unsigned kept = static_cast<unsigned>(report);
  if (kept > first) (void)::close_range(first, kept - 1, 0);
  (void)::close_range(kept + 1, ~0u, 0);
  // No handler of the program may run here: caught signals go back to their
  // default (as the exec would do) before any is let through, SIGPIPE too.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) != 0) continue;
    const bool caught = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
    if (!caught && !(signal == SIGPIPE && action.sa_handler == SIG_IGN)) continue;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    (void)::sigaction(signal, &byDefault, nullptr);
  }
  sigset_t noSignals;
  sigemptyset(&noSignals);
  ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
  ::execvpe(p.argv[0], p.argv, p.envp);
  FailForkedChild(report);
}

pid_t ForkChild(const PreparedStart& p) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  OwnedDescriptor reportRead, reportWrite, lifted;
  reportRead.Reset(ends[0]);
  reportWrite.Reset(ends[1]);
  const int report = AboveStandard(reportWrite.Get(), lifted);
  if (report < 0) return -1;
  // No signal reaches the child before it has set its handlers back.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) RunForkedChild(p, parent, report);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  reportWrite.Reset(-1);
  lifted.Reset(-1);
  if (pid < 0) return -1;
  // Nothing to read: the exec closed the report. An error number: the child
  // failed before it, and is collected here.
  int code = 0;
  ssize_t got;
  do {
    got = ::read(reportRead.Get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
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

  std::vector<std::string> arguments = start.arguments;
  arguments.front() = AnchoredProgram(arguments.front());
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = start.environment.value_or(std::vector<std::string>());
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const PreparedStart prepared{
      .argv = argv.data(),
      .envp = start.environment ? envp.data() : environ,
      .folder = start.workingFolder.c_str(),
      .input = input,
      .output = output,
      .error = error,
      .parentDeathSignal = start.parentDeathSignal,
  };
  return start.parentDeathSignal != 0 ? ForkChild(prepared) : SpawnChild(prepared);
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
