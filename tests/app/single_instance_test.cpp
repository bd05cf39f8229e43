// One running copy per settings file: the hand-over between two objects in
// this process, then between real copies of the program.
#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include "core/Text.h"
#include "support/ChildProgram.h"
#include "support/QtEnvironment.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;

namespace {

using test::ReadFileBytes;
using test::TempFolder;
using test::WaitUntil;

// Runs the hand-over on another thread while this one serves the events of
// the listening side; its result.
bool HandOverWhileServing(const app::SingleInstance& launch) {
  std::future<bool> handedOver =
      std::async(std::launch::async, [&launch] { return launch.HandOverToRunningCopy(); });
  while (handedOver.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    QCoreApplication::processEvents();
  }
  return handedOver.get();
}

bool SomeoneListensAs(const QString& name) {
  QLocalSocket probe;
  probe.connectToServer(name);
  return probe.waitForConnected(100);
}

TEST(SingleInstance, NameComesFromTheSettingsFileAndTheUser) {
  const QString name = app::InstanceName(u"/home/marie/velanox/velanox.ini");
  EXPECT_TRUE(name.startsWith("velanox-"));
  EXPECT_EQ(name.size(), 8 + 16);
  EXPECT_EQ(name, app::InstanceName(u"/home/marie/velanox/velanox.ini"));
  EXPECT_NE(name, app::InstanceName(u"/home/marie/autre/velanox.ini"));
}

TEST(SingleInstance, ALaunchHandsOverToTheCopyRunning) {
  TempFolder folder;
  const QString name = app::InstanceName(core::FromUtf8(folder.File("velanox.ini")));
  app::SingleInstance launch(name);
  // Nobody runs yet: nothing to hand over to.
  EXPECT_FALSE(launch.HandOverToRunningCopy());

  app::SingleInstance running(name);
  int handOvers = 0;
  running.OnHandOver = [&handOvers] { ++handOvers; };
  ASSERT_TRUE(running.Listen());
  EXPECT_TRUE(HandOverWhileServing(launch));
  EXPECT_TRUE(HandOverWhileServing(launch));
  EXPECT_EQ(handOvers, 2);
  // A launch that comes while the copy runs never takes its name over.
  app::SingleInstance late(name);
  EXPECT_FALSE(late.Listen());
  EXPECT_TRUE(HandOverWhileServing(launch));
  EXPECT_EQ(handOvers, 3);
}

TEST(SingleInstance, WhatAKilledCopyLeftIsTakenOver) {
  TempFolder folder;
  const QString name = app::InstanceName(core::FromUtf8(folder.File("velanox.ini")));
  // A copy killed without cleaning up leaves its bound socket file behind.
  const std::string path = (QDir::tempPath() + QLatin1Char('/') + name).toStdString();
  const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stale, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  ASSERT_TRUE(fs::exists(path));

  app::SingleInstance next(name);
  EXPECT_FALSE(next.HandOverToRunningCopy());
  EXPECT_TRUE(next.Listen());
  EXPECT_TRUE(SomeoneListensAs(name));
}

// ---- real copies of the program ---------------------------------------------

class ProgramCopies : public ::testing::Test {
 protected:
  // The program copied into `folder` with settings that do not start serving.
  static std::string Install(const TempFolder& folder) {
    const std::string program = folder.File("velanox");
    fs::copy_file(VELANOX_PROGRAM, program);
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directory(folder.Path() / "www");
    test::WriteFileBytes(folder.File("velanox.ini"), "[GENERAL]\nactiverDemarrage=0\n");
    return program;
  }
  static QString NameOf(const TempFolder& folder) {
    return app::InstanceName(core::FromUtf8(folder.File("velanox.ini")));
  }
};

TEST_F(ProgramCopies, OneCopyPerSettingsFileAndAnotherFolderIsAnotherProgram) {
  TempFolder here, elsewhere;
  const std::string program = Install(here);
  const std::string other = Install(elsewhere);

  test::ChildProgram first;
  ASSERT_TRUE(first.Start(program, here.File("first.txt")));
  ASSERT_TRUE(WaitUntil([&] { return SomeoneListensAs(NameOf(here)) || !first.Running(); }));
  ASSERT_TRUE(first.Running()) << ReadFileBytes(here.File("first.txt"));

  // The second launch of the same program hands over and ends at once.
  test::ChildProgram second;
  ASSERT_TRUE(second.Start(program, here.File("second.txt")));
  ASSERT_TRUE(WaitUntil([&] { return !second.Running(); }));
  EXPECT_TRUE(WIFEXITED(second.EndStatus()) && WEXITSTATUS(second.EndStatus()) == 0)
      << second.EndStatus();
  EXPECT_NE(ReadFileBytes(here.File("second.txt")).find("VELANOX fonctionne déjà"),
            std::string::npos);
  EXPECT_TRUE(first.Running());

  // A copy in another folder runs beside it.
  test::ChildProgram third;
  ASSERT_TRUE(third.Start(other, elsewhere.File("third.txt")));
  ASSERT_TRUE(WaitUntil([&] { return SomeoneListensAs(NameOf(elsewhere)) || !third.Running(); }));
  EXPECT_TRUE(third.Running()) << ReadFileBytes(elsewhere.File("third.txt"));

  for (test::ChildProgram* copy : {&first, &third}) {
    const int status = copy->EndWith(SIGTERM);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Ended cleanly, the first copy's name is free for the next launch.
  EXPECT_FALSE(SomeoneListensAs(NameOf(here)));
}

}  // namespace
