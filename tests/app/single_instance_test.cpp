// One running copy per settings file: the hand-over between two objects in
// this process, then between real copies of the program.
#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "core/Text.h"
#include "support/ChildProgram.h"
#include "support/Ports.h"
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
  const QString name = app::InstanceAddress(core::FromUtf8(folder.File("velanox.ini")));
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
  const QString name = app::InstanceAddress(core::FromUtf8(folder.File("velanox.ini")));
  // A copy killed without cleaning up leaves its bound socket file behind.
  const std::string path = name.toStdString();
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

// The folder where copies meet is one only this user can enter: the
// runtime folder when it is such a folder, else a folder of our own in the
// temporary folder, made when missing and checked, else none at all.
TEST(SingleInstance, CopiesMeetInAFolderOnlyThisUserCanEnter) {
  enum class Chosen { kRuntime, kOwn, kNone };
  struct Case {
    const char* name;
    // Prepares the runtime folder (`runtime`, absent at first) and the
    // temporary folder (`temp`, empty at first); false: cannot here.
    std::function<bool(const std::string& runtime, const std::string& temp)> prepare;
    bool runtimeSet;
    Chosen chosen;
  };
  const std::string own = "/velanox-" + std::to_string(geteuid());
  const auto folderWith = [](const std::string& path, fs::perms rights) {
    fs::create_directory(path);
    fs::permissions(path, rights);
    return true;
  };
  const auto none = [](const std::string&, const std::string&) { return true; };
  const Case cases[] = {
      {"runtime folder of this user alone",
       [&](const std::string& runtime, const std::string&) {
         return folderWith(runtime, fs::perms::owner_all);
       },
       true, Chosen::kRuntime},
      {"no runtime folder set", none, false, Chosen::kOwn},
      {"runtime folder missing", none, true, Chosen::kOwn},
      {"runtime folder open to others",
       [&](const std::string& runtime, const std::string&) {
         return folderWith(runtime, fs::perms::owner_all | fs::perms::others_exec);
       },
       true, Chosen::kOwn},
      {"runtime folder a link",
       [&](const std::string& runtime, const std::string& temp) {
         folderWith(temp + "/vrai", fs::perms::owner_all);
         fs::create_directory_symlink(temp + "/vrai", runtime);
         return true;
       },
       true, Chosen::kOwn},
      {"own folder there already",
       [&](const std::string&, const std::string& temp) {
         return folderWith(temp + own, fs::perms::owner_all);
       },
       false, Chosen::kOwn},
      {"own folder open to others",
       [&](const std::string&, const std::string& temp) {
         return folderWith(temp + own, fs::perms::owner_all | fs::perms::group_all);
       },
       false, Chosen::kNone},
      {"own folder a link to a folder of ours",
       [&](const std::string&, const std::string& temp) {
         folderWith(temp + "/ailleurs", fs::perms::owner_all);
         fs::create_directory_symlink(temp + "/ailleurs", temp + own);
         return true;
       },
       false, Chosen::kNone},
      {"own folder made by another user",
       [&](const std::string&, const std::string& temp) {
         if (geteuid() != 0) return false;
         folderWith(temp + own, fs::perms::owner_all);
         return ::chown((temp + own).c_str(), 65534, 65534) == 0;
       },
       false, Chosen::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder base;
    const std::string runtime = base.File("run");
    const std::string temp = base.File("tmp");
    fs::create_directory(temp);
    if (!c.prepare(runtime, temp)) continue;  // needs root
    const String chosen =
        app::InstanceFolder(c.runtimeSet ? runtime.c_str() : nullptr, core::FromUtf8(temp));
    switch (c.chosen) {
      case Chosen::kRuntime:
        EXPECT_EQ(chosen, core::FromUtf8(runtime));
        break;
      case Chosen::kOwn: {
        EXPECT_EQ(chosen, core::FromUtf8(temp + own));
        struct stat info {};
        ASSERT_EQ(::lstat((temp + own).c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        break;
      }
      case Chosen::kNone:
        EXPECT_EQ(chosen, String());
        break;
    }
  }
  EXPECT_EQ(app::InstanceFolder("", u"/nulle/part"), String());
}

// A socket at the address whose owner is another user (root's socket given
// away before it listens) is nobody to hand over to: the launch goes on
// and takes the address.
TEST(SingleInstance, APeerOfAnotherUserIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  TempFolder folder;
  const QString address = app::InstanceAddress(core::FromUtf8(folder.File("velanox.ini")));
  const std::string path = address.toStdString();
  sockaddr_un socketAddress{};
  socketAddress.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof socketAddress.sun_path);
  std::memcpy(socketAddress.sun_path, path.c_str(), path.size() + 1);

  const pid_t stranger = ::fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    // Answers every launch as a running copy would, as user "nobody".
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (listening < 0 ||
        ::bind(listening, reinterpret_cast<const sockaddr*>(&socketAddress),
               sizeof socketAddress) != 0 ||
        ::syscall(SYS_setuid, 65534) != 0 || ::listen(listening, 4) != 0) {
      ::_exit(1);
    }
    for (;;) {
      const int connection = ::accept(listening, nullptr, nullptr);
      if (connection < 0) continue;
      char line[64];
      (void)!::read(connection, line, sizeof line);
      (void)!::send(connection, "ok\n", 3, MSG_NOSIGNAL);
      ::close(connection);
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return SomeoneListensAs(address); }));

  app::SingleInstance launch(address);
  EXPECT_FALSE(launch.HandOverToRunningCopy());
  EXPECT_TRUE(launch.Listen());
  // The address is ours now: our own launches hand over to it.
  int handOvers = 0;
  launch.OnHandOver = [&handOvers] { ++handOvers; };
  const app::SingleInstance next(address);
  EXPECT_TRUE(HandOverWhileServing(next));
  EXPECT_EQ(handOvers, 1);

  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);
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
    return app::InstanceAddress(core::FromUtf8(folder.File("velanox.ini")));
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

