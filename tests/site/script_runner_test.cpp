/*
 * Starts real child processes, mostly small /bin/sh scripts, and checks what comes back: decoded
 * lines, raw bytes, exit codes and the way a run ended. The fixture gives its tests a temporary
 * folder to work in, plus lists and an exit code preloaded with stale values, so that an untouched
 * result differs from an empty one. RunCommand tests read lines decoded from the child's output,
 * while RunProgram tests pass a ready argument list, an environment and limits, and read bytes.
 * The system code page is not part of the fixture's state, so a test that needs one sets it before
 * its run and TearDown resets it. Some scripts look into /proc, so the tests need Linux.
 */
#include "site/ScriptRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/TextEncoding.h"
#include "site/StopSignal.h"
#include "support/ProcessProbe.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using core::FromUtf8;
using core::ToUtf8;

namespace {

std::vector<String> LinesOf(const VxStringList& list) {
  return list.Lines();
}

// Built from the whole range, so NUL bytes stay in the text and count in comparisons.
std::string TextOf(const VxBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What the shell needs to find its commands, and nothing else.
const std::vector<std::string> kShellEnvironment = {"PATH=/usr/bin:/bin"};

// A fresh folder per test, removed afterwards.
class ScriptRunnerTest : public ::testing::Test {
 protected:
  // Keeps a code page chosen by one test from changing how the next test's output is decoded.
  void TearDown() override { core::SetSystemCodePageForTests(0); }

  String Folder() const { return FromUtf8(FFolder.string()); }

  fs::path WriteFile(const std::string& name, const std::string& content, bool executable) {
    const fs::path path = FFolder / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement. A
    // script still open for writing could not be executed.
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(
        path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }

  // Runs `script` with /bin/sh -c, the script text passed as one argument.
  void RunShell(const std::string& script, const std::vector<String>& more = {}) {
    // After sh -c and the script, the next word becomes $0 and the following ones $1 and up. A
    // caller that wants to fill $1 therefore passes a placeholder first, as in {u"sh", u"70"}.
    std::vector<String> arguments{FromUtf8(script)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    RunCommand(u"/bin/sh -c", arguments, Folder(), FOutput, FError, false, FExitCode);
  }

  // Must stay declared before FFolder, whose initializer reads it: members are initialized in
  // declaration order.
  test::TempFolder FTemporary;
  const fs::path FFolder = FTemporary.Path();
  VxStringList FOutput{u"stale output"};
  VxStringList FError{u"stale error"};
  // Outside the 0 to 255 range of exit statuses, so a test can tell "not written" from any real
  // result.
  uint32_t FExitCode = 4242;
  VxBytes FOutputBytes;
  VxBytes FErrorBytes;
};

// The lists start with one stale line each, so a count of 0 shows that the run replaced their
// content and did not merely add nothing.
TEST_F(ScriptRunnerTest, SilentChildGivesEmptyListsAndItsExitCode) {
  RunShell("exit 0");
  EXPECT_EQ(FOutput.Count(), 0);
  EXPECT_EQ(FError.Count(), 0);
  EXPECT_EQ(FExitCode, 0u);
}

TEST_F(ScriptRunnerTest, ExitCodes) {
  struct Case {
    const char* script;
    uint32_t want;
  };
  // In the last case the shell kills itself, so there is no exit status to pass on. The expected
  // code is 128 plus the signal number, 143 for SIGTERM.
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 1", 1},
      {"exit 255", 255},
      {"echo x; exit 7", 7},
      {"kill -TERM $$", 128 + 15},  // ended by a signal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Reset for each case, so that a code left by the previous run cannot pass for this one's.
    FExitCode = 4242;
    RunShell(c.script);
    EXPECT_EQ(FExitCode, c.want);
  }
}

TEST_F(ScriptRunnerTest, LineBreaks) {
  struct Case {
    const char* printed;  // printf format text
    std::vector<String> want;
  };
  // A break ends a line and does not open another: "a\nb\n" gives two lines, not three, while a
  // last line without a break still counts. CR, LF and CR LF each make one break. The doubled
  // backslashes leave the escapes for the child's printf to turn into bytes.
  const Case cases[] = {
      {"", {}},
      {"\\n", {u""}},
      {"a", {u"a"}},
      {"a\\nb", {u"a", u"b"}},
      {"a\\nb\\n", {u"a", u"b"}},
      {"a\\r\\n\\r\\n", {u"a", u""}},
      {"a\\rb\\r\\nc\\nd", {u"a", u"b", u"c", u"d"}},
      {"a\\n\\rb", {u"a", u"", u"b"}},  // LF then CR are two breaks
      {"\\n\\n\\n", {u"", u"", u""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    // The same bytes go to both pipes, so one expected list checks both. The text sits inside
    // single quotes as a printf format, so a case must not hold a single quote or a stray percent
    // sign.
    RunShell(std::string("printf '") + c.printed + "'; printf '" + c.printed + "' >&2");
    EXPECT_EQ(LinesOf(FOutput), c.want);
    EXPECT_EQ(LinesOf(FError), c.want);
  }
}

TEST_F(ScriptRunnerTest, ByteOrderMarksChooseTheEncoding) {
  // The system code page is set to ISO-8859-1 so that unmarked bytes read
  // differently from UTF-8.
  core::SetSystemCodePageForTests(28591);
  struct Case {
    const char* name;
    const char* printed;  // printf format text, octal escapes
    std::vector<String> want;
  };
  // The bytes 303 251 (octal) show the difference: after a UTF-8 mark they are the one character
  // U+00E9, without a mark they are U+00C3 and U+00A9. In the UTF-16 cases breaks are found in
  // 16-bit units, and 254 040 in little-endian order is U+20AC. A mark at the start is dropped
  // from the text, so a mark alone gives no line; further on it is ordinary bytes.
  const Case cases[] = {
      {"UTF-8 mark", "\\357\\273\\277\\303\\251t\\303\\251\\n", {u"\u00e9t\u00e9"}},
      {"no mark: system code page", "\\303\\251t\\303\\251\\n", {u"\u00c3\u00a9t\u00c3\u00a9"}},
      {"UTF-16 LE mark",
       "\\377\\376h\\000\\351\\000\\r\\000\\n\\000\\254\\040",
       {u"h\u00e9", u"\u20ac"}},
      {"UTF-16 BE mark", "\\376\\377\\000h\\000\\351\\000\\n\\040\\254", {u"h\u00e9", u"\u20ac"}},
      {"mark alone", "\\357\\273\\277", {}},
      {"mark not at the start", "a\\357\\273\\277", {u"a\u00ef\u00bb\u00bf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunShell(std::string("printf '") + c.printed + "'; printf '" + c.printed + "' >&2");
    EXPECT_EQ(LinesOf(FOutput), c.want);
    EXPECT_EQ(LinesOf(FError), c.want);
  }
}

// A NUL is a character like any other: what follows it is kept.
TEST_F(ScriptRunnerTest, NulIsKeptWithWhatFollows) {
  core::SetSystemCodePageForTests(28591);
  struct Case {
    const char* name;
    const char* printed;
    std::vector<String> want;
  };
  // The explicit length keeps the NUL inside the expected text: 5 for "ab", NUL, "cd". In the
  // UTF-16 case single zero bytes are halves of characters, and just the pair 000 000 between a
  // and b is a NUL.
  const Case cases[] = {
      {"8-bit", "ab\\000cd\\nef\\n", {String(u"ab\0cd", 5), u"ef"}},
      {"8-bit, first byte", "\\000abc", {String(u"\0abc", 4)}},
      {"after a line", "one\\ntwo\\000three", {u"one", String(u"two\0three", 9)}},
      {"UTF-16 LE", "\\377\\376a\\000\\000\\000b\\000", {String(u"a\0b", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunShell(std::string("printf '") + c.printed + "'");
    EXPECT_EQ(LinesOf(FOutput), c.want);
    EXPECT_EQ(FError.Count(), 0);
  }
}

TEST_F(ScriptRunnerTest, OutputAndErrorStaySeparate) {
  RunShell("echo out1; echo err1 >&2; echo out2; echo err2 >&2; exit 3");
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{u"out1", u"out2"}));
  EXPECT_EQ(LinesOf(FError), (std::vector<String>{u"err1", u"err2"}));
  EXPECT_EQ(FExitCode, 3u);
}

// A child that fills its error pipe while standard output stays open must
// not wait on us: both pipes are drained together.
TEST_F(ScriptRunnerTest, LargeInterleavedOutputsDoNotStall) {
  const std::string script =
      "pad=x; for k in 1 2 3 4 5 6 7 8 9 10; do pad=$pad$pad; done\n"  // 1024 characters
      "i=0; while [ $i -lt 1024 ]; do\n"
      "  echo \"e$i$pad\" >&2; echo \"o$i$pad\"; i=$((i+1))\n"
      "done\n"
      "printf '%s' \"$pad$pad$pad$pad$pad$pad$pad$pad\" >&2\n";
  RunShell(script);
  const String pad(1024, u'x');
  // These counts are asserted, not just expected, because the loop below indexes both lists up to
  // them.
  ASSERT_EQ(FOutput.Count(), 1024);
  ASSERT_EQ(FError.Count(), 1025);
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(FOutput[i], u"o" + core::IntToStr(i) + pad);
    ASSERT_EQ(FError[i], u"e" + core::IntToStr(i) + pad);
  }
  EXPECT_EQ(FError[1024], String(8 * 1024, u'x'));
  EXPECT_EQ(FExitCode, 0u);
}

TEST_F(ScriptRunnerTest, ErrorPipeFilledFirstDoesNotStall) {
  // The whole mebibyte goes to standard error before anything reaches standard output. A reader
  // that waited for standard output to end first would leave tr blocked on a full pipe, and "done"
  // would not come.
  RunShell("head -c 1048576 /dev/zero | tr '\\000' e >&2; echo done");
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{u"done"}));
  ASSERT_EQ(FError.Count(), 1);
  EXPECT_EQ(FError[0], String(1048576, u'e'));
}

TEST_F(ScriptRunnerTest, ChildThatCannotStartLeavesEverythingUntouched) {
  WriteFile("not-executable.sh", "#!/bin/sh\necho hi\n", false);
  WriteFile("no-interpreter-line", "echo hi\n", true);  // no shell fallback
  const String folder = Folder();
  struct Case {
    const char* name;
    String commandLine;
    String workingFolder;
  };
  // The cases fail at different points: finding the program, executing it, entering the working
  // folder, or having no program at all. A failed start must not turn into an exit code such as
  // the 127 a shell would give.
  const Case cases[] = {
      {"missing absolute program", u"/nonexistent/velanox-program arg", folder},
      {"missing program in PATH", u"velanox-no-such-program-anywhere", folder},
      {"file without execute right", folder + u"/not-executable.sh", folder},
      {"file that is no program", folder + u"/no-interpreter-line", folder},
      {"working folder missing", u"/bin/echo hi", folder + u"/no-such-folder"},
      {"empty command line", u"", folder},
      {"blank command line", u"   ", folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh variables for each case, so that a change made by one cannot hide or cause a failure
    // in the next.
    VxStringList output{u"keep out"};
    VxStringList error{u"keep err"};
    uint32_t exitCode = 4242;
    RunCommand(c.commandLine, c.workingFolder, output, error, false, exitCode);
    EXPECT_EQ(LinesOf(output), (std::vector<String>{u"keep out"}));
    EXPECT_EQ(LinesOf(error), (std::vector<String>{u"keep err"}));
    EXPECT_EQ(exitCode, 4242u);
  }
}

// Program arguments are NUL-terminated, so echo could receive "a" at best. The call starts nothing
// instead of passing a shortened argument.
TEST_F(ScriptRunnerTest, ArgumentHoldingNulIsRefused) {
  RunCommand(u"/bin/echo", {String(u"a\0b", 3)}, Folder(), FOutput, FError, false, FExitCode);
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{u"stale output"}));
  EXPECT_EQ(FExitCode, 4242u);
}

// The script path reaches the program as one argument, whatever it holds; no
// shell ever reads it.
TEST_F(ScriptRunnerTest, ExtraArgumentStaysWhole) {
  const std::string name =
      "a b \"c\" 'd' $HOME; touch pwned `touch pwned2` $(touch pwned3) &|<>.sh";
  // No execute right is needed, since sh opens the file by name. The script prints its own path
  // and its argument count; a path split at its spaces would change both.
  const fs::path script = WriteFile(name, "printf '%s\\n' \"$0\" \"$#\"\n", false);
  RunCommand(u"/bin/sh", {FromUtf8(script.string())}, Folder(), FOutput, FError, false, FExitCode);
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{FromUtf8(script.string()), u"0"}));
  EXPECT_EQ(FError.Count(), 0);
  EXPECT_EQ(FExitCode, 0u);
  // The working folder is where a touch run by a shell would have left these files.
  for (const char* trace : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(FFolder / trace));
}

TEST_F(ScriptRunnerTest, CommandLineIsNeverShellSyntax) {
  // The text is split into words at spaces, and the double quotes group "q r" and vanish. The
  // semicolon, $HOME and the backquotes reach echo as plain characters, which it joins again with
  // single spaces.
  RunCommand(u"/bin/echo a;touch pwned $HOME `x` \"q r\"", Folder(), FOutput, FError, false,
             FExitCode);
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{u"a;touch pwned $HOME `x` q r"}));
  EXPECT_FALSE(fs::exists(FFolder / "pwned"));
}

