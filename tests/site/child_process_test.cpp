#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../app/TempFolder.h"
#include "site/ChildProcess.h"

namespace {

constexpr auto kWaitLimit = std::chrono::seconds(30);  // safety limit, nothing is timed

bool WaitForFileText(const std::string& path, std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  for (;;) {
    text = ReadFileBytes(path);
    if (!text.empty() && text.back() == '\n') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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
  EXPECT_TRUE(site::AwaitChild(pid, kWaitLimit));
  // 0, 1, 2 and the one ls opens to list them.
  EXPECT_EQ(output, "4\nvu\n");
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
  EXPECT_EQ(::kill(pid, 0), -1);
  // The sleep got the signal of its group (it does not ignore SIGTERM).
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (::kill(grandchild, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(::kill(grandchild, 0), -1);
}

}  // namespace
