// The whole program as a user runs it: the velanox executable copied into a
// folder of its own with its settings and site, started as a child process
// on the offscreen platform, asked for pages over real sockets, then ended
// by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProgram.h"
#include "support/LogMessages.h"
#include "support/Ports.h"
#include "support/ProcessProbe.h"
#include "support/RawClient.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;

namespace {

using test::FreePort;
using test::LogMessages;
using test::SomethingListensOn;
using test::TempFolder;
using test::WriteFileBytes;

test::RawResponse Get(uint16_t port, const std::string& target) {
  test::RawClient client(port);
  EXPECT_TRUE(client.Connected());
  EXPECT_TRUE(
      client.Send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  return client.ReadResponse();
}

// An installed copy of the program: the executable, its settings file and
// its site folder in a temporary folder.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = folder.File("velanox");
    fs::copy_file(VELANOX_PROGRAM, program);
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directories(folder.Path() / "www" / "sub");
    WriteFileBytes(folder.File("www/index.html"), "<h1>Bienvenue</h1>");
    WriteFileBytes(folder.File("www/sub/f.txt"), "f");
    WriteFileBytes(folder.File("www/hello.php"), "<?php echo \"ok\";");
    port = FreePort();
    WriteFileBytes(folder.File("velanox.ini"),
                   "[GENERAL]\nport=" + std::to_string(port) +
                       "\nactiverDemarrage=1\nmodeLog=0\nphp=" + "/usr/bin/php\n");
  }
  // Starts the program and waits until it serves; false when it ended first
  // or never listened.
  bool Launch() {
    const std::string output = folder.File("output.txt");
    if (!child.Start(program, output)) return false;
    const bool listening =
        test::WaitUntil([&] { return SomethingListensOn(port) || !child.Running(); });
    if (listening && !child.Running()) {
      ADD_FAILURE() << "the program ended at start: " << test::ReadFileBytes(output);
      return false;
    }
    return listening;
  }

  // Sends `signal` and waits for the end; the wait status, or -1 when the
  // program did not end.
  int EndWith(int signal) { return child.EndWith(signal); }

  std::string LogFile() const { return folder.File("velanox.log"); }

  TempFolder folder;
  std::string program;
  uint16_t port = 0;
  test::ChildProgram child;
};

TEST_F(ProgramTest, ServesItsSiteFolderAndEndsCleanlyOnASignal) {
  const int signals[] = {SIGTERM, SIGINT};
  for (const int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(LogFile());
    ASSERT_TRUE(Launch()) << test::ReadFileBytes(folder.File("output.txt"));
    // The program logs the start once its server listens: the requests'
    // entries come after it only when the test waits for it.
    ASSERT_TRUE(test::WaitUntil([&] { return !LogMessages(LogFile()).empty(); }));

    const test::RawResponse index = Get(port, "/");
    EXPECT_EQ(index.Status(), 200);
    EXPECT_EQ(index.Body, "<h1>Bienvenue</h1>");
    EXPECT_EQ(index.Header("Content-Type"), "text/html");

    const test::RawResponse listing = Get(port, "/sub/");
    EXPECT_EQ(listing.Status(), 200);
    EXPECT_NE(listing.Body.find("<a href=\"/sub/f.txt\">f.txt</a>"), std::string::npos)
        << listing.Body;

    const test::RawResponse missing = Get(port, "/absent.html");
    EXPECT_EQ(missing.Status(), 404);
    // The page names the document; the local path goes to the log only.
    EXPECT_NE(missing.Body.find("\"/absent.html\""), std::string::npos);
    EXPECT_EQ(missing.Body.find(folder.Path().string()), std::string::npos);

    const bool withPhp = access("/usr/bin/php", X_OK) == 0;
    if (withPhp) {
      const test::RawResponse script = Get(port, "/hello.php");
      EXPECT_EQ(script.Status(), 200);
      EXPECT_EQ(script.Body, "ok");
    }

    const int status = EndWith(signal);
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(SomethingListensOn(port));

    std::vector<std::string> expected = {"Activation du serveur HTTP.", "Requete(GET,/,)",
                                         "Requete(GET,/sub/,)", "Requete(GET,/absent.html,)",
                                         "Erreur 404 : " + folder.File("www/absent.html")};
    if (withPhp) {
      // The script's page is not copied into the log.
      expected.push_back("Requete(GET,/hello.php,)");
    }
    EXPECT_EQ(LogMessages(LogFile()), expected);
  }
}