TEST_F(ScriptRunnerTest, ProgramTextMayCarryOptions) {
  // The program text is split: the interpreter with its own options, then
  // the whole extra argument.
  RunCommand(u"/bin/sh -c 'printf \"[%s]\\n\" \"$@\"' argv0", {u"x y", u"z"}, Folder(), FOutput,
             FError, false, FExitCode);
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{u"[x y]", u"[z]"}));
}

TEST_F(ScriptRunnerTest, EmptyProgramTextRunsTheFirstExtraArgument) {
  const fs::path script = WriteFile("tool.sh", "#!/bin/sh\necho \"tool $#\"\n", true);
  // The empty text adds no word, so the first extra argument becomes the program itself. With no
  // extra argument either, as in the empty command line case above, nothing starts.
  RunCommand(u"", {FromUtf8(script.string())}, Folder(), FOutput, FError, false, FExitCode);
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{u"tool 0"}));
}

TEST_F(ScriptRunnerTest, WorkingFolderIsHonoured) {
  fs::create_directory(FFolder / "sub dir");
  const String sub = Folder() + u"/sub dir";
  // The space in the folder's name shows that the working folder is taken as one path and not
  // split like the command line.
  RunCommand(u"/bin/pwd", sub, FOutput, FError, false, FExitCode);
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{sub}));
}

