// Faults of the program around the engine: a log file on a full device, a
// settings file that cannot be written, a port already in use at launch.
// The first two drive the real window (real switch, server, handler and log)
// in this process on the offscreen platform, with the error box caught; the
// last runs the real program from a copy of the executable, as a user would.
//
// Waits for a condition are bounded by a safety limit so that a fault fails
// the test instead of hanging it; no test measures time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "QtTestEnvironment.h"
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../site/TestClient.h"
#include "TempFolder.h"
#include "app/DigitsLineEdit.h"
#include "app/ErrorBox.h"
#include "app/MainWindow.h"
#include "http/CustomHTTPServer.h"

extern char** environ;

namespace fs = std::filesystem;
using test::Response;
using test::TestClient;

namespace {

// Safety limit of every wait for a condition.
constexpr auto kSafetyLimit = std::chrono::seconds(60);

// Polls `condition` until it holds; false when the safety limit passed first.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A TCP socket listening on 0.0.0.0 at a port of the system's choice, which
// it holds while it lives.
class PortHolder {
 public:
  PortHolder() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(FSocket, 1) == 0 &&
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      FPort = ntohs(address.sin_port);
    }
  }
  ~PortHolder() { ::close(FSocket); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  uint16_t Port() const { return FPort; }

 private:
  int FSocket = -1;
  uint16_t FPort = 0;
};

// A port nobody listens on right now.
uint16_t FreePort() {
  return PortHolder().Port();
}

bool SomethingListensOn(uint16_t port) {
  return TestClient(port).Connected();
}

std::string Get(const std::string& document) {
  return "GET " + document + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string Latin1(const QString& text) {
  return text.toLatin1().toStdString();
}

// The real window over a temporary program folder, its error boxes caught.
class WindowFaultTest : public ::testing::Test {
 protected:
  WindowFaultTest() {
    fs::create_directory(folder.Path() / "www");
    WriteFileBytes(folder.File("www/index.html"), "accueil");
    FPreviousBoxHandler = app::SetErrorBoxHandler(
        [this](QWidget*, const QString&, const QString& message) { errors.push_back(message); });
  }
  ~WindowFaultTest() override {
    FWindow.reset();
    app::SetErrorBoxHandler(FPreviousBoxHandler);
  }

  TfPrincipale& Window() {
    if (!FWindow) FWindow = std::make_unique<TfPrincipale>(paths);
    return *FWindow;
  }
  void Toggle() { Window().actActiver->trigger(); }

  TempFolder folder;
  app::ShellPaths paths = app::ShellPaths::ForExecutable(core::FromUtf8(folder.File("velanox")));
  std::vector<QString> errors;

 private:
  std::unique_ptr<TfPrincipale> FWindow;
  app::ErrorBoxHandler FPreviousBoxHandler;
};

TEST_F(WindowFaultTest, LogOnAFullDeviceAnswers500WhileServingGoesOn) {
  const std::string logFile = core::ToUtf8(paths.logFile);
  fs::create_symlink("/dev/full", logFile);
  const uint16_t port = FreePort();
  TfPrincipale& window = Window();
  window.Edit1->setText(QString::number(port));

  // The start happens; only its log line is lost, and the box says why.
  Toggle();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], QStringLiteral("Disque plein"));
  EXPECT_EQ(window.actActiver->text(), QStringLiteral("Désactiver"));
  EXPECT_TRUE(window.HTTPServer1->Active());

  // Every request fails at its first log entry: 500 with the message, and
  // the connection stays open for the next request.
  TestClient client(port);
  ASSERT_TRUE(client.Connected());
  for (int request = 0; request < 2; ++request) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(client.Send(Get("/index.html")));
    const Response response = client.ReadResponse();
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, Latin1(QStringLiteral("Disque plein")));
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=ISO-8859-1");
  }

  // Once the log can be written again, the same connection is served.
  fs::remove(logFile);
  ASSERT_TRUE(client.Send(Get("/index.html")));
  const Response response = client.ReadResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "accueil");
  EXPECT_NE(ReadFileBytes(logFile).find("]:Requete(GET,/index.html,)\r\n"), std::string::npos);

  Toggle();
  EXPECT_FALSE(window.HTTPServer1->Active());
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WindowFaultTest, SettingsFileThatCannotBeWrittenStartsNothing) {
  struct Case {
    const char* name;
    std::function<std::string(const TempFolder&)> makeSettingsFile;  // returns its path
  };
  const Case cases[] = {
      {"folder missing",
       [](const TempFolder& f) { return f.File("absent/velanox.ini"); }},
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
    app::ShellPaths casePaths = app::ShellPaths::ForExecutable(
        core::FromUtf8(caseFolder.File("velanox")));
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
  ~ProgramFaultTest() override {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }

  bool Launch() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = folder.File("output.txt");
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::string(*variable).rfind("QT_QPA_PLATFORM=", 0) != 0) environment.push_back(*variable);
    }
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), nullptr};
    const int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) child = -1;
    return failed == 0;
  }
  bool Running() {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) != child) return true;
    child = -1;
    endStatus = status;
    return false;
  }

  TempFolder folder;
  std::string program;
  pid_t child = -1;
  int endStatus = -1;
};

TEST_F(ProgramFaultTest, PortInUseAtLaunchLeavesTheProgramRunningAndStopped) {
  const PortHolder taken;
  ASSERT_NE(taken.Port(), 0);
  // No "php" key: the start's own settings write adds it, which shows that
  // the start was tried.
  const std::string settingsFile = folder.File("velanox.ini");
  WriteFileBytes(settingsFile, "[GENERAL]\nport=" + std::to_string(taken.Port()) +
                                   "\nactiverDemarrage=1\nmodeLog=0\n");
  ASSERT_TRUE(Launch());
  ASSERT_TRUE(WaitUntil([&] {
    return !Running() || ReadFileBytes(settingsFile).find("\nphp=") != std::string::npos;
  }));
  // The bind error is on screen; the program neither crashed nor serves,
  // and nothing was logged.
  EXPECT_TRUE(Running()) << ReadFileBytes(folder.File("output.txt"));
  EXPECT_FALSE(fs::exists(folder.File("velanox.log")));

  // The program still ends the usual way, the error box included.
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  EXPECT_TRUE(WaitUntil([&] { return !Running(); })) << "the program did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(endStatus)) << "ended by signal " << WTERMSIG(endStatus);
  EXPECT_FALSE(fs::exists(folder.File("velanox.log")));
}

}  // namespace