TEST_F(ProgramTest, PhpCgiWorkersEndWithTheProgram) {
  if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
  WriteFileBytes(folder.File("velanox.ini"), "[GENERAL]\nport=" + std::to_string(port) +
                                                 "\nactiverDemarrage=1\nmodeLog=0\n"
                                                 "php=/usr/bin/php-cgi\n");
  ASSERT_TRUE(Launch()) << test::ReadFileBytes(folder.File("output.txt"));
  // The start is logged once the server listens (and the window has shown
  // where): the request's entry comes after it only when the test waits.
  ASSERT_TRUE(test::WaitUntil([&] { return !LogMessages(LogFile()).empty(); }));
  const test::RawResponse script = Get(port, "/hello.php");
  EXPECT_EQ(script.Status(), 200);
  EXPECT_EQ(script.Body, "ok");
  const std::vector<pid_t> workers = test::LiveChildrenRunning(child.Id(), "/usr/bin/php-cgi");
  EXPECT_GE(workers.size(), 2u);
  const int status = EndWith(SIGTERM);
  ASSERT_NE(status, -1) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Ended and collected by the program before it ended itself: no orphan
  // is left running (or waiting to be collected by someone else).
  for (const pid_t pid : workers) EXPECT_TRUE(test::ProcessCollected(pid)) << pid;
  EXPECT_EQ(LogMessages(LogFile()),
            (std::vector<std::string>{"Activation du serveur HTTP.", "Requete(GET,/hello.php,)"}));
}

TEST_F(ProgramTest, ConcurrentRequestsAreAllAnsweredAndLogged) {
  constexpr int kClients = 50;
  ASSERT_TRUE(Launch()) << test::ReadFileBytes(folder.File("output.txt"));
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const test::RawResponse response = Get(port, "/sub/f.txt?client=" + std::to_string(i));
      if (response.Status() == 200 && response.Body == "f") ++answered;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered.load(), kClients);
  const int status = EndWith(SIGTERM);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  int requestEntries = 0;
  for (const std::string& message : LogMessages(LogFile())) {
    if (message.rfind("Requete(GET,/sub/f.txt,client=", 0) == 0) ++requestEntries;
  }
  EXPECT_EQ(requestEntries, kClients);
}

// ---- without a display ------------------------------------------------------

// The program started with no display at all, as ./run.sh on a server.
class HeadlessProgramTest : public ProgramTest {
 protected:
  std::string Output() const { return test::ReadFileBytes(folder.File("output.txt")); }
  // Starts the program without a display and waits for its first line;
  // the port it names, or 0 when the program ended or never printed it.
  uint16_t LaunchHeadless() {
    const std::string prefix = "VELANOX sert http://localhost:";
    const std::string suffix = "/ (Ctrl+C pour arrêter)\n";
    if (!child.Start(program, folder.File("output.txt"), test::ChildProgram::WithoutDisplay())) {
      return 0;
    }
    if (!test::WaitUntil(
            [&] { return Output().find(suffix) != std::string::npos || !child.Running(); })) {
      return 0;
    }
    const std::string output = Output();
    const size_t start = output.find(prefix);
    const size_t end = output.find(suffix);
    if (start == std::string::npos || end == std::string::npos) return 0;
    return static_cast<uint16_t>(std::stoi(output.substr(start + prefix.size())));
  }
};