TEST_F(ScriptRunnerTest, RelativeProgramPathIsTheCallersNotTheChilds) {
  fs::create_directory(FFolder / "bin");
  fs::create_directory(FFolder / "elsewhere");
  WriteFile("bin/tool", "#!/bin/sh\necho \"ran in $(pwd)\"\n", true);
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is restored right after the run, before
  // the check. The name bin/tool exists under this folder but not under elsewhere, so looking it
  // up after the child has changed folder would find nothing.
  fs::current_path(FFolder);
  RunCommand(u"bin/tool", Folder() + u"/elsewhere", FOutput, FError, false, FExitCode);
  fs::current_path(before);
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{u"ran in " + Folder() + u"/elsewhere"}));
}

TEST_F(ScriptRunnerTest, BareProgramNameIsSearchedInPath) {
  RunCommand(u"echo found", Folder(), FOutput, FError, false, FExitCode);
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{u"found"}));
}

TEST_F(ScriptRunnerTest, StandardInputIsEmpty) {
  // $$ is the shell's own process id, so readlink reports the shell's input and not its own. At
  // end of file cat ends at once with 0, while read fails with 1.
  RunShell("readlink /proc/$$/fd/0; cat; echo \"cat=$?\"; read line; echo \"read=$?\"");
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{u"/dev/null", u"cat=0", u"read=1"}));
}

