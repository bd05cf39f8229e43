#include "site/ScriptRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "core/TextEncoding.h"
#include "site/CommandLine.h"
#include "site/ProcessGroup.h"
#include "site/StopSignal.h"

extern char** environ;

namespace {

// Bytes asked for by each read of a pipe.
constexpr size_t kPipeReadSize = 256;
// How often a child's end is asked for when the system offers no exit watch.
constexpr int kExitCheckStep = 50;  // ms
// Lowest descriptor a pipe end may use, so that placing the pipes on the
// child's standard descriptors can never overwrite one pipe end with another.
constexpr int kFirstNonStandardDescriptor = 3;

// Owns one descriptor; closes it when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : FFd(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Fd() const { return FFd; }
  void Reset(int fd) {
    Close();
    FFd = fd;
  }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
};

// Moves a descriptor above the standard ones, keeping close-on-exec.
bool LiftAboveStandard(Descriptor& descriptor) {
  if (descriptor.Fd() >= kFirstNonStandardDescriptor) return true;
  const int lifted = ::fcntl(descriptor.Fd(), F_DUPFD_CLOEXEC, kFirstNonStandardDescriptor);
  if (lifted < 0) return false;
  descriptor.Reset(lifted);
  return true;
}

// A pipe whose two ends are close-on-exec from the start, so no other child
// started meanwhile on another thread can inherit them.
bool MakePipe(Descriptor& readEnd, Descriptor& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  readEnd.Reset(ends[0]);
  writeEnd.Reset(ends[1]);
  return LiftAboveStandard(readEnd) && LiftAboveStandard(writeEnd);
}

