#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "site/ChildProcess.h"
#include "support/ProcessProbe.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace {

using test::TempFolder;

// Waits until the file at `path` holds a whole line; false past the safety
// limit.
bool WaitForFileText(const std::string& path, std::string& text) {
  return test::WaitUntil([&] {
    text = test::ReadFileBytes(path);
    return !text.empty() && text.back() == '\n';
  });
}

TEST(ChildProcessTest, AChildGetsOnlyTheDescriptorsItIsGiven) {
  TempFolder folder;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  site::ChildStart start;
  start.arguments = {"/bin/sh", "-c", "ls /proc/self/fd | wc -l; echo \"$VELANOX_TEST\""};
  start.environment = {"VELANOX_TEST=vu", "PATH=/usr/bin:/bin"};
  start.output = ends[1];
  const pid_t pid = site::StartChild(start);
  ::close(ends[1]);
  ASSERT_GT(pid, 0);
  std::string output;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
  ::close(ends[0]);
  EXPECT_TRUE(site::AwaitChild(pid, test::kSafetyLimit));
  // 0, 1, 2 and the one ls opens to list them.
  EXPECT_EQ(output, "4\nvu\n");
}

// Reads `fd` to its end.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  return text;
}

// The child runs in the folder it is given, while a relative program path
// is still the caller's.
TEST(ChildProcessTest, AChildRunsInItsWorkingFolder) {
  TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "work");
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  site::ChildStart start;
  start.arguments = {"/bin/pwd"};
  start.workingFolder = (folder.Path() / "work").string();
  start.output = ends[1];
  const pid_t pid = site::StartChild(start);
  ::close(ends[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadAll(ends[0]), (folder.Path() / "work").string() + "\n");
  ::close(ends[0]);
  EXPECT_TRUE(site::AwaitChild(pid, test::kSafetyLimit));

  site::ChildStart missing;
  missing.arguments = {"/bin/true"};
  missing.workingFolder = (folder.Path() / "absent").string();
  EXPECT_EQ(site::StartChild(missing), -1);
  missing.workingFolder = std::string("/t\0mp", 5);
  EXPECT_EQ(site::StartChild(missing), -1);
}

TEST(ChildProcessTest, StartFailuresGiveNoProcess) {
  site::ChildStart missing;
  missing.arguments = {"/nonexistent/program"};
  EXPECT_EQ(site::StartChild(missing), -1);
  EXPECT_EQ(site::StartChild(site::ChildStart()), -1);
  site::ChildStart withNul;
  withNul.arguments = {"/bin/true", std::string("a\0b", 3)};
  EXPECT_EQ(site::StartChild(withNul), -1);
}

TEST(ChildProcessTest, EndingReachesTheChildsOwnChildrenAndForcesTheStubborn) {
  TempFolder folder;
  const std::string pidFile = folder.File("grandchild");
  site::ChildStart start;
  // Ignores SIGTERM and leaves a program of its own running.
  start.arguments = {"/bin/sh", "-c",
                     "trap '' TERM; sleep 100 & echo $! > '" + pidFile + "'; wait; wait"};
  const pid_t pid = site::StartChild(start);
  ASSERT_GT(pid, 0);
  std::string text;
  ASSERT_TRUE(WaitForFileText(pidFile, text));
  const pid_t grandchild = std::stoi(text);
  EXPECT_EQ(::getpgid(pid), pid);
  site::EndChildren({pid}, std::chrono::milliseconds(200));
  // Collected: the id is no longer a child of ours.
  EXPECT_TRUE(test::ProcessCollected(pid));
  // The sleep got the signal of its group (it does not ignore SIGTERM).
  EXPECT_TRUE(test::ProcessEnds(grandchild));
}

}  // namespace
