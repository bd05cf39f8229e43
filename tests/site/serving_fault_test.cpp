// Faults met while serving the site: a missing site folder, an interpreter
// that cannot be started, clients that vanish or stop reading in the middle
// of a large answer, and stopping while connections and a script are busy.
// A real VxHTTPServer on 127.0.0.1 with the program's request handler and
// raw sockets as clients; nothing is stubbed but the activity log, which is
// collected in memory.
//
// Waits for a condition are bounded by a safety limit so that a fault fails
// the test instead of hanging it; no test measures time.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Text.h"
#include "http/CustomHTTPServer.h"
#include "net/SchedulerOfThreadPool.h"
#include "site/RequestHandler.h"
#include "site/SiteServer.h"
#include "support/FullSpool.h"
#include "support/Ports.h"
#include "support/ProcessProbe.h"
#include "support/RawClient.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;
using core::FromUtf8;
using test::RawClient;
using test::RawResponse;
using test::ReadFileBytes;
using test::TempFolder;
using test::WaitUntil;
using test::WriteFileBytes;

namespace {

// A generous bound on a stop that ends running scripts (which takes about
// the 2 s grace between SIGTERM and SIGKILL); past it the test ends the
// scripts itself and fails.
constexpr auto kScriptStopBound = std::chrono::seconds(20);
// A body far larger than the socket buffers of both ends together.
constexpr size_t kLargeFileSize = 16u << 20;  // bytes
// Receive buffer of the clients that stop reading, so that the server is
// soon left blocked in a send.
constexpr int kSmallReceiveBuffer = 16 << 10;  // bytes

// Entries of a /proc folder: the process's threads or open descriptors.
int CountEntries(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}
int ThreadCount() {
  return CountEntries("/proc/self/task");
}
int DescriptorCount() {
  return CountEntries("/proc/self/fd");
}

std::string Latin1(StringView text) {
  std::string bytes;
  for (char16_t c : text) bytes.push_back(static_cast<char>(c));
  return bytes;
}

std::string Get(const std::string& document) {
  return "GET " + document + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

class SiteFaultTest : public ::testing::Test {
 protected:
  SiteFaultTest() {
    // No test here may rely on SIGPIPE being ignored: the engine must not
    // raise it when a peer goes.
    std::signal(SIGPIPE, SIG_DFL);
    FServer.SetKeepAlive(true);
  }
  ~SiteFaultTest() override { FServer.SetActive(false); }

  fs::path Www() const { return FFolder.Path() / "www"; }
  void MakeWww() { fs::create_directory(Www()); }
  void WriteWwwFile(const std::string& name, const std::string& bytes) {
    WriteFileBytes((Www() / name).string(), bytes);
  }

  // Serves the temporary folder as the program's folder on a free port.
  // Serves with the interpreter FInterpreter names now; a second call
  // serves anew with the interpreter of that moment.
  uint16_t Start() {
    FServer.SetActive(false);
    site::HandlerHost host;
    host.writeLog = [this](const String& message, int level, int /*logMode*/) {
      const std::lock_guard<std::mutex> guard(FLogLock);
      FLog.emplace_back(message, level);
    };
    FHandler = std::make_unique<site::RequestHandler>(
        std::make_shared<const site::ServingSettings>(
            site::ServingSettings{.executableFolder = FromUtf8(FFolder.Path().string() + "/"),
                                  .interpreter = FInterpreter}),
        std::move(host));
    FServer.OnCommandGet = [this](VxContext* context, VxHTTPRequestInfo& request,
                                  VxHTTPResponseInfo& response) {
      FHandler->CommandGet(context, request, response);
    };
    FServer.OnBodyNotStored = [this](VxContext*, VxHTTPRequestInfo& request,
                                     VxHTTPResponseInfo& response, const std::exception& error) {
      FHandler->BodyNotStored(request, response, error);
    };
    FServer.Bindings().Clear();
    return test::ListenOnLoopback(FServer);
  }

  std::vector<std::pair<String, int>> Log() {
    const std::lock_guard<std::mutex> guard(FLogLock);
    return FLog;
  }

  // Waits until no connection is left open and no worker thread of the
  // server's pool is serving one: every connection gave its thread back.
  bool ConnectionThreadsEnded() {
    auto* pool = dynamic_cast<VxSchedulerOfThreadPool*>(FServer.Scheduler());
    return pool != nullptr && WaitUntil([&] {
             return FServer.OpenConnections() == 0 && pool->BusyWorkerCount() == 0;
           });
  }

  TempFolder FFolder;
  String FInterpreter;
  VxHTTPServer FServer;
  std::unique_ptr<site::RequestHandler> FHandler;
  std::mutex FLogLock;
  std::vector<std::pair<String, int>> FLog;  // guarded by FLogLock
};

// ---- site folder and interpreter -------------------------------------------

TEST_F(SiteFaultTest, MissingSiteFolderAnswersEveryDocumentWithThe404Page) {
  const uint16_t port = Start();
  for (const char* document : {"/", "/index.html", "/sub/", "/page.php", "/a%20b.txt"}) {
    SCOPED_TRACE(document);
    RawClient client(port);
    ASSERT_TRUE(client.Send(Get(document)));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.Status(), 404);
    // A whole answer: the connection stays for the next request.
    EXPECT_EQ(response.Header("Connection"), "keep-alive");
    EXPECT_NE(response.Body.find(Latin1(u"Erreur 404 : l'url sp\u00e9cifi\u00e9e \"")),
              std::string::npos)
        << response.Body;
  }
  const auto log = Log();
  int notFound = 0;
  for (const auto& [message, level] : log) {
    if (message.starts_with(u"Erreur 404 : ") && level == site::kLogLevelDetail) ++notFound;
  }
  EXPECT_EQ(notFound, 5);

  // The folder is looked for at every request: once it exists it is served.
  MakeWww();
  WriteWwwFile("index.html", "bonjour");
  RawClient client(port);
  ASSERT_TRUE(client.Send(Get("/")));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(response.Body, "bonjour");
}

// A full temporary folder while a body arrives: the 507 page, a log entry
// naming the folder and the request, and the connection closed (the rest
// of the body is not read); every other request is served as before.
TEST_F(SiteFaultTest, BodyWithoutRoomInTheTemporaryFolderGets507AndALogEntry) {
  MakeWww();
  WriteWwwFile("f.txt", "fichier");
  WriteWwwFile("page.php", "<?php echo 'jamais';");
  constexpr int64_t kMemoryLimit = 64;  // bytes kept before the file
  test::SpoolBodiesOnAFullDevice(FServer, kMemoryLimit);
  const uint16_t port = Start();
  const std::string body(1000, 'u');
  std::string chunks;
  for (size_t at = 0; at < body.size(); at += 100)
    chunks += "64\r\n" + body.substr(at, 100) + "\r\n";
  chunks += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string logged;  // the request as the entry names it
  };
  const Case cases[] = {
      {"to a file, by length",
       "POST /f.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + body, "(POST /f.txt)"},
      {"to a script, in chunks",
       "POST /page.php HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks,
       "(POST /page.php)"},
      {"with a method the site refuses",
       "PUT /nouveau.txt HTTP/1.1\r\nHost: h\r\n"
       "Content-Length: 1000\r\n\r\n" +
           body,
       "(PUT /nouveau.txt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const std::lock_guard<std::mutex> guard(FLogLock);
      FLog.clear();
    }
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 507 Stockage insuffisant");
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=ISO-8859-1");
    EXPECT_NE(response.Body.find("<title>VELANOX : Erreur 507</title>"), std::string::npos)
        << response.Body;
    EXPECT_NE(response.Body.find(Latin1(u"le dossier temporaire du serveur est plein")),
              std::string::npos)
        << response.Body;
    EXPECT_EQ(client.ReadUntilClosed(), "");
    const auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    const std::string entry = core::ToUtf8(log[0].first);
    EXPECT_EQ(log[0].second, site::kLogLevelDetail);
    EXPECT_EQ(entry.rfind("Erreur 507 : Le dossier temporaire \"", 0), 0u) << entry;
    EXPECT_NE(entry.find("\" est plein"), std::string::npos) << entry;
    EXPECT_EQ(entry.substr(entry.size() - std::string(c.logged).size()), c.logged) << entry;
  }

  // Bodies that fit in memory, and requests without one, are served.
  RawClient client(port);
  ASSERT_TRUE(client.Send("POST /f.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 64\r\n\r\n" +
                          body.substr(0, 64) + Get("/f.txt")));
  for (int i = 0; i < 2; ++i) {
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, "fichier");
  }
}

