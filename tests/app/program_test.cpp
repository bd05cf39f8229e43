// The whole program as a user runs it: the velanox executable copied into a
// folder of its own with its settings and site, started as a child process
// on the offscreen platform, asked for pages over real sockets, then ended
// by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../http/RawHttpClient.h"
#include "TempFolder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Safety limits, so that a broken program fails the test instead of hanging
// it. Nothing here measures speed.
constexpr int kStartAttempts = 400;  // tries to connect while the program starts
constexpr auto kStartPause = std::chrono::milliseconds(50);
constexpr int kEndAttempts = 600;  // looks for the program's end after the signal
constexpr auto kEndPause = std::chrono::milliseconds(50);

uint16_t FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

bool SomethingListensOn(uint16_t port) {
  test::RawHttpClient client(port);
  return client.Connected();
}

test::RawResponse Get(uint16_t port, const std::string& target) {
  test::RawHttpClient client(port);
  EXPECT_TRUE(client.Connected());
  client.Send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  return client.ReadResponse();
}

// The log's messages without their time stamps.
std::vector<std::string> LogMessages(const std::string& logFile) {
  std::vector<std::string> messages;
  const std::string text = ReadFileBytes(logFile);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end - start);
    if (line.size() > 2 && line[0] == '[') {
      messages.push_back(line.substr(line.find("]:") + 2));
    } else if (!messages.empty()) {
      messages.back() += "\n" + line;  // a line of a multi-line entry
    }
    start = end == std::string::npos ? text.size() : end + 2;
  }
  return messages;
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
  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }

  // Starts the program and waits until it serves; false when it ended first
  // or never listened.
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
      if (std::string(*variable).rfind("QT_QPA_PLATFORM=", 0) != 0)
        environment.push_back(*variable);
    }
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), nullptr};
    const int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      child = -1;
      return false;
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
      if (SomethingListensOn(port)) return true;
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        ADD_FAILURE() << "the program ended at start: " << ReadFileBytes(output);
        return false;
      }
      std::this_thread::sleep_for(kStartPause);
    }
    return false;
  }

  // Sends `signal` and waits for the end; the wait status, or -1 when the
  // program did not end.
  int EndWith(int signal) {
    kill(child, signal);
    for (int attempt = 0; attempt < kEndAttempts; ++attempt) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        return status;
      }
      std::this_thread::sleep_for(kEndPause);
    }
    return -1;
  }

  std::string LogFile() const { return folder.File("velanox.log"); }

  TempFolder folder;
  std::string program;
  uint16_t port = 0;
  pid_t child = -1;
};

TEST_F(ProgramTest, ServesItsSiteFolderAndEndsCleanlyOnASignal) {
  const int signals[] = {SIGTERM, SIGINT};
  for (const int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(LogFile());
    ASSERT_TRUE(Launch()) << ReadFileBytes(folder.File("output.txt"));

    const test::RawResponse index = Get(port, "/");
    EXPECT_EQ(index.Status(), 200);
    EXPECT_EQ(index.Body, "<h1>Bienvenue</h1>");
    EXPECT_EQ(index.Header("Content-Type"), "text/html");

    const test::RawResponse listing = Get(port, "/sub/");
    EXPECT_EQ(listing.Status(), 200);
    EXPECT_NE(listing.Body.find(":" + std::to_string(port) + "//sub//f.txt\">f.txt</a>"),
              std::string::npos)
        << listing.Body;

    const test::RawResponse missing = Get(port, "/absent.html");
    EXPECT_EQ(missing.Status(), 404);
    EXPECT_NE(missing.Body.find(folder.File("www/absent.html")), std::string::npos);

    const bool withPhp = access("/usr/bin/php", X_OK) == 0;
    if (withPhp) {
      const test::RawResponse script = Get(port, "/hello.php");
      EXPECT_EQ(script.Status(), 200);
      EXPECT_EQ(script.Body, "ok\r\n");
    }

    const int status = EndWith(signal);
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(SomethingListensOn(port));

    std::vector<std::string> expected = {"Activation du serveur HTTP.", "Requete(GET,/,)",
                                         "Requete(GET,/sub/,)", "Requete(GET,/absent.html,)",
                                         "Erreur 404"};
    if (withPhp) {
      expected.push_back("Requete(GET,/hello.php,)");
      expected.push_back("ok\n");  // the script's output: "ok" CR LF, then the entry's CR LF
    }
    EXPECT_EQ(LogMessages(LogFile()), expected);
  }
}

// The processes running php-cgi whose parent is `parent`.
std::vector<pid_t> PhpCgiChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  const fs::path phpCgi = fs::canonical("/usr/bin/php-cgi");
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFileBytes(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After ") " come the state and the parent's id.
    if (std::atoi(stat.c_str() + close + 4) != parent) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == phpCgi) children.push_back(std::stoi(name));
  }
  return children;
}

TEST_F(ProgramTest, PhpCgiWorkersEndWithTheProgram) {
  if (access("/usr/bin/php-cgi", X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
  WriteFileBytes(folder.File("velanox.ini"), "[GENERAL]\nport=" + std::to_string(port) +
                                                 "\nactiverDemarrage=1\nmodeLog=0\n"
                                                 "php=/usr/bin/php-cgi\n");
  ASSERT_TRUE(Launch()) << ReadFileBytes(folder.File("output.txt"));
  const test::RawResponse script = Get(port, "/hello.php");
  EXPECT_EQ(script.Status(), 200);
  EXPECT_EQ(script.Body, "ok");
  const std::vector<pid_t> workers = PhpCgiChildrenOf(child);
  EXPECT_GE(workers.size(), 2u);
  const int status = EndWith(SIGTERM);
  ASSERT_NE(status, -1) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Ended and collected by the program before it ended itself: no orphan
  // is left running (or waiting to be collected by someone else).
  for (const pid_t pid : workers) EXPECT_TRUE(kill(pid, 0) == -1 && errno == ESRCH) << pid;
  EXPECT_EQ(LogMessages(LogFile()),
            (std::vector<std::string>{"Activation du serveur HTTP.", "Requete(GET,/hello.php,)"}));
}

TEST_F(ProgramTest, ConcurrentRequestsAreAllAnsweredAndLogged) {
  constexpr int kClients = 50;
  ASSERT_TRUE(Launch()) << ReadFileBytes(folder.File("output.txt"));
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

}  // namespace
