// Running one external program (the PHP interpreter) and collecting what it
// writes to its standard output and standard error as lines of text.
//
// No shell is involved at any point: the command line is split into words by
// site::SplitCommandLine and the program is started directly, so no character
// of a caller's text can become command syntax.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/StringList.h"
#include "core/Text.h"

namespace site {
class StopSignal;
}  // namespace site

// Exit code handed back when the child's end status cannot be read.
constexpr uint32_t kExitCodeUnreadable = 0xFFFFFFFFu;

// Runs the program named by the first word of `commandLine` with the other
// words as its arguments (see site::SplitCommandLine), in `workingFolder`
// (empty: the caller's current folder), with standard input from /dev/null
// and standard output and error captured. Blocks the calling thread until
// the child has ended and both of its outputs have reached their end; the
// child leads a process group of its own.
//
// Once the child has run, `outputLines` and `errorLines` are cleared and
// filled with the decoded lines (site::DecodeOutputLines) and `exitCode`
// receives the child's exit status (128 + the signal number for a child ended
// by a signal, kExitCodeUnreadable when the status cannot be read).
// When the child cannot be started (program missing or not executable, bad
// folder, an argument holding U+0000), the lists and `exitCode` are left
// untouched. Raises nothing of its own.
//
// `showWindow` exists for callers written for desktops where a console
// program gets a window; programs started here never get one.
// Any thread; several calls may run at once, each child receives only its
// own pipes (every other descriptor is closed in the child). Takes no lock.
void RunCommand(const String& commandLine, const String& workingFolder, VxStringList& outputLines,
                VxStringList& errorLines, bool showWindow, uint32_t& exitCode);

// Same, with `programText` split into words as above and then
// `extraArguments` appended, each as one argument exactly as given, never
// split or re-read whatever characters it holds. With an empty
// `programText` the first extra argument is the program.
void RunCommand(const String& programText, const std::vector<String>& extraArguments,
                const String& workingFolder, VxStringList& outputLines, VxStringList& errorLines,
                bool showWindow, uint32_t& exitCode);

namespace site {

// How a run ended.
enum class RunEnd {
  kNotStarted,  // the program could not be started
  kFinished,    // the program ended and both of its outputs reached their end
  kTimedOut,    // the time limit passed first; its process group was ended
  kStopped,     // the stop signal was raised first; its process group was ended
};

// What may end a run before its program does.
struct RunLimits {
  // Time from the start the program may take, outputs included; 0: no limit.
  std::chrono::milliseconds timeLimit{0};
  // Ends the run at once when raised (also when raised before the start);
  // borrowed, null: none.
  const StopSignal* stop = nullptr;
};

// Runs `words` (the program, then its arguments, each exactly as given) as
// RunCommand does, in a process group of its own, with `environment`
// ("NAME=value" entries) as its whole environment, within `limits`. A run
// that reaches a limit has its whole group ended (EndProcessGroup: SIGTERM,
// SIGKILL once the program went or 2 s passed), is waited for, and gets
// whatever its outputs had written so far. `output` and `errors` receive the
// bytes the program wrote to its standard output and standard error, exactly
// as written; they and `exitCode` are set unless the result is kNotStarted.
RunEnd RunProgram(const std::vector<String>& words, const String& workingFolder,
                  const std::vector<std::string>& environment, const RunLimits& limits,
                  VxBytes& output, VxBytes& errors, uint32_t& exitCode);

// Decodes a child's captured bytes into `lines`: a leading EF BB BF means
// UTF-8, FF FE UTF-16 little-endian, FE FF UTF-16 big-endian (the mark is
// skipped); otherwise the system's 8-bit code page (tekSystem). A U+0000
// is a character like any other: nothing after it is lost. `lines` is
// cleared, then receives the lines broken at CR LF, CR or LF; a final break
// adds no empty line. Any thread.
void DecodeOutputLines(const VxBytes& bytes, VxStringList& lines);

}  // namespace site