TEST_F(SiteFaultTest, InterpreterThatCannotStartGives502) {
  MakeWww();
  WriteWwwFile("page.php", "<?php echo 'jamais';");
  const std::string notExecutable = FFolder.File("php-not-executable");
  WriteFileBytes(notExecutable, "#!/bin/sh\necho jamais\n");
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* name;
    std::string interpreter;
  };
  const Case cases[] = {
      {"file without execute permission", notExecutable},
      {"a folder", FFolder.Path().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FInterpreter = FromUtf8(c.interpreter);
    const uint16_t port = Start();
    RawClient client(port);
    ASSERT_TRUE(client.Send(Get("/page.php")));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.Status(), 502);
    EXPECT_NE(response.Body.find("Erreur 502"), std::string::npos);
    EXPECT_EQ(response.Body.find("jamais"), std::string::npos);
    // The connection is kept: the next request on it is answered as usual.
    ASSERT_TRUE(client.Send(Get("/page.php")));
    EXPECT_EQ(client.ReadResponse().Status(), 502);
  }
  // Each answer logs why, at the event level.
  int reasons = 0;
  for (const auto& [message, level] : Log()) {
    if (core::ToUtf8(message).rfind("PHP introuvable : ", 0) == 0 && level == 0) ++reasons;
  }
  EXPECT_EQ(reasons, 4);
}

