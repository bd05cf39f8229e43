#include "site/ScriptRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "core/FileName.h"
#include "core/TextEncoding.h"
#include "site/ChildProcess.h"
#include "site/CommandLine.h"
#include "site/ProcessGroup.h"
#include "site/StopSignal.h"

namespace {

// Bytes asked for by each read of a pipe (on the stack of a connection thread).
constexpr size_t kPipeReadSize = 16384;
// How often a child's end is asked for when the system offers no exit watch.
constexpr int kExitCheckStep = 50;  // ms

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

// A pipe whose two ends are close-on-exec from the start, so no other child
// started meanwhile on another thread can inherit them.
bool MakePipe(Descriptor& readEnd, Descriptor& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  readEnd.Reset(ends[0]);
  writeEnd.Reset(ends[1]);
  return true;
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

// `environment` unset: the program's own.
site::RunEnd RunWords(const std::vector<String>& words, const String& workingFolder,
                      const std::optional<std::vector<std::string>>& environment,
                      const site::RunLimits& limits, VxBytes& outputBytes, VxBytes& errorBytes,
                      uint32_t& exitCode) {
  // A word or folder holding U+0000 keeps it in UTF-8, and StartChild
  // refuses it: an argument vector cannot carry it without cutting it short.
  site::ChildStart start;
  for (const String& word : words) start.arguments.push_back(core::ToUtf8(word));
  start.workingFolder = core::ToFileName(workingFolder);
  start.environment = environment;

  Descriptor outputReadEnd, outputWriteEnd, errorReadEnd, errorWriteEnd;
  if (!MakePipe(outputReadEnd, outputWriteEnd) || !MakePipe(errorReadEnd, errorWriteEnd))
    return site::RunEnd::kNotStarted;

  // Standard input from /dev/null: reads end at once. The child leads a
  // process group of its own, so that it can be ended with everything it
  // starts.
  start.output = outputWriteEnd.Fd();
  start.error = errorWriteEnd.Fd();
  const pid_t pid = site::StartChild(start);
  if (pid < 0) return site::RunEnd::kNotStarted;
  const Descriptor exitWatch(site::OpenExitWatch(pid));

  // Only the child holds the write ends now, so each pipe ends with the child.
  outputWriteEnd.Close();
  errorWriteEnd.Close();

  outputBytes.clear();
  errorBytes.clear();
  const site::RunEnd end =
      Supervise(pid, exitWatch, outputReadEnd, errorReadEnd, limits, outputBytes, errorBytes);
  if (end != site::RunEnd::kFinished) site::EndProcessGroup(pid, exitWatch.Fd());
  // Closed before waiting: a child still writing after a read failure gets
  // an error instead of blocking forever on a pipe nobody reads.
  outputReadEnd.Close();
  errorReadEnd.Close();

  exitCode = WaitForChild(pid);
  return end;
}

// The program's own environment, its outputs decoded into lines.
void RunWordsForLines(const std::vector<String>& words, const String& workingFolder,
                      VxStringList& outputLines, VxStringList& errorLines, uint32_t& exitCode) {
  VxBytes outputBytes, errorBytes;
  if (RunWords(words, workingFolder, std::nullopt, site::RunLimits{}, outputBytes, errorBytes,
               exitCode) == site::RunEnd::kNotStarted) {
    return;
  }
  site::DecodeOutputLines(outputBytes, outputLines);
  site::DecodeOutputLines(errorBytes, errorLines);
}

}  // namespace

void RunCommand(const String& commandLine, const String& workingFolder, VxStringList& outputLines,
                VxStringList& errorLines, bool /*showWindow*/, uint32_t& exitCode) {
  RunWordsForLines(site::SplitCommandLine(commandLine), workingFolder, outputLines, errorLines,
                   exitCode);
}

void RunCommand(const String& programText, const std::vector<String>& extraArguments,
                const String& workingFolder, VxStringList& outputLines, VxStringList& errorLines,
                bool /*showWindow*/, uint32_t& exitCode) {
  std::vector<String> words = site::SplitCommandLine(programText);
  words.insert(words.end(), extraArguments.begin(), extraArguments.end());
  RunWordsForLines(words, workingFolder, outputLines, errorLines, exitCode);
}

namespace site {

RunEnd RunProgram(const std::vector<String>& words, const String& workingFolder,
                  const std::vector<std::string>& environment, const RunLimits& limits,
                  VxBytes& output, VxBytes& errors, uint32_t& exitCode) {
  return RunWords(words, workingFolder, environment, limits, output, errors, exitCode);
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