TEST_F(HeadlessProgramTest, ServesAtOncePrintsTheLogAndStopsOnCtrlC) {
  // The settings do not ask for a start at launch: without a display the
  // program serves anyway.
  WriteFileBytes(folder.File("velanox.ini"),
                 "[GENERAL]\nport=" + std::to_string(port) + "\nactiverDemarrage=0\n");
  ASSERT_EQ(LaunchHeadless(), port) << Output();
  EXPECT_EQ(Get(port, "/").Body, "<h1>Bienvenue</h1>");
  // The entries go to standard output as they go to the file.
  ASSERT_TRUE(test::WaitUntil([&] {
    return Output().find("]:Requete(GET,/,)\n") != std::string::npos;
  })) << Output();
  EXPECT_NE(Output().find("]:Activation du serveur HTTP.\n"), std::string::npos);
  EXPECT_EQ(LogMessages(LogFile()),
            (std::vector<std::string>{"Activation du serveur HTTP.", "Requete(GET,/,)"}));

  const int status = EndWith(SIGINT);
  ASSERT_NE(status, -1) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Output();
  EXPECT_FALSE(SomethingListensOn(port));
  // Nothing was written back: the settings were only read.
  EXPECT_EQ(test::ReadFileBytes(folder.File("velanox.ini")),
            "[GENERAL]\nport=" + std::to_string(port) + "\nactiverDemarrage=0\n");
}

TEST_F(HeadlessProgramTest, CommandLineChoosesPortAndFolderForThisRunOnly) {
  const std::string settings = "[GENERAL]\nport=" + std::to_string(port) + "\n";
  WriteFileBytes(folder.File("velanox.ini"), settings);
  TempFolder site;
  WriteFileBytes(site.File("index.html"), "ailleurs");
  const uint16_t other = FreePort();
  ASSERT_TRUE(child.Start(program, folder.File("output.txt"),
                          test::ChildProgram::WithoutDisplay({"--port", std::to_string(other),
                                                              "--dossier", site.Path().string()})));
  ASSERT_TRUE(test::WaitUntil([&] { return SomethingListensOn(other) || !child.Running(); }))
      << Output();
  EXPECT_EQ(Get(other, "/").Body, "ailleurs");
  EXPECT_FALSE(SomethingListensOn(port));
  EXPECT_EQ(EndWith(SIGINT), 0) << Output();
  EXPECT_EQ(test::ReadFileBytes(folder.File("velanox.ini")), settings);
}

TEST_F(HeadlessProgramTest, AWrongOptionEndsWithTheUsage) {
  ASSERT_TRUE(child.Start(program, folder.File("output.txt"),
                          test::ChildProgram::WithoutDisplay({"--verbose"})));
  ASSERT_TRUE(test::WaitUntil([&] { return !child.Running(); }));
  EXPECT_TRUE(WIFEXITED(child.EndStatus()) && WEXITSTATUS(child.EndStatus()) == 2);
  EXPECT_NE(Output().find("Option inconnue : --verbose\nUsage : velanox [--port N]"),
            std::string::npos)
      << Output();
  EXPECT_FALSE(SomethingListensOn(port));
}

TEST_F(HeadlessProgramTest, PortZeroServesIPv4AndIPv6OnTheOnePortChosen) {
  WriteFileBytes(folder.File("velanox.ini"), "[GENERAL]\nport=0\n");
  const uint16_t chosen = LaunchHeadless();
  ASSERT_NE(chosen, 0) << Output();
  EXPECT_TRUE(test::RawClient(chosen, test::Loopback::kIPv4).Connected());
  EXPECT_TRUE(test::RawClient(chosen, test::Loopback::kIPv6).Connected());
  const int status = EndWith(SIGTERM);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(HeadlessProgramTest, NoSettingsFileServesOn8090) {
  fs::remove(folder.File("velanox.ini"));
  if (!test::PortIsFree(8090)) GTEST_SKIP() << "port 8090 is in use";
  ASSERT_EQ(LaunchHeadless(), 8090) << Output();
  EXPECT_EQ(Get(8090, "/sub/f.txt").Body, "f");
  const int status = EndWith(SIGINT);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(folder.File("velanox.ini")));
}