// ---- clients that go ------------------------------------------------------

TEST_F(SiteFaultTest, ClientResetInTheMiddleOfALargeAnswerEndsOnlyItsThread) {
  MakeWww();
  WriteWwwFile("big.bin", std::string(kLargeFileSize, 'v'));
  WriteWwwFile("small.txt", "petit");
  const uint16_t port = Start();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RawClient client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(Get("/big.bin")));
    ASSERT_EQ(client.Read(256u << 10).size(), 256u << 10);
    client.Reset();
    EXPECT_TRUE(ConnectionThreadsEnded());
  }

  // Serving goes on.
  RawClient client(port);
  ASSERT_TRUE(client.Send(Get("/small.txt")));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(response.Body, "petit");
}

TEST_F(SiteFaultTest, ClientThatStopsReadingHoldsItsThreadOnlyUntilItGoes) {
  MakeWww();
  WriteWwwFile("big.bin", std::string(kLargeFileSize, 'v'));
  WriteWwwFile("small.txt", "petit");
  const uint16_t port = Start();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RawClient stalled(port, test::Loopback::kIPv4, kSmallReceiveBuffer);
    ASSERT_TRUE(stalled.Connected());
    ASSERT_TRUE(stalled.Send(Get("/big.bin")));
    // The answer has started and fills the client's buffer, which nobody
    // reads: the server's send stalls.
    ASSERT_TRUE(WaitUntil([&] { return stalled.Pending() >= kSmallReceiveBuffer / 2; }));

    // Meanwhile other clients are served.
    {
      RawClient other(port);
      ASSERT_TRUE(other.Send(Get("/small.txt")));
      EXPECT_EQ(other.ReadResponse().Body, "petit");
    }

    // Closing with unread bytes resets the connection.
    stalled.Close();
    EXPECT_TRUE(ConnectionThreadsEnded()) << "the stalled connection's thread outlived its client";
  }
}

// ---- stopping while busy ---------------------------------------------------

