// Faults of the program around the engine: a log file on a full device, a
// settings file that cannot be written, a port already in use at launch.
// The first two drive the real window (real switch, server, handler and log)
// in this process on the offscreen platform, with the error box caught; the
// last runs the real program from a copy of the executable, as a user would.
//
// Waits for a condition are bounded by a safety limit so that a fault fails
// the test instead of hanging it; no test measures time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QAction>
#include <QApplication>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DigitsLineEdit.h"
#include "app/MainWindow.h"
#include "http/CustomHTTPServer.h"
#include "support/ChildProgram.h"
#include "support/LogMessages.h"
#include "support/Ports.h"
#include "support/QtEnvironment.h"
#include "support/RawClient.h"
#include "support/RealWindowTest.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;

namespace {

using test::FreePort;
using test::LogMessages;
using test::PortHolder;
using test::RawClient;
using test::RawResponse;
using test::ReadFileBytes;
using test::SomethingListensOn;
using test::TempFolder;
using test::WaitUntil;
using test::WriteFileBytes;

std::string Get(const std::string& document) {
  return "GET " + document + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The real window over a program folder of its own with a site holding
// index.html, its error boxes caught.
class WindowFaultTest : public test::RealWindowTest {
 protected:
  WindowFaultTest() {
    fs::create_directory(folder.Path() / "www");
    WriteFileBytes(folder.File("www/index.html"), "accueil");
  }
};

// Runs the window's events until `condition` holds; false when the safety
// limit passed first.
bool ProcessEventsUntil(const std::function<bool()>& condition) {
  return WaitUntil([&] {
    QCoreApplication::processEvents();
    return condition();
  });
}

TEST_F(WindowFaultTest, LogOnAFullDeviceIsSaidOnceWhileServingGoesOn) {
  const std::string logFile = core::ToUtf8(paths.logFile);
  fs::create_symlink("/dev/full", logFile);
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  window.Edit1->setText(QString::number(port));

  // The start happens whole; its log line is lost.
  Toggle();
  EXPECT_EQ(window.actActiver->text(), QStringLiteral("Désactiver"));
  EXPECT_TRUE(window.HTTPServer1->Active());

  // Every request is served as if the log were there.
  RawClient client(port);
  ASSERT_TRUE(client.Connected());
  for (int request = 0; request < 2; ++request) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(client.Send(Get("/index.html")));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, "accueil");
  }
  // The box says it once, for the three entries lost.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !errors.empty(); }));
  QCoreApplication::processEvents();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            QString::fromStdU16String(app::LogFailureNotice(paths.logFile, u"Disque plein")));

  // Once the log can be written again, it goes on, saying what it lost.
  fs::remove(logFile);
  ASSERT_TRUE(client.Send(Get("/index.html")));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(LogMessages(logFile),
            (std::vector<std::string>{"Journal repris : 3 entrées perdues (Disque plein).",
                                      "Requete(GET,/index.html,)"}));

  Toggle();
  EXPECT_FALSE(window.HTTPServer1->Active());
  QCoreApplication::processEvents();
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WindowFaultTest, SettingsFileThatCannotBeWrittenStartsNothing) {
  struct Case {
    const char* name;
    std::function<std::string(const TempFolder&)> makeSettingsFile;  // returns its path
  };
  const Case cases[] = {
      {"folder missing", [](const TempFolder& f) { return f.File("absent/velanox.ini"); }},
      {"a folder in its place",
       [](const TempFolder& f) {
         fs::create_directory(f.File("velanox.ini"));
         return f.File("velanox.ini");
       }},
      {"link to a full device",
       [](const TempFolder& f) {
         fs::create_symlink("/dev/full", f.File("velanox.ini"));
         return f.File("velanox.ini");
       }},
      {"named pipe",
       [](const TempFolder& f) {
         ::mkfifo(f.File("velanox.ini").c_str(), 0644);
         return f.File("velanox.ini");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder caseFolder;
    app::ShellPaths casePaths =
        app::ShellPaths::ForExecutable(core::FromUtf8(caseFolder.File("velanox")));
    casePaths.settingsFile = core::FromUtf8(c.makeSettingsFile(caseFolder));
    errors.clear();
    TfPrincipale window(casePaths);
    const uint16_t port = FreePort();
    window.Edit1->setText(QString::number(port));

    window.actActiver->trigger();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], QStringLiteral("Impossible d'écrire dans ") +
                             QString::fromStdU16String(casePaths.settingsFile));
    EXPECT_EQ(window.actActiver->text(), QStringLiteral("Activer"));
    EXPECT_FALSE(window.HTTPServer1->Active());
    EXPECT_FALSE(SomethingListensOn(port));
    EXPECT_FALSE(fs::exists(core::ToUtf8(casePaths.logFile)));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST_F(WindowFaultTest, ReadOnlyProgramFolderKeepsSettingsAndLogInTheConfigFolder) {
  // The program's folder is one where nobody, root included, makes files.
  const TempFolder home;
  const String config = core::FromUtf8(home.File("config/velanox"));
  const app::ShellPaths installed = app::ShellPaths::ForExecutable(u"/proc/velanox");
  const uint16_t port = FreePort();
  {
    TfPrincipale window(app::WithWritableSettings(installed, config));
    // Said once, before the window shows.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              QString::fromStdU16String(
                  u"Le dossier du programme (/proc) n'est pas accessible en écriture\u00A0: "
                  u"les réglages et le journal sont rangés dans " +
                  config + u"."));
    window.Edit1->setText(QString::number(port));
    window.actActiver->trigger();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(window.HTTPServer1->Active());
    EXPECT_TRUE(SomethingListensOn(port));
  }
  const std::string settings = ReadFileBytes(core::ToUtf8(config + u"/velanox.ini"));
  EXPECT_NE(settings.find("port=" + std::to_string(port) + "\n"), std::string::npos) << settings;
  EXPECT_NE(
      ReadFileBytes(core::ToUtf8(config + u"/velanox.log")).find("]:Activation du serveur HTTP."),
      std::string::npos);

  // The next launch finds its settings there and says nothing more.
  errors.clear();
  TfPrincipale again(app::WithWritableSettings(installed, config));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(again.Edit1->text(), QString::number(port));
}