// Something answering as a running copy under the name in the shared
// temporary folder (anyone can make it there) does not stop a launch.
TEST_F(ProgramCopies, ASocketInTheSharedTemporaryFolderDoesNotStopALaunch) {
  TempFolder here;
  const std::string program = Install(here);
  const QString predictable = QDir::tempPath() + QLatin1Char('/') +
                              app::InstanceName(core::FromUtf8(here.File("velanox.ini")));
  app::SingleInstance squatter(predictable);
  ASSERT_TRUE(squatter.Listen());

  test::ChildProgram launch;
  ASSERT_TRUE(launch.Start(program, here.File("launch.txt")));
  // The squatter answers whoever asks while the launch runs its course.
  ASSERT_TRUE(WaitUntil([&] {
    QCoreApplication::processEvents();
    return SomeoneListensAs(NameOf(here)) || !launch.Running();
  }));
  EXPECT_TRUE(launch.Running()) << ReadFileBytes(here.File("launch.txt"));
  EXPECT_EQ(ReadFileBytes(here.File("launch.txt")).find("VELANOX fonctionne déjà"),
            std::string::npos);
  // It is the copy running now: the next launch hands over to it (once its
  // window is up, so that it also ends the usual way).
  EXPECT_TRUE(app::SingleInstance(NameOf(here)).HandOverToRunningCopy());
  const int status = launch.EndWith(SIGTERM);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Without a runtime folder, and with the folder of our own in the
// temporary folder open to others, there is no safe place to meet: the
// launch says so and serves anyway.
TEST_F(ProgramCopies, WithoutAPrivateFolderTheLaunchGoesOnAlone) {
  TempFolder here, temp;
  const std::string program = Install(here);
  const uint16_t port = test::FreePort();
  test::WriteFileBytes(here.File("velanox.ini"), "[GENERAL]\nport=" + std::to_string(port) + "\n");
  const std::string own = temp.File("velanox-" + std::to_string(geteuid()));
  fs::create_directory(own);
  fs::permissions(own, fs::perms::all);
  test::ChildProgram::Launch launch = test::ChildProgram::WithoutDisplay();
  launch.removed.push_back("XDG_RUNTIME_DIR");
  launch.removed.push_back("TMPDIR");
  launch.added.push_back("TMPDIR=" + temp.Path().string());

  test::ChildProgram alone;
  ASSERT_TRUE(alone.Start(program, here.File("alone.txt"), launch));
  ASSERT_TRUE(WaitUntil([&] {
    return ReadFileBytes(here.File("alone.txt")).find("(Ctrl+C pour arrêter)") !=
               std::string::npos ||
           !alone.Running();
  }));
  EXPECT_NE(
      ReadFileBytes(here.File("alone.txt"))
          .find(core::ToUtf8(app::NoMeetingPlaceNotice(core::FromUtf8(temp.Path().string())))),
      std::string::npos)
      << ReadFileBytes(here.File("alone.txt"));
  EXPECT_TRUE(test::SomethingListensOn(port));
  const int status = alone.EndWith(SIGINT);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Nothing was made in the folder open to others.
  EXPECT_TRUE(fs::is_empty(own));
}

TEST(SingleInstance, TheNoticeNamesTheFolderThatWouldNotDo) {
  EXPECT_EQ(app::NoMeetingPlaceNotice(u"/tmp"),
            u"VELANOX ne peut pas vérifier s'il fonctionne déjà : aucun dossier réservé à cet "
            u"utilisateur (/tmp/velanox-" +
                core::IntToStr(static_cast<int64_t>(geteuid())) + u").");
}

}  // namespace
