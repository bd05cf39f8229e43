#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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

// Reads `fd` to its end.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  return text;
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
  const std::string output = ReadAll(ends[0]);
  ::close(ends[0]);
  EXPECT_TRUE(site::AwaitChild(pid, test::kSafetyLimit));
  // 0, 1, 2 and the one ls opens to list them.
  EXPECT_EQ(output, "4\nvu\n");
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

// Started through fork for its parent-death signal, a child is set up as
// any other: its descriptors, folder, process group, failures to start.
TEST(ChildProcessTest, AChildThatEndsWithItsStarterIsSetUpLikeAnyOther) {
  TempFolder folder;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  site::ChildStart start;
  start.arguments = {"/bin/sh", "-c", "ls /proc/self/fd | wc -l; pwd; echo \"$VELANOX_TEST\""};
  start.environment = {"VELANOX_TEST=vu", "PATH=/usr/bin:/bin"};
  start.workingFolder = folder.Path().string();
  start.output = ends[1];
  start.parentDeathSignal = SIGKILL;
  const pid_t pid = site::StartChild(start);
  ::close(ends[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_EQ(ReadAll(ends[0]), "4\n" + folder.Path().string() + "\nvu\n");
  ::close(ends[0]);
  EXPECT_TRUE(site::AwaitChild(pid, test::kSafetyLimit));

  site::ChildStart missing;
  missing.arguments = {"/nonexistent/program"};
  missing.parentDeathSignal = SIGKILL;
  EXPECT_EQ(site::StartChild(missing), -1);
  missing.arguments = {"/bin/true"};
  missing.workingFolder = folder.File("absent");
  EXPECT_EQ(site::StartChild(missing), -1);
  // Each failed start was collected: no child is left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The system ends such a child when the thread that started it ends, even
// though the program goes on.
TEST(ChildProcessTest, AChildEndsWithTheThreadThatStartedIt) {
  pid_t pid = -1;
  std::thread starter([&pid] {
    site::ChildStart start;
    start.arguments = {"/bin/sleep", "100"};
    start.parentDeathSignal = SIGKILL;
    pid = site::StartChild(start);
  });
  starter.join();
  ASSERT_GT(pid, 0);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  ASSERT_EQ(waited, pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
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