// The child holds its three standard descriptors and nothing else, even
// descriptors the caller left inheritable.
TEST_F(ScriptRunnerTest, NoDescriptorLeaksIntoTheChild) {
  const int inheritable = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inheritable, 0);
  int leakyPipe[2];
  ASSERT_EQ(::pipe(leakyPipe), 0);
  // The margin of 64 also covers descriptors opened after these, such as those made for the run
  // itself. The shell tests each number up to this limit in its own /proc entry, and "sh" fills $0
  // so that the limit arrives as $1.
  const int highest = std::max(inheritable, std::max(leakyPipe[0], leakyPipe[1])) + 64;
  RunShell("n=0; while [ $n -le $1 ]; do [ -e /proc/$$/fd/$n ] && echo $n; n=$((n+1)); done",
           {u"sh", core::IntToStr(highest)});
  ::close(inheritable);
  ::close(leakyPipe[0]);
  ::close(leakyPipe[1]);
  EXPECT_EQ(LinesOf(FOutput), (std::vector<String>{u"0", u"1", u"2"}));
  EXPECT_EQ(FError.Count(), 0);
}

TEST_F(ScriptRunnerTest, ConcurrentCallsKeepTheirOwnOutputs) {
  constexpr int kCalls = 4;
  std::vector<std::vector<String>> outputs(kCalls);
  std::vector<std::thread> threads;
  const String folder = Folder();
  for (int t = 0; t < kCalls; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes just its own
    // element of a vector sized beforehand, so no lock is needed; the results are read after all
    // the joins.
    threads.emplace_back([t, &outputs, folder] {
      VxStringList output, error;
      uint32_t code = 0;
      RunCommand(u"/bin/sh -c",
                 {u"i=0; while [ $i -lt 200 ]; do echo \"$1-$i\"; i=$((i+1)); done", u"sh",
                  core::IntToStr(t)},
                 folder, output, error, false, code);
      outputs[static_cast<size_t>(t)] = output.Lines();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kCalls; ++t) {
    SCOPED_TRACE(t);
    const std::vector<String>& lines = outputs[static_cast<size_t>(t)];
    ASSERT_EQ(lines.size(), 200u);
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(lines[static_cast<size_t>(i)], core::IntToStr(t) + u"-" + core::IntToStr(i));
  }
}

TEST_F(ScriptRunnerTest, RealPhpInterpreter) {
  const char* php = "/usr/bin/php";
  if (::access(php, X_OK) != 0) GTEST_SKIP() << "php-cli is not installed";
  // The script prints U+00E9 as UTF-8 without a byte order mark, so the expected text depends on
  // this code page.
  core::SetSystemCodePageForTests(65001);
  fs::create_directory(FFolder / "site dir");
  const fs::path script =
      WriteFile("site dir/page \"one\" $x.php",
                "<?php\n"
                "echo \"Bonjour \\u{e9}t\\u{e9}\\n\";\n"
                "echo basename($argv[0]), \"|\", count($argv), \"|\", getcwd(), \"\\n\";\n"
                "echo var_export(fgets(STDIN), true), \"\\n\";\n"
                "fwrite(STDERR, \"warning\\r\\n\");\n"
                "echo \"no final break\";\n"
                "exit(4);\n",
                false);
  RunCommand(u"/usr/bin/php -n", {FromUtf8(script.string())}, Folder(), FOutput, FError, false,
             FExitCode);
  // The 1 is the argument count: the script path, with its space, quotes and dollar sign, arrived
  // whole. The folder printed is the working folder and not the script's own, and fgets gives
  // false because standard input is empty.
  EXPECT_EQ(LinesOf(FOutput),
            (std::vector<String>{u"Bonjour \u00e9t\u00e9", u"page \"one\" $x.php|1|" + Folder(),
                                 u"false", u"no final break"}));
  EXPECT_EQ(LinesOf(FError), (std::vector<String>{u"warning"}));
  EXPECT_EQ(FExitCode, 4u);
}

// Empty input leaves no line at all, not one empty line.
TEST(DecodeOutputLines, ClearsTheListFirst) {
  VxStringList lines{u"old"};
  site::DecodeOutputLines(VxBytes{'n', 'e', 'w'}, lines);
  EXPECT_EQ(lines.Lines(), (std::vector<String>{u"new"}));
  site::DecodeOutputLines(VxBytes{}, lines);
  EXPECT_EQ(lines.Count(), 0);
}

// A run that reaches its time limit or sees the stop signal raised ends its
// program's whole process group, even a part that ignores SIGTERM, keeps
// what the program wrote so far and says how it ended.
TEST_F(ScriptRunnerTest, LimitsEndTheWholeProcessGroup) {
  // The scripts write their process ids here. The path is put unquoted into the shell text, so it
  // must hold no spaces or shell characters.
  const std::string pids = (FFolder / "pids").string();
  struct Case {
    const char* name;
    std::string script;
    int timeLimit;  // ms, 0: none
    bool raiseStop;
    site::RunEnd want;
    std::string output;
  };
  // Each script writes its shell's own id first, because the check below takes the first one as
  // the group. An ignored signal stays ignored in the children a shell starts, so in the second
  // case SIGTERM ends neither the loop nor its sleep. In the first case "avant" is written before
  // the limit of 1000 ms and must survive the forced end.
  const Case cases[] = {
      {"time limit",
       "echo $$ > " + pids + "; sleep 300 & echo $! >> " + pids + "; echo avant; wait", 1000, false,
       site::RunEnd::kTimedOut, "avant\n"},
      {"deaf to SIGTERM",
       "trap '' TERM; echo $$ > " + pids + "; while :; do sleep 0.1; done",
       1000,
       false,
       site::RunEnd::kTimedOut,
       {}},
      {"stop raised", "echo $$ > " + pids + "; sleep 300", 0, true, site::RunEnd::kStopped, {}},
      {"in time", "echo $$ > " + pids + "; echo fini", 60000, false, site::RunEnd::kFinished,
       "fini\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The raiser takes this file as the sign that the program runs. One left by the previous case
    // would make it raise the signal too early.
    fs::remove(pids);
    site::StopSignal stop;
    site::RunLimits limits;
    limits.timeLimit = std::chrono::milliseconds(c.timeLimit);
    // limits holds just a pointer, so the signal has to outlive the run.
    limits.stop = &stop;
    // Raised once the program is known to run.
    std::thread raiser;
    if (c.raiseStop) {
      raiser = std::thread([&] {
        while (!fs::exists(pids)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.Raise();
      });
    }
    const site::RunEnd end =
        site::RunProgram({u"/bin/sh", u"-c", FromUtf8(c.script)}, Folder(), kShellEnvironment,
                         limits, FOutputBytes, FErrorBytes, FExitCode);
    // Just the stop case starts this thread. It must be joined before the loop body ends, since it
    // uses stop by reference and destroying a joinable std::thread terminates the process.
    if (raiser.joinable()) raiser.join();
    EXPECT_EQ(end, c.want);
    EXPECT_EQ(TextOf(FOutputBytes), c.output);
    std::ifstream recorded(pids);
    std::vector<pid_t> started;
    pid_t pid = 0;
    while (recorded >> pid) started.push_back(pid);
    // Guards the call to front() below, which needs at least one recorded id.
    ASSERT_FALSE(started.empty());
    // The shell's id serves as the group id, which holds when the program was started as the
    // leader of its own group. The ids are then checked one by one as well, the background sleep
    // included.
    EXPECT_TRUE(test::GroupEnds(started.front()));
    for (const pid_t each : started) EXPECT_TRUE(test::ProcessEnds(each)) << each;
  }
}

TEST_F(ScriptRunnerTest, AStopRaisedBeforeTheStartEndsTheRunAtOnce) {
  site::StopSignal stop;
  // The signal is a lasting state and not a single event: raised before the run, it still counts
  // when the run begins, and it stays raised until Clear.
  stop.Raise();
  site::RunLimits limits;
  limits.stop = &stop;
  EXPECT_EQ(site::RunProgram({u"/bin/sh", u"-c", u"sleep 300"}, Folder(), kShellEnvironment, limits,
                             FOutputBytes, FErrorBytes, FExitCode),
            site::RunEnd::kStopped);
  // Cleared, the same signal lets a run finish.
  stop.Clear();
  EXPECT_EQ(site::RunProgram({u"/bin/sh", u"-c", u"echo ok"}, Folder(), kShellEnvironment, limits,
                             FOutputBytes, FErrorBytes, FExitCode),
            site::RunEnd::kFinished);
  EXPECT_EQ(TextOf(FOutputBytes), "ok\n");
}

// A program's two outputs come back apart and byte for byte: no line ends
// added or changed, no decoding, every byte value kept; it sees the
// environment it is given and nothing else of this process's.
TEST_F(ScriptRunnerTest, ProgramsGiveTheirOutputsAsBytesAndSeeOnlyTheirEnvironment) {
  std::string binary;
  // 131 is odd, so any 256 consecutive steps give all 256 byte values, NUL, CR and LF among them.
  // i / 256 shifts each block by one, so that blocks differ: the first starts 0, 131, 6 and the
  // second starts with 1.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + i / 256) & 0xFF);
  const fs::path data = WriteFile("data.bin", binary, false);
  ::setenv("VELANOX_SECRET_TEST", "1", 1);
  site::RunLimits limits;
  // The expansion ${NAME-none} gives "none" just when the variable is unset, so an inherited one
  // would print 1. The 351 escape is the single byte E9, which is not valid UTF-8 on its own and
  // would not survive decoding as such.
  const site::RunEnd end = site::RunProgram(
      {u"/bin/sh", u"-c",
       u"cat data.bin; printf 'err\\r\\n\\351' >&2; "
       u"printf '|%s|%s' \"${VELANOX_SECRET_TEST-none}\" \"$PATH\""},
      Folder(), {"PATH=/usr/bin:/bin"}, limits, FOutputBytes, FErrorBytes, FExitCode);
  ::unsetenv("VELANOX_SECRET_TEST");
  ASSERT_EQ(end, site::RunEnd::kFinished);
  // Compared inside EXPECT_TRUE so that a mismatch reports the size and not thousands of binary
  // bytes.
  EXPECT_TRUE(TextOf(FOutputBytes) == binary + "|none|/usr/bin:/bin")
      << FOutputBytes.size() << " bytes";
  EXPECT_EQ(TextOf(FErrorBytes), "err\r\n\xE9");
  EXPECT_EQ(FExitCode, 0u);
}

}  // namespace
