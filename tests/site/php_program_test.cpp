/*
 * Exercises how a PHP setting becomes a program that can be run, and whether that program is
 * treated as FastCGI or command line. Most tests write small shell scripts into temporary folders,
 * hand their paths or a replaced PATH to CheckPhpProgram, then compare the way, words and problem
 * it returns. The results also go through PhpWayText and CommandLineInterpreter, which turn them
 * into display text and a command. FindInSearchPath is tested directly with its own path list, so
 * that test leaves PATH alone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "site/PhpProgram.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using core::FromUtf8;
using core::ToUtf8;

namespace {

using test::TempFolder;
using test::WriteFileBytes;

constexpr const char* kPhpCgi = "/usr/bin/php-cgi";
constexpr const char* kPhp = "/usr/bin/php";

// A shell script standing for a program.
std::string WriteProgram(const TempFolder& folder, const std::string& name, const std::string& body,
                         fs::perms perms = fs::perms::owner_all) {
  const std::string path = folder.File(name);
  WriteFileBytes(path, "#!/bin/sh\n" + body);
  // Permissions come after the write, since a file already limited to owner_read could refuse it.
  fs::permissions(path, perms);
  return path;
}

// Sets PATH for the life of the object.
class ScopedPath {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not survive
  // the change.
  explicit ScopedPath(const std::string& value) : FOld(std::getenv("PATH")) {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", FOld.c_str(), 1); }
  // A copy would restore PATH a second time, possibly over a newer value.
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  const std::string FOld;
};

TEST(PhpProgramTest, TheRealPhpBuildsAreToldApart) {
  if (::access(kPhpCgi, X_OK) != 0 || ::access(kPhp, X_OK) != 0)
    GTEST_SKIP() << "PHP is not installed";
  struct Case {
    const char* setting;
    site::PhpWay way;
    // Counts the program and its arguments: "/usr/bin/php-cgi -d display_errors=1 -n" gives 4.
    size_t words;
  };
  const Case cases[] = {
      {kPhpCgi, site::PhpWay::kFastCgi, 1},
      {"/usr/bin/php-cgi -d display_errors=1 -n", site::PhpWay::kFastCgi, 4},
      {"php-cgi", site::PhpWay::kFastCgi, 1},
      {kPhp, site::PhpWay::kCommandLine, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const site::PhpProgram program = site::CheckPhpProgram(FromUtf8(c.setting));
    EXPECT_EQ(program.way, c.way) << ToUtf8(program.problem);
    // ASSERT stops the test here, as front() below must not be called on an empty list.
    ASSERT_EQ(program.words.size(), c.words);
    EXPECT_EQ(program.words.front().front(), u'/');  // looked up in PATH when bare
    // canonical follows symbolic links, so realPath names the final file while words keeps the
    // path as it was found.
    EXPECT_EQ(ToUtf8(program.realPath), fs::canonical(ToUtf8(program.words.front())).string());
    EXPECT_TRUE(program.problem.empty());
  }
  EXPECT_EQ(site::PhpWayText(site::CheckPhpProgram(FromUtf8(kPhpCgi))),
            u"FastCGI : " + FromUtf8(fs::canonical(kPhpCgi).string()));
}

TEST(PhpProgramTest, TheWayFollowsWhatMinusVPrints) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string body;
    site::PhpWay way;
  };
  // The marker cgi-fcgi decides for FastCGI, on standard output or error output alike. Without it
  // the program counts as command line, even when it prints nothing and exits with 3.
  const Case cases[] = {
      {"cgi", "echo 'PHP 8.2.0 (cgi-fcgi) (built: today)'\n", site::PhpWay::kFastCgi},
      {"cgi-on-error-output", "echo 'PHP 8.2.0 (cgi-fcgi)' >&2\n", site::PhpWay::kFastCgi},
      {"cli", "echo 'PHP 8.2.0 (cli) (built: today)'\n", site::PhpWay::kCommandLine},
      {"silent", "exit 3\n", site::PhpWay::kCommandLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = WriteProgram(folder, c.name, c.body);
    EXPECT_EQ(site::CheckPhpProgram(FromUtf8(program)).way, c.way);
  }
}

TEST(PhpProgramTest, ProgramsThatCannotServeAreReported) {
  TempFolder folder;
  const std::string notExecutable =
      WriteProgram(folder, "not-executable", "echo cgi-fcgi\n", fs::perms::owner_read);
  // exec puts sleep in the shell's own process, so no shell is left waiting on a child.
  const std::string endless = WriteProgram(folder, "endless", "exec sleep 100\n");
  struct Case {
    const char* name;
    std::string setting;
    // Only a fragment of the message, looked up with find, so the text around it may vary.
    const char16_t* problem;
  };
  const Case cases[] = {
      {"missing", "/nonexistent/php-cgi", u"est introuvable"},
      {"not in PATH", "velanox-no-such-php", u"introuvable dans le PATH"},
      {"not executable", notExecutable, u"ne peut pas être lancé"},
      {"a folder", folder.Path().string(), u"ne peut pas être lancé"},
      {"never answers", endless, u"ne répond pas à l'option -v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 300 ms limit lets the endless script be reported without sitting through its 100
    // seconds.
    const site::PhpProgram program =
        site::CheckPhpProgram(FromUtf8(c.setting), std::chrono::milliseconds(300));
    EXPECT_EQ(program.way, site::PhpWay::kNone);
    EXPECT_TRUE(program.words.empty());
    EXPECT_NE(program.problem.find(c.problem), String::npos) << ToUtf8(program.problem);
    EXPECT_EQ(site::PhpWayText(program), u"PHP introuvable");
  }
}

TEST(PhpProgramTest, ABlankSettingTakesPhpCgiThenPhpFromPath) {
  TempFolder both, onlyCli, none;
  WriteProgram(both, "php-cgi", "echo 'PHP (cgi-fcgi)'\n");
  WriteProgram(both, "php", "echo 'PHP (cli)'\n");
  WriteProgram(onlyCli, "php", "echo 'PHP (cli)'\n");
  // This php-cgi lacks the execute bit, so the search must pass over it: with none before onlyCli
  // in PATH, the php of onlyCli is chosen.
  WriteProgram(none, "php-cgi", "echo 'PHP (cgi-fcgi)'\n", fs::perms::owner_read);
  struct Case {
    const char* name;
    std::string path;
    site::PhpWay way;
    std::string program;
  };
  const Case cases[] = {
      {"both", both.Path().string(), site::PhpWay::kFastCgi, both.File("php-cgi")},
      {"only php", none.Path().string() + ":" + onlyCli.Path().string(), site::PhpWay::kCommandLine,
       onlyCli.File("php")},
      {"none usable", none.Path().string(), site::PhpWay::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop, so each case starts from the original PATH. The scripts
    // still run under the reduced one because they name /bin/sh in full and echo is built into the
    // shell.
    const ScopedPath path(c.path);
    // A setting made only of spaces must act like an empty one.
    for (const char16_t* setting : {u"", u"  "}) {
      const site::PhpProgram program = site::CheckPhpProgram(setting);
      EXPECT_EQ(program.way, c.way);
      EXPECT_EQ(program.words.empty() ? std::string() : ToUtf8(program.words.front()), c.program);
      if (c.way == site::PhpWay::kNone) {
        EXPECT_NE(program.problem.find(u"PATH"), String::npos);
      } else {
        // The command-line runner gets the found program as one quoted word.
        EXPECT_EQ(site::CommandLineInterpreter(setting, program),
                  FromUtf8("\"" + c.program + "\""));
      }
    }
  }
}

TEST(PhpProgramTest, TheCommandLineRunnerKeepsAWrittenSetting) {
  site::PhpProgram found;
  found.way = site::PhpWay::kCommandLine;
  // The quotes in this path show the escaping: each inner quote gets a backslash before the whole
  // word is quoted.
  found.words = {u"/opt/a \"b\"/php"};
  // A written setting is returned unchanged, and the found program is ignored.
  EXPECT_EQ(site::CommandLineInterpreter(u"/usr/bin/php -n", found), u"/usr/bin/php -n");
  EXPECT_EQ(site::CommandLineInterpreter(u"", found), u"\"/opt/a \\\"b\\\"/php\"");
  // With neither a setting nor a found program, the command is empty.
  EXPECT_EQ(site::CommandLineInterpreter(u"", site::PhpProgram()), u"");
}

TEST(PhpProgramTest, SearchPathFindsExecutableFilesOnly) {
  TempFolder first, second;
  WriteProgram(first, "tool", "exit 0\n", fs::perms::owner_read);  // not executable
  // Folders usually carry execute bits too, so a check of permissions alone would stop at this one
  // instead of reaching the file of the same name in second.
  fs::create_directory(first.Path() / "dir");
  WriteProgram(second, "tool", "exit 0\n");
  WriteProgram(second, "dir", "exit 0\n");
  const std::string path = first.Path().string() + ":" + second.Path().string();
  EXPECT_EQ(site::FindInSearchPath("tool", path), second.File("tool"));
  EXPECT_EQ(site::FindInSearchPath("dir", path), second.File("dir"));
  EXPECT_EQ(site::FindInSearchPath("absent", path), "");
  EXPECT_EQ(site::FindInSearchPath("", path), "");
  // An empty entry is the current folder.
  const fs::path here = fs::current_path();
  // The current folder belongs to the whole process, so it is put back below for later tests. The
  // check between uses EXPECT, which lets the test go on to that step after a mismatch.
  fs::current_path(second.Path());
  EXPECT_EQ(site::FindInSearchPath("tool", ":/nonexistent"), "./tool");
  fs::current_path(here);
}

}  // namespace