TEST_F(HeadlessProgramTest, APortThatCannotBeTakenEndsWithTheReason) {
  const test::PortHolder taken;
  ASSERT_TRUE(taken.Valid());
  WriteFileBytes(folder.File("velanox.ini"),
                 "[GENERAL]\nport=" + std::to_string(taken.Port()) + "\n");
  EXPECT_EQ(LaunchHeadless(), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return !child.Running(); }));
  EXPECT_TRUE(WIFEXITED(child.EndStatus()) && WEXITSTATUS(child.EndStatus()) == 1)
      << child.EndStatus();
  EXPECT_NE(Output().find(std::to_string(taken.Port())), std::string::npos) << Output();
}

// A log file on a full device, as when the disk fills up while serving:
// every request is still answered, the failure is said once on standard
// output, and the log goes on once it can be written again.
TEST_F(HeadlessProgramTest, ALogThatCannotBeWrittenIsSaidOnceAndServingGoesOn) {
  WriteFileBytes(folder.File("velanox.ini"), "[GENERAL]\nport=" + std::to_string(port) + "\n");
  fs::create_symlink("/dev/full", LogFile());
  ASSERT_EQ(LaunchHeadless(), port) << Output();
  for (int request = 0; request < 2; ++request) {
    SCOPED_TRACE(request);
    const test::RawResponse response = Get(port, "/");
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, "<h1>Bienvenue</h1>");
  }
  const std::string notice =
      "Impossible d'écrire dans le journal " + LogFile() + " (Disque plein). Le service continue";
  const std::string output = Output();
  const size_t said = output.find(notice);
  EXPECT_NE(said, std::string::npos) << output;
  EXPECT_EQ(output.find(notice, said + 1), std::string::npos) << output;

  fs::remove(LogFile());
  EXPECT_EQ(Get(port, "/sub/f.txt").Body, "f");
  ASSERT_TRUE(test::WaitUntil([&] {
    return Output().find("]:Requete(GET,/sub/f.txt,)\n") != std::string::npos;
  })) << Output();
  EXPECT_NE(Output().find("]:Journal repris : 3 entrées perdues (Disque plein).\n"),
            std::string::npos)
      << Output();
  EXPECT_EQ(LogMessages(LogFile()),
            (std::vector<std::string>{"Journal repris : 3 entrées perdues (Disque plein).",
                                      "Requete(GET,/sub/f.txt,)"}));
  const int status = EndWith(SIGINT);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Output();
}

// Standard output piped to a reader that stops reading and goes away
// (velanox | head -1): the program goes on serving, then ends as usual.
TEST_F(HeadlessProgramTest, AReaderOfTheOutputThatGoesAwayDoesNotStopServing) {
  WriteFileBytes(folder.File("velanox.ini"), "[GENERAL]\nport=" + std::to_string(port) + "\n");
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  test::ChildProgram::Launch launch = test::ChildProgram::WithoutDisplay();
  launch.standardOutput = pipeEnds[1];
  const bool started = child.Start(program, folder.File("output.txt"), launch);
  close(pipeEnds[1]);
  if (!started) close(pipeEnds[0]);
  ASSERT_TRUE(started);
  // Read up to the banner, which comes once the server listens; the end of
  // the pipe, if the program ended first.
  std::string read;
  char byte = 0;
  while (read.find("(Ctrl+C pour arrêter)\n") == std::string::npos &&
         ::read(pipeEnds[0], &byte, 1) == 1) {
    read += byte;
  }
  close(pipeEnds[0]);
  ASSERT_NE(read.find("VELANOX sert http://localhost:" + std::to_string(port) + "/"),
            std::string::npos)
      << read << Output();

  // Each request's log entry goes to the closed pipe.
  for (int request = 0; request < 3; ++request) {
    SCOPED_TRACE(request);
    EXPECT_EQ(Get(port, "/sub/f.txt").Body, "f");
  }
  EXPECT_TRUE(child.Running()) << child.EndStatus();
  const int status = EndWith(SIGINT);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Output();
  EXPECT_EQ(LogMessages(LogFile()),
            (std::vector<std::string>{"Activation du serveur HTTP.", "Requete(GET,/sub/f.txt,)",
                                      "Requete(GET,/sub/f.txt,)", "Requete(GET,/sub/f.txt,)"}));
}