// ---- the program itself ----------------------------------------------------

// The real program copied into a folder of its own, run as a child process
// on the offscreen platform.
class ProgramFaultTest : public ::testing::Test {
 protected:
  ProgramFaultTest() {
    program = folder.File("velanox");
    fs::copy_file(VELANOX_PROGRAM, program);
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directory(folder.Path() / "www");
    WriteFileBytes(folder.File("www/index.html"), "accueil");
  }

  TempFolder folder;
  std::string program;
  test::ChildProgram child;
};

TEST_F(ProgramFaultTest, PortInUseAtLaunchLeavesTheProgramRunningAndStopped) {
  const PortHolder taken;
  ASSERT_NE(taken.Port(), 0);
  // No "php" key: the start's own settings write adds it, which shows that
  // the start was tried.
  const std::string settingsFile = folder.File("velanox.ini");
  WriteFileBytes(settingsFile, "[GENERAL]\nport=" + std::to_string(taken.Port()) +
                                   "\nactiverDemarrage=1\nmodeLog=0\n");
  ASSERT_TRUE(child.Start(program, folder.File("output.txt")));
  ASSERT_TRUE(WaitUntil([&] {
    return !child.Running() || ReadFileBytes(settingsFile).find("\nphp=") != std::string::npos;
  }));
  // The bind error is on screen; the program neither crashed nor serves,
  // and nothing was logged.
  EXPECT_TRUE(child.Running()) << ReadFileBytes(folder.File("output.txt"));
  EXPECT_FALSE(fs::exists(folder.File("velanox.log")));

  // The program still ends the usual way, the error box included.
  const int endStatus = child.EndWith(SIGTERM);
  ASSERT_NE(endStatus, -1) << "the program did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(endStatus)) << "ended by signal " << WTERMSIG(endStatus);
  EXPECT_FALSE(fs::exists(folder.File("velanox.log")));
}

}  // namespace