TEST_F(SiteFaultTest, StopWaitsForARunningScriptWhileAHundredConnectionsAreBusyAndLeaksNothing) {
  const char* php = "/usr/bin/php";
  if (::access(php, X_OK) != 0) GTEST_SKIP() << "php-cli is not installed";
  constexpr int kIdle = 60;            // answered, kept alive, waiting
  constexpr int kMidRequest = 20;      // header block not finished
  constexpr int kStalledReaders = 19;  // large answer, never read
  // ... and one running the script: 100 connections.

  MakeWww();
  WriteWwwFile("index.html", "accueil");
  WriteWwwFile("big.bin", std::string(kLargeFileSize, 'v'));
  const std::string started = FFolder.File("script-started");
  const std::string release = FFolder.File("script-release");
  const std::string done = FFolder.File("script-done");
  WriteWwwFile("slow.php",
               "<?php\n"
               "file_put_contents('" +
                   started +
                   "', 'x');\n"
                   "while (!file_exists('" +
                   release +
                   "')) usleep(2000);\n"
                   "file_put_contents('" +
                   done +
                   "', 'x');\n"
                   "echo 'fini';\n");
  FInterpreter = FromUtf8(php);

  // One whole start, request and stop first, so that what is made once per
  // process (the network stack, the MIME table, a sanitizer's own thread)
  // is in the counts before.
  {
    RawClient warmUp(Start());
    ASSERT_TRUE(warmUp.Send(Get("/index.html")));
    ASSERT_EQ(warmUp.ReadResponse().Body, "accueil");
    FServer.SetActive(false);
  }
  const int threadsBefore = ThreadCount();
  const int descriptorsBefore = DescriptorCount();
  const uint16_t port = Start();

  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(idle.back()->Send(Get("/index.html")));
    ASSERT_EQ(idle.back()->ReadResponse().Body, "accueil");
  }
  std::vector<std::unique_ptr<RawClient>> midRequest;
  for (int i = 0; i < kMidRequest; ++i) {
    midRequest.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(midRequest.back()->Send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < kStalledReaders; ++i) {
    stalled.push_back(
        std::make_unique<RawClient>(port, test::Loopback::kIPv4, kSmallReceiveBuffer));
    ASSERT_TRUE(stalled.back()->Send(Get("/big.bin")));
  }
  for (const auto& reader : stalled) {
    ASSERT_TRUE(WaitUntil([&] { return reader->Pending() > 0; }));
  }
  RawClient scriptClient(port);
  ASSERT_TRUE(scriptClient.Send(Get("/slow.php")));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(started); })) << "the script never started";

  std::atomic<bool> stopped{false};
  std::promise<void> stopReturned;
  std::future<void> stopping = stopReturned.get_future();
  std::thread stopper([&] {
    FServer.SetActive(false);
    stopped = true;
    stopReturned.set_value();
  });

  // The stop closes every connection it can ...
  for (const auto& client : idle) EXPECT_EQ(client->ReadUntilClosed(), "");
  for (const auto& client : midRequest) EXPECT_TRUE(client->ReadUntilClosed().has_value());
  // ... but cannot return while the script runs.
  EXPECT_FALSE(stopped.load());
  WriteFileBytes(release, "x");
  const bool returned = stopping.wait_for(test::kSafetyLimit) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the stop did not return after the script ended";
  if (!returned) {
    // Unblock sends that a stuck stop may wait for, so that the test ends.
    for (const auto& reader : stalled) (void)reader->ReadUntilClosed();
  }
  stopper.join();
  EXPECT_TRUE(fs::exists(done)) << "the stop returned before the script had ended";
  for (const auto& reader : stalled) EXPECT_TRUE(reader->ReadUntilClosed().has_value());
  EXPECT_TRUE(scriptClient.ReadUntilClosed().has_value());

  idle.clear();
  midRequest.clear();
  stalled.clear();
  scriptClient.Close();
  // A joined thread leaves /proc/self/task a moment after its join returns;
  // one that was leaving when the count was taken may have gone since.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; })) << ThreadCount();
  EXPECT_EQ(DescriptorCount(), descriptorsBefore);
  // The interpreter was waited for: no child is left, not even a zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The server of the site ends every running script when it stops, with all