// RAII holders of the spawn descriptions.
class SpawnActions {
 public:
  SpawnActions() { FReady = ::posix_spawn_file_actions_init(&FActions) == 0; }
  ~SpawnActions() {
    if (FReady) ::posix_spawn_file_actions_destroy(&FActions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool Ready() const { return FReady; }
  posix_spawn_file_actions_t* Get() { return &FActions; }

 private:
  posix_spawn_file_actions_t FActions{};
  bool FReady = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { FReady = ::posix_spawnattr_init(&FAttributes) == 0; }
  ~SpawnAttributes() {
    if (FReady) ::posix_spawnattr_destroy(&FAttributes);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool Ready() const { return FReady; }
  posix_spawnattr_t* Get() { return &FAttributes; }

 private:
  posix_spawnattr_t FAttributes{};
  bool FReady = false;
};

// The words as C strings; false when one holds U+0000, which an argument
// vector cannot carry without cutting the word short.
bool ToArgumentStrings(const std::vector<String>& words, std::vector<std::string>& arguments) {
  arguments.clear();
  for (const String& word : words) {
    if (word.find(u'\0') != String::npos) return false;
    arguments.push_back(core::ToUtf8(word));
  }
  return true;
}

// A program path with a "/" but not from the root names a file relative to
// the caller's folder; the child changes folder before it looks the program
// up, so the path is anchored to the caller's folder first. Bare names are
// searched in PATH and stay as they are.
bool AnchorProgramPath(std::string& program) {
  if (program.empty() || program.front() == '/' || program.find('/') == std::string::npos)
    return true;
  std::string folder(PATH_MAX, '\0');
  if (::getcwd(folder.data(), folder.size()) == nullptr) return false;
  folder.resize(std::char_traits<char>::length(folder.c_str()));
  program = folder + "/" + program;
  return true;
}

// Starts the child; false when it could not be started.
bool SpawnChild(std::vector<std::string>& arguments, const String& workingFolder,
                const Descriptor& outputWriteEnd, const Descriptor& errorWriteEnd, pid_t& pid) {
  if (arguments.empty() || !AnchorProgramPath(arguments.front())) return false;
  const std::string folder = core::ToUtf8(workingFolder);
  if (workingFolder.find(u'\0') != String::npos) return false;

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.Ready() || !attributes.Ready()) return false;
  posix_spawn_file_actions_t* a = actions.Get();
  if (!folder.empty() && ::posix_spawn_file_actions_addchdir_np(a, folder.c_str()) != 0)
    return false;
  // Reads from standard input end at once; the child gets exactly its three
  // standard descriptors and nothing else the process may hold open.
  if (::posix_spawn_file_actions_addopen(a, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_adddup2(a, outputWriteEnd.Fd(), STDOUT_FILENO) != 0 ||
      ::posix_spawn_file_actions_adddup2(a, errorWriteEnd.Fd(), STDERR_FILENO) != 0 ||
      ::posix_spawn_file_actions_addclosefrom_np(a, kFirstNonStandardDescriptor) != 0)
    return false;

  // The server may block signals on its threads or ignore SIGPIPE; the child
  // starts with no signal blocked and SIGPIPE at its default. It leads a
  // process group of its own, so that it can be ended with everything it
  // starts.
  sigset_t noSignals;
  sigset_t defaultSignals;
  sigemptyset(&noSignals);
  sigemptyset(&defaultSignals);
  sigaddset(&defaultSignals, SIGPIPE);
  posix_spawnattr_t* attr = attributes.Get();
  if (::posix_spawnattr_setsigmask(attr, &noSignals) != 0 ||
      ::posix_spawnattr_setsigdefault(attr, &defaultSignals) != 0 ||
      ::posix_spawnattr_setpgroup(attr, 0) != 0 ||
      ::posix_spawnattr_setflags(
          attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) != 0)
    return false;

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return ::posix_spawnp(&pid, argv.front(), a, attr, argv.data(), environ) == 0;
}

// Reads both pipes together until each reports its end (or fails) and the
// child has ended, so a child that fills one pipe while the other is idle
// never waits on us; gives up when a limit of the run is reached first.
site::RunEnd Supervise(pid_t pid, const Descriptor& exitWatch, Descriptor& outputReadEnd,
                       Descriptor& errorReadEnd, const site::RunLimits& limits,
                       VxBytes& outputBytes, VxBytes& errorBytes) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (limits.timeLimit.count() > 0) deadline = Clock::now() + limits.timeLimit;

  enum { kOutput, kError, kExit, kStop, kWatched };
  pollfd watched[kWatched] = {
      {outputReadEnd.Fd(), POLLIN, 0},
      {errorReadEnd.Fd(), POLLIN, 0},
      {exitWatch.Fd(), POLLIN, 0},
      {limits.stop != nullptr ? limits.stop->Descriptor() : -1, POLLIN, 0},
  };
  VxBytes* sinks[2] = {&outputBytes, &errorBytes};
  int openPipes = 2;
  bool ended = false;
  uint8_t chunk[kPipeReadSize];
  while (openPipes > 0 || !ended) {
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return site::RunEnd::kTimedOut;
      timeout = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    // Without an exit watch the child's end is asked for now and then.
    if (watched[kExit].fd < 0 && !ended) {
      timeout = timeout < 0 ? kExitCheckStep : std::min(timeout, kExitCheckStep);
    }
    const int ready = ::poll(watched, kWatched, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return site::RunEnd::kStopped;  // cannot watch it any more: it must not run on unseen
    }
    if (watched[kStop].revents != 0) return site::RunEnd::kStopped;
    if (watched[kExit].revents != 0) {
      ended = true;
      watched[kExit].fd = -1;
    } else if (exitWatch.Fd() < 0 && !ended) {
      ended = site::LeaderEnded(pid, -1, std::chrono::milliseconds(0));
    }
    for (int i = kOutput; i <= kError; ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const ssize_t got = ::read(watched[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->insert(sinks[i]->end(), chunk, chunk + got);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        watched[i].fd = -1;  // end of data or read error: poll ignores it from now on
        --openPipes;
      }
    }
  }
  return site::RunEnd::kFinished;
}

uint32_t WaitForChild(pid_t pid) {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return kExitCodeUnreadable;
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return kExitCodeUnreadable;
}

site::RunEnd RunWords(const std::vector<String>& words, const String& workingFolder,
                      const site::RunLimits& limits, VxStringList& outputLines,
                      VxStringList& errorLines, uint32_t& exitCode) {
  std::vector<std::string> arguments;
  if (!ToArgumentStrings(words, arguments)) return site::RunEnd::kNotStarted;

  Descriptor outputReadEnd, outputWriteEnd, errorReadEnd, errorWriteEnd;
  if (!MakePipe(outputReadEnd, outputWriteEnd) || !MakePipe(errorReadEnd, errorWriteEnd))
    return site::RunEnd::kNotStarted;

  pid_t pid = -1;
  if (!SpawnChild(arguments, workingFolder, outputWriteEnd, errorWriteEnd, pid))
    return site::RunEnd::kNotStarted;
  const Descriptor exitWatch(site::OpenExitWatch(pid));

  // Only the child holds the write ends now, so each pipe ends with the child.
  outputWriteEnd.Close();
  errorWriteEnd.Close();

  VxBytes outputBytes, errorBytes;
  const site::RunEnd end =
      Supervise(pid, exitWatch, outputReadEnd, errorReadEnd, limits, outputBytes, errorBytes);
  if (end != site::RunEnd::kFinished) site::EndProcessGroup(pid, exitWatch.Fd());
  // Closed before waiting: a child still writing after a read failure gets
  // an error instead of blocking forever on a pipe nobody reads.
  outputReadEnd.Close();
  errorReadEnd.Close();

  exitCode = WaitForChild(pid);
  site::DecodeOutputLines(outputBytes, outputLines);
  site::DecodeOutputLines(errorBytes, errorLines);
  return end;
}

}  // namespace

void RunCommand(const String& commandLine, const String& workingFolder, VxStringList& outputLines,
                VxStringList& errorLines, bool /*showWindow*/, uint32_t& exitCode) {
  (void)RunWords(site::SplitCommandLine(commandLine), workingFolder, site::RunLimits{}, outputLines,
                 errorLines, exitCode);
}

void RunCommand(const String& programText, const std::vector<String>& extraArguments,
                const String& workingFolder, VxStringList& outputLines, VxStringList& errorLines,
                bool /*showWindow*/, uint32_t& exitCode) {
  std::vector<String> words = site::SplitCommandLine(programText);
  words.insert(words.end(), extraArguments.begin(), extraArguments.end());
  (void)RunWords(words, workingFolder, site::RunLimits{}, outputLines, errorLines, exitCode);
}

namespace site {

RunEnd RunProgram(const std::vector<String>& words, const String& workingFolder,
                  const RunLimits& limits, VxStringList& outputLines, VxStringList& errorLines,
                  uint32_t& exitCode) {
  return RunWords(words, workingFolder, limits, outputLines, errorLines, exitCode);
}

void DecodeOutputLines(const VxBytes& bytes, VxStringList& lines) {
  struct Mark {
    uint8_t bytes[3];
    size_t length;
    VxTextEncodingKind kind;
  };
  static constexpr Mark kMarks[] = {
      {{0xEF, 0xBB, 0xBF}, 3, tekUTF8},
      {{0xFF, 0xFE, 0}, 2, tekUTF16LE},
      {{0xFE, 0xFF, 0}, 2, tekUTF16BE},
  };
  VxTextEncodingKind kind = tekSystem;
  size_t skip = 0;
  for (const Mark& mark : kMarks) {
    if (bytes.size() >= mark.length &&
        std::equal(mark.bytes, mark.bytes + mark.length, bytes.begin())) {
      kind = mark.kind;
      skip = mark.length;
      break;
    }
  }
  const size_t count = bytes.size() - skip;
  // The encodings count in int; output beyond that is cut rather than wrapped.
  const int decodable = count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
  const String text =
      decodable > 0 ? EncodingOfKind(kind)->GetString(bytes.data() + skip, decodable) : String();
  lines.SetText(text);
}

}  // namespace site