// --help and --version answer and end; a site folder that is not there
// ends the launch with the window's message, with a display or without.
TEST_F(HeadlessProgramTest, HelpVersionAndAMissingSiteFolderEndAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool withDisplay;
    int exitCode;
    std::string said;
  };
  const Case cases[] = {
      {"help", {"--help"}, false, 0, "Usage : velanox [--port N] [--dossier DOSSIER]"},
      {"help, its options", {"--help"}, false, 0, "  --version           afficher la version\n"},
      {"help with a display", {"--help"}, true, 0, "Usage : velanox"},
      {"version", {"--version"}, false, 0, "VELANOX 0.1\n"},
      {"missing folder",
       {"--dossier", "/nonexistent"},
       false,
       1,
       "Le dossier du site « /nonexistent » n'existe pas.\n"},
      {"missing folder with a display",
       {"--dossier", "/nonexistent", "--demarrer"},
       true,
       1,
       "Le dossier du site « /nonexistent » n'existe pas.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ChildProgram::Launch launch = test::ChildProgram::WithoutDisplay(c.arguments);
    if (c.withDisplay) launch = test::ChildProgram::Launch{.arguments = c.arguments};
    test::ChildProgram run;
    ASSERT_TRUE(run.Start(program, folder.File("output.txt"), launch));
    ASSERT_TRUE(test::WaitUntil([&] { return !run.Running(); })) << Output();
    EXPECT_TRUE(WIFEXITED(run.EndStatus()) && WEXITSTATUS(run.EndStatus()) == c.exitCode)
        << run.EndStatus() << Output();
    EXPECT_NE(Output().find(c.said), std::string::npos) << Output();
    EXPECT_FALSE(SomethingListensOn(port));
  }
}

// The settings file of the folder asks for a site folder that is gone.
TEST_F(HeadlessProgramTest, ASettingsFileNamingNoFolderEndsWithTheReason) {
  WriteFileBytes(folder.File("velanox.ini"),
                 "[GENERAL]\nport=" + std::to_string(port) + "\ndossier=/nonexistent/site\n");
  EXPECT_EQ(LaunchHeadless(), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return !child.Running(); }));
  EXPECT_TRUE(WIFEXITED(child.EndStatus()) && WEXITSTATUS(child.EndStatus()) == 1)
      << child.EndStatus();
  EXPECT_NE(Output().find("Le dossier du site « /nonexistent/site » n'existe pas."),
            std::string::npos)
      << Output();
}

// Installed as a package installs it: prefix/bin/velanox with its data in
// prefix/share/velanox. Run as root its folder could be written; it keeps
// its log in the configuration folder all the same, and says nothing of it.
TEST_F(HeadlessProgramTest, AnInstalledCopyNeverWritesBesideItsExecutable) {
  const TempFolder prefix;
  fs::create_directories(prefix.Path() / "bin");
  fs::create_directories(prefix.Path() / "share/velanox/www");
  WriteFileBytes(prefix.File("share/velanox/www/index.html"), "installé");
  const std::string installed = prefix.File("bin/velanox");
  fs::copy_file(VELANOX_PROGRAM, installed);
  fs::permissions(installed, fs::perms::owner_all);
  test::ChildProgram::Launch launch =
      test::ChildProgram::WithoutDisplay({"--port", std::to_string(port)});
  launch.added.push_back("XDG_CONFIG_HOME=" + prefix.File("conf"));
  ASSERT_TRUE(child.Start(installed, folder.File("output.txt"), launch));
  ASSERT_TRUE(test::WaitUntil([&] { return SomethingListensOn(port) || !child.Running(); }))
      << Output();
  EXPECT_EQ(Get(port, "/").Body, "installé");
  EXPECT_EQ(EndWith(SIGINT), 0) << Output();
  EXPECT_EQ(LogMessages(prefix.File("conf/velanox/velanox.log")),
            (std::vector<std::string>{"Activation du serveur HTTP.", "Requete(GET,/,)"}));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(prefix.Path() / "bin")) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"velanox"});
  EXPECT_EQ(Output().find("accessible en écriture"), std::string::npos) << Output();
}

}  // namespace