// the processes each one started, instead of waiting for them: also one
// that ignores SIGTERM. Scripts run again at the next start.
TEST_F(SiteFaultTest, StopEndsRunningScriptsWithEverythingTheyStarted) {
  const char* php = "/usr/bin/php";
  if (::access(php, X_OK) != 0) GTEST_SKIP() << "php-cli is not installed";
  MakeWww();
  const auto recordPids = [&](const std::string& name, const std::string& pids) {
    return "file_put_contents('" + FFolder.File(name + ".pids") + "', " + pids + ");\n";
  };
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"forever", "<?php " + recordPids("forever", "getmypid()") + "while (true) sleep(1);"},
      {"deaf", "<?php pcntl_signal(SIGTERM, SIG_IGN); " + recordPids("deaf", "getmypid()") +
                   "while (true) usleep(100000);"},
      {"family", "<?php $child = trim(shell_exec('sleep 300 >/dev/null 2>&1 & echo $!'));\n" +
                     recordPids("family", "getmypid() . ' ' . $child") + "while (true) sleep(1);"},
  };
  for (const Case& c : cases) WriteWwwFile(std::string(c.name) + ".php", c.script);
  WriteWwwFile("quick.php", "<?php echo 'fini';");

  site::SiteServer server;
  site::HandlerHost host;
  host.writeLog = [this](const String& message, int level, int /*logMode*/) {
    const std::lock_guard<std::mutex> guard(FLogLock);
    FLog.emplace_back(message, level);
  };
  host.scriptStop = &server.ScriptStop();
  site::ServingSettings settings{.executableFolder = FromUtf8(FFolder.Path().string() + "/"),
                                 .interpreter = FromUtf8(php)};
  settings.scriptTimeLimit = 0;  // only the stop ends them
  const auto handler = std::make_shared<const site::RequestHandler>(
      std::make_shared<const site::ServingSettings>(settings), std::move(host));
  server.OnCommandGet = [handler](VxContext* context, VxHTTPRequestInfo& request,
                                  VxHTTPResponseInfo& response) {
    handler->CommandGet(context, request, response);
  };
  VxSocketHandle* binding = server.Bindings().Add();
  binding->SetIP(u"127.0.0.1");
  binding->SetPort(0);
  server.SetActive(true);

  std::vector<std::unique_ptr<RawClient>> clients;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<RawClient>(server.Bindings()[0]->Port()));
    ASSERT_TRUE(clients.back()->Send(Get("/" + std::string(c.name) + ".php")));
  }
  std::vector<std::vector<pid_t>> started;
  for (const Case& c : cases) {
    const std::string file = FFolder.File(std::string(c.name) + ".pids");
    std::vector<pid_t> pids;
    ASSERT_TRUE(WaitUntil([&] {
      std::ifstream recorded(file);
      pids.clear();
      pid_t pid = 0;
      while (recorded >> pid) pids.push_back(pid);
      return pids.size() == (c.name == std::string("family") ? 2u : 1u);
    })) << c.name
        << " never started";
    // Each script leads a process group of its own.
    EXPECT_EQ(test::GroupOf(pids.front()), pids.front()) << c.name;
    started.push_back(pids);
  }

  std::promise<void> stopReturned;
  std::future<void> stopping = stopReturned.get_future();
  std::thread stopper([&] {
    server.SetActive(false);
    stopReturned.set_value();
  });
  const bool returned = stopping.wait_for(kScriptStopBound) == std::future_status::ready;
  if (!returned) {
    // Let the stop return, so that the test can report and end.
    for (const std::vector<pid_t>& pids : started) ::kill(-pids.front(), SIGKILL);
  }
  stopper.join();
  EXPECT_TRUE(returned) << "the stop waited for the running scripts";

  const std::vector<std::pair<String, int>> log = Log();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(test::GroupEnds(started[i].front()));
    for (const pid_t pid : started[i]) EXPECT_TRUE(test::ProcessEnds(pid)) << pid;
    const String entry = u"Script interrompu (arrêt du serveur) : " +
                         FromUtf8((Www() / (std::string(cases[i].name) + ".php")).string());
    EXPECT_NE(std::find(log.begin(), log.end(), std::make_pair(entry, site::kLogLevelDetail)),
              log.end());
    EXPECT_TRUE(clients[i]->ReadUntilClosed().has_value());
  }

  // Serving again, scripts run as usual.
  server.SetActive(true);
  RawClient client(server.Bindings()[0]->Port());
  ASSERT_TRUE(client.Send(Get("/quick.php")));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(response.Body, "fini");
}

}  // namespace
