/*
 * Turns the interpreter setting into a program that can be started, and learns its kind by running
 * it with "-v". CheckPhpProgram resolves the first word to a path; CheckWords then rejects what is
 * not an executable file and searches the version output for the CGI mark. The result carries
 * either the words to start or a French reason, and the last functions turn it into window text or
 * an interpreter text. No state is kept between calls, so each check looks at the disk again.
 */
#include "site/PhpProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "site/ChildProcess.h"
#include "site/CommandLine.h"

namespace site {
namespace {

// What "-v" prints for a CGI build of PHP: "PHP 8.2.7 (cgi-fcgi) ...".
constexpr std::string_view kFastCgiMark = "cgi-fcgi";
// Bytes of "-v" output looked at; the mark comes on the first line.
constexpr size_t kVersionOutputLimit = 4096;

// Folders can carry the execute permission too, hence the test for a regular file; stat follows
// links, so a link to a program passes.
bool IsExecutableFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string RealPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The fallback serves only an unset PATH. One that is set but empty is returned as it is, and
// FindInSearchPath reads it as the current folder.
std::string SearchPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? std::string(path) : std::string("/usr/local/bin:/usr/bin:/bin");
}

String Quoted(StringView text) {
  return u"« " + String(text) + u" »";
}

enum class VersionCheck { kNotStarted, kNoAnswer, kRan };

// Runs the words with "-v" and keeps the start of what it prints.
VersionCheck RunVersionCheck(const std::vector<String>& words, std::chrono::milliseconds limit,
                             std::string& output) {
  int ends[2];
  // Close-on-exec keeps a child started meanwhile by another thread from inheriting the write end,
  // which would hold back the end of the output.
  if (::pipe2(ends, O_CLOEXEC) != 0) return VersionCheck::kNotStarted;
  ChildStart start;
  for (const String& word : words) start.arguments.push_back(core::ToUtf8(word));
  start.arguments.push_back("-v");
  start.output = ends[1];
  start.error = ends[1];
  // The parent closes its own write end right after the start; while that stayed open, read would
  // never report the end of the output.
  const pid_t pid = StartChild(start);
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return VersionCheck::kNotStarted;
  }
  // One deadline covers all the reading, so a program that prints a little at a time cannot
  // stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  char chunk[1024];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Rounded down, less than a millisecond left counts as none, and poll never gets a negative
    // time, which would mean waiting without end.
    if (left.count() <= 0) break;
    pollfd readable{ends[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
      break;
    }
    // Reading goes on past the limit so that the program does not block on a full pipe. The size
    // is tested before adding, so at most 4095 + 1024 = 5119 bytes are kept.
    if (output.size() < kVersionOutputLimit) output.append(chunk, static_cast<size_t>(got));
  }
  ::close(ends[0]);
  if (!ended) {
    KillChild(pid);
    return VersionCheck::kNoAnswer;
  }
  // The output has ended; a program that lingers after closing it is ended.
  if (!AwaitChild(pid, limit)) KillChild(pid);
  // The exit code plays no part: a program that rejects "-v" but closes its output in time has
  // run.
  return VersionCheck::kRan;
}

PhpProgram Unusable(String problem) {
  PhpProgram program;
  program.problem = std::move(problem);
  return program;
}

// Checks the words (program first, already looked up).
PhpProgram CheckWords(std::vector<String> words, std::chrono::milliseconds limit) {
  const std::string path = core::ToUtf8(words.front());
  if (!IsExecutableFile(path)) {
    return Unusable(u"le programme " + Quoted(words.front()) + u" ne peut pas être lancé");
  }
  std::string output;
  switch (RunVersionCheck(words, limit, output)) {
    case VersionCheck::kNotStarted:
      return Unusable(u"le programme " + Quoted(words.front()) + u" ne peut pas être lancé");
    case VersionCheck::kNoAnswer:
      return Unusable(u"le programme " + Quoted(words.front()) + u" ne répond pas à l'option -v");
    case VersionCheck::kRan:
      break;
  }
  PhpProgram program;
  // Output without the mark, even empty output, means the command-line way.
  program.way =
      output.find(kFastCgiMark) != std::string::npos ? PhpWay::kFastCgi : PhpWay::kCommandLine;
  program.realPath = core::FromUtf8(RealPathOf(path));
  program.words = std::move(words);
  return program;
}

}  // namespace

// For "/usr/bin::/opt" and "php" this tries /usr/bin/php, ./php and /opt/php in that order and
// returns the first executable file.
std::string FindInSearchPath(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return {};
  size_t start = 0;
  for (;;) {
    const size_t colon = searchPath.find(':', start);
    std::string folder(searchPath.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    start = colon + 1;
  }
}

PhpProgram CheckPhpProgram(const String& setting, std::chrono::milliseconds limit) {
  std::vector<String> words = SplitCommandLine(setting);
  if (words.empty()) {
    const std::string path = SearchPath();
    for (const char* name : {"php-cgi", "php"}) {
      const std::string found = FindInSearchPath(name, path);
      if (found.empty()) continue;
      PhpProgram program = CheckWords({core::FromUtf8(found)}, limit);
      // A php-cgi that is found but fails its check does not end the search: php is tried next.
      if (program.way != PhpWay::kNone) return program;
    }
    return Unusable(u"ni php-cgi ni php ne se trouve dans le PATH");
  }
  const String& program = words.front();
  if (program.find(u'/') == String::npos) {
    const std::string found = FindInSearchPath(core::ToUtf8(program), SearchPath());
    if (found.empty()) {
      return Unusable(u"le programme " + Quoted(program) + u" est introuvable dans le PATH");
    }
    // Only the first word changes, so "php -n" becomes "/usr/bin/php -n" when the program is found
    // there.
    words.front() = core::FromUtf8(found);
  } else if (::access(core::ToUtf8(program).c_str(), F_OK) != 0) {
    return Unusable(u"le programme " + Quoted(program) + u" est introuvable");
  }
  return CheckWords(std::move(words), limit);
}

String PhpWayText(const PhpProgram& program) {
  switch (program.way) {
    case PhpWay::kFastCgi:
      return u"FastCGI : " + program.realPath;
    case PhpWay::kCommandLine:
      return u"Ligne de commande";
    case PhpWay::kNone:
      break;
  }
  return u"PHP introuvable";
}

// Quotes and backslashes in the found path get a backslash, so /opt/a"b/php comes out as
// "/opt/a\"b/php" with the outer quotes included.
String CommandLineInterpreter(const String& setting, const PhpProgram& program) {
  if (!SplitCommandLine(setting).empty() || program.words.empty()) return setting;
  String quoted = u"\"";
  for (const char16_t c : program.words.front()) {
    if (c == u'"' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  return quoted + u"\"";
}

std::string PhpIniScanDirEntry(const String& folder) {
  if (folder.empty()) return {};
  return std::string(kPhpIniScanDirName) + "=:" + core::ToUtf8(folder);
}

}  // namespace site
