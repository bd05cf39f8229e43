#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "site/FastCgiPool.h"
#include "site/FastCgiProtocol.h"
#include "site/StopSignal.h"
#include "support/ProcessProbe.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPhpCgi = "/usr/bin/php-cgi";

// How many lines the file holds ("" when it does not exist: 0).
size_t LineCount(const std::string& path) {
  const std::string text = test::ReadFileBytes(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A program that notes each start in `starts` and then becomes php-cgi.
std::string CountingPhpCgi(const test::TempFolder& folder, const std::string& starts) {
  const std::string path = folder.File("counting-php-cgi");
  test::WriteFileBytes(
      path, "#!/bin/sh\necho $$ >> '" + starts + "'\nexec " + std::string(kPhpCgi) + " \"$@\"\n");
  ::chmod(path.c_str(), 0700);
  return path;
}
ino_t SocketIdentity(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// Runs the script `file` as a GET on the leased worker, keeping the
// connection, and gives what it wrote to its standard output (the CGI
// header included); nullopt when the exchange fails.
std::optional<std::string> RunScript(site::FastCgiPool::Lease& lease, const std::string& file) {
  namespace fcgi = site::fastcgi;
  const int fd = lease.Connection();
  if (fd < 0) return std::nullopt;
  VxBytes params;
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"SCRIPT_FILENAME", file},
                                    {"SCRIPT_NAME", "/" + fs::path(file).filename().string()},
                                    {"REQUEST_METHOD", "GET"},
                                    {"REDIRECT_STATUS", "200"}}) {
    fcgi::AppendNameValue(params, name, value);
  }
  VxBytes request;
  fcgi::AppendBeginRequest(request, 1, /*keepConnection=*/true);
  fcgi::AppendRecords(request, fcgi::RecordType::kParams, 1, params.data(), params.size());
  fcgi::AppendRecords(request, fcgi::RecordType::kParams, 1, nullptr, 0);
  fcgi::AppendRecords(request, fcgi::RecordType::kStdin, 1, nullptr, 0);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  fcgi::RecordReader reader;
  std::string output;
  uint8_t chunk[4096];
  for (;;) {
    while (const std::optional<fcgi::RecordView> record = reader.Next()) {
      if (record->type == fcgi::RecordType::kStdout) {
        output.append(reinterpret_cast<const char*>(record->content), record->length);
      } else if (record->type == fcgi::RecordType::kEndRequest) {
        return output;
      }
    }
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0 || reader.Failed()) return std::nullopt;
    reader.Feed(chunk, static_cast<size_t>(got));
  }
}

class FastCgiPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kPhpCgi, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
  }
  site::FastCgiPoolOptions Options(size_t start, size_t max) {
    site::FastCgiPoolOptions options;
    options.command = {kPhpCgi};
    options.startWorkers = start;
    options.maxWorkers = max;
    options.endGrace = std::chrono::milliseconds(2000);
    return options;
  }
};

TEST_F(FastCgiPoolTest, WorkersListenOnPrivateSocketsAndEndAtStop) {
  site::FastCgiPool pool(Options(2, 4));
  String problem;
  ASSERT_TRUE(pool.Start(problem)) << core::ToUtf8(problem);
  const std::vector<pid_t> workers = pool.WorkerIds();
  ASSERT_EQ(workers.size(), 2u);

  const fs::path folder = pool.Folder();
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, ::getuid());
  EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
  int sockets = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode)) << entry.path();
    EXPECT_EQ(status.st_mode & 0077, 0u) << entry.path();
    ++sockets;
  }
  EXPECT_EQ(sockets, 2);

  for (const pid_t pid : workers) {
    SCOPED_TRACE(pid);
    // (Its command line and environment are checked from a script: php-cgi
    // moves them around while it starts.)
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), fs::canonical(kPhpCgi));
    // Descriptor 0 is the listening socket; the worker runs in a group of its own.
    EXPECT_EQ(
        fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0").string().rfind("socket:", 0),
        0u);
    EXPECT_EQ(::getpgid(pid), pid);
  }

  pool.Stop();
  // Ended and collected when Stop returns.
  for (const pid_t pid : workers) EXPECT_TRUE(test::ProcessCollected(pid)) << pid;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(pool.WorkerIds().empty());
  EXPECT_EQ(pool.Acquire(), nullptr);
}

TEST_F(FastCgiPoolTest, GrowsWhileAllAreBusyUpToItsMaximum) {
  site::FastCgiPool pool(Options(1, 2));
  String problem;
  ASSERT_TRUE(pool.Start(problem));
  auto first = pool.Acquire();
  auto second = pool.Acquire();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->ProcessId(), second->ProcessId());
  EXPECT_EQ(pool.WorkerIds().size(), 2u);

  // At the maximum a third request waits for a worker to come free.
  std::future<pid_t> third = std::async(std::launch::async, [&pool] {
    auto lease = pool.Acquire();
    const pid_t pid = lease ? lease->ProcessId() : -1;
    if (lease) lease->Succeeded(true);
    return pid;
  });
  const pid_t firstPid = first->ProcessId();
  first->Succeeded(true);
  first.reset();
  EXPECT_EQ(third.get(), firstPid);
  EXPECT_EQ(pool.WorkerIds().size(), 2u);
  second->Succeeded(true);
}

TEST_F(FastCgiPoolTest, AWorkerIsRetiredAfterItsShareOfRequests) {
  site::FastCgiPoolOptions options = Options(1, 1);
  options.requestsPerWorker = 3;
  site::FastCgiPool pool(options);
  String problem;
  ASSERT_TRUE(pool.Start(problem));
  const pid_t original = pool.WorkerIds().at(0);
  for (int request = 0; request < 3; ++request) {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->ProcessId(), original);
    lease->Succeeded(true);
  }
  EXPECT_TRUE(test::ProcessEnds(original));
  // Its replacement serves the next request.
  auto lease = pool.Acquire();
  ASSERT_TRUE(lease);
  EXPECT_NE(lease->ProcessId(), original);
  EXPECT_EQ(pool.WorkerIds(), std::vector<pid_t>{lease->ProcessId()});
  lease->Succeeded(true);
}

// Between two requests a worker whose resident memory went past the
// ceiling is retired (and a new one started); one below it serves on.
TEST_F(FastCgiPoolTest, AWorkerPastTheMemoryCeilingIsReplaced) {
  test::TempFolder scripts;
  const std::string small = scripts.File("small.php");
  const std::string big = scripts.File("big.php");
  test::WriteFileBytes(small, "<?php echo getmypid();");
  // Kept in a static until the request ends, then in PHP's own free lists:
  // the pages stay the worker's.
  test::WriteFileBytes(big,
                       "<?php ini_set('memory_limit', '-1'); static $keep = [];\n"
                       "for ($i = 0; $i < 1000000; ++$i) $keep[] = str_repeat('x', 40) . $i;\n"
                       "echo getmypid();");
  site::FastCgiPoolOptions options = Options(1, 1);
  options.memoryCeiling = size_t{40} << 20;  // a fresh php-cgi holds some 20 MiB
  site::FastCgiPool pool(options);
  String problem;
  ASSERT_TRUE(pool.Start(problem));
  const pid_t original = pool.WorkerIds().at(0);
  for (int request = 0; request < 3; ++request) {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease);
    ASSERT_EQ(lease->ProcessId(), original);
    ASSERT_TRUE(RunScript(*lease, small));
    lease->Succeeded(true);
  }
  {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease);
    ASSERT_EQ(lease->ProcessId(), original);
    const std::optional<std::string> output = RunScript(*lease, big);
    ASSERT_TRUE(output);
    EXPECT_NE(output->find(std::to_string(original)), std::string::npos) << *output;
    lease->Succeeded(true);
  }
  EXPECT_TRUE(test::ProcessEnds(original));
  auto lease = pool.Acquire();
  ASSERT_TRUE(lease);
  EXPECT_NE(lease->ProcessId(), original);
  const std::optional<std::string> output = RunScript(*lease, small);
  ASSERT_TRUE(output);
  EXPECT_NE(output->find(std::to_string(lease->ProcessId())), std::string::npos) << *output;
  lease->Succeeded(true);
}

TEST_F(FastCgiPoolTest, DeadAndFailedWorkersAreReplaced) {
  site::FastCgiPool pool(Options(2, 2));
  String problem;
  ASSERT_TRUE(pool.Start(problem));
  const std::vector<pid_t> workers = pool.WorkerIds();
  ASSERT_EQ(workers.size(), 2u);

  // Dead while idle: found at the next acquisition, never handed out.
  ASSERT_EQ(::kill(workers[0], SIGKILL), 0);
  ASSERT_TRUE(test::ProcessEnds(workers[0]));
  {
    auto a = pool.Acquire();
    auto b = pool.Acquire();
    ASSERT_TRUE(a && b);
    for (const pid_t pid : {a->ProcessId(), b->ProcessId()}) {
      EXPECT_NE(pid, workers[0]);
      EXPECT_NE(test::GroupOf(pid), -1) << "a worker handed out has ended";
    }
    a->Succeeded(true);
    b->Succeeded(true);
  }

  // A request that did not end properly (no Succeeded): its worker is killed.
  pid_t failed;
  {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease);
    failed = lease->ProcessId();
  }
  EXPECT_TRUE(test::ProcessEnds(failed));
  // Two workers again, the failed one not among them.
  auto a = pool.Acquire();
  auto b = pool.Acquire();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->ProcessId(), failed);
  EXPECT_NE(b->ProcessId(), failed);
  EXPECT_EQ(pool.WorkerIds().size(), 2u);
  a->Succeeded(true);
  b->Succeeded(true);
}

TEST_F(FastCgiPoolTest, AWorkerThatRefusesConnectionsIsReplaced) {
  site::FastCgiPool pool(Options(1, 1));
  String problem;
  ASSERT_TRUE(pool.Start(problem));
  pid_t refusing;
  {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease);
    refusing = lease->ProcessId();
    for (const fs::directory_entry& entry : fs::directory_iterator(pool.Folder())) {
      fs::remove(entry.path());
    }
    EXPECT_EQ(lease->Connection(), -1);
  }
  EXPECT_TRUE(test::ProcessEnds(refusing));
  auto lease = pool.Acquire();
  ASSERT_TRUE(lease);
  EXPECT_NE(lease->ProcessId(), refusing);
  EXPECT_GE(lease->Connection(), 0);
  lease->Succeeded(true);
}

TEST_F(FastCgiPoolTest, KillEndsABusyWorkerAtOnce) {
  site::FastCgiPool pool(Options(1, 1));
  String problem;
  ASSERT_TRUE(pool.Start(problem));
  auto lease = pool.Acquire();
  ASSERT_TRUE(lease);
  const pid_t pid = lease->ProcessId();
  lease->Kill();
  EXPECT_TRUE(test::ProcessEnds(pid));
  lease.reset();
  auto next = pool.Acquire();
  ASSERT_TRUE(next);
  EXPECT_NE(next->ProcessId(), pid);
  next->Succeeded(true);
}

TEST_F(FastCgiPoolTest, ConnectionsAreKeptUntilARequestSpendsThem) {
  site::FastCgiPool pool(Options(1, 1));
  String problem;
  ASSERT_TRUE(pool.Start(problem));
  ino_t first;
  {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease);
    ASSERT_GE(lease->Connection(), 0);
    first = SocketIdentity(lease->Connection());
    lease->Succeeded(/*connectionReusable=*/true);
  }
  {
    auto lease = pool.Acquire();
    EXPECT_EQ(SocketIdentity(lease->Connection()), first);
    lease->Succeeded(/*connectionReusable=*/false);
  }
  auto lease = pool.Acquire();
  EXPECT_NE(SocketIdentity(lease->Connection()), first);
  lease->Succeeded(true);
}

TEST_F(FastCgiPoolTest, StopEndsBusyWorkersToo) {
  site::FastCgiPool pool(Options(2, 2));
  String problem;
  ASSERT_TRUE(pool.Start(problem));
  auto lease = pool.Acquire();
  ASSERT_TRUE(lease);
  const pid_t busy = lease->ProcessId();
  ASSERT_GE(lease->Connection(), 0);
  pool.Stop();
  EXPECT_TRUE(test::ProcessCollected(busy));
  lease.reset();  // giving it back after the stop is harmless
  EXPECT_EQ(pool.Acquire(), nullptr);
}

TEST_F(FastCgiPoolTest, AProgramThatCannotStartIsReported) {
  site::FastCgiPoolOptions options = Options(2, 2);
  options.command = {"/nonexistent/php-cgi"};
  site::FastCgiPool pool(options);
  String problem;
  EXPECT_FALSE(pool.Start(problem));
  EXPECT_FALSE(problem.empty());
  EXPECT_EQ(pool.Acquire(), nullptr);
  const std::string folder = pool.Folder();
  pool.Stop();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(FastCgiPoolTest, APoolWhoseWorkersEndAtOnceGivesUp) {
  site::FastCgiPoolOptions options = Options(2, 4);
  options.command = {"/bin/false"};
  site::FastCgiPool pool(options);
  String problem;
  ASSERT_TRUE(pool.Start(problem));    // they do start...
  EXPECT_EQ(pool.Acquire(), nullptr);  // ... but never serve
  EXPECT_TRUE(pool.GaveUp());
  EXPECT_EQ(pool.Acquire(), nullptr);
}

// While serving stops the pool hands out nothing, to waiting requests
// neither, and starts no worker even when one is missing; once the stop
// is cleared it serves again.
TEST_F(FastCgiPoolTest, ARaisedStopEmptiesTheQueueAndStartsNothing) {
  test::TempFolder folder;
  const std::string starts = folder.File("starts");
  site::StopSignal stop;
  site::FastCgiPoolOptions options = Options(1, 2);
  options.command = {CountingPhpCgi(folder, starts)};
  options.stop = &stop;
  site::FastCgiPool pool(options);
  String problem;
  ASSERT_TRUE(pool.Start(problem)) << core::ToUtf8(problem);
  auto first = pool.Acquire();
  auto second = pool.Acquire();
  ASSERT_TRUE(first && second);
  const size_t startsBefore = LineCount(starts);
  EXPECT_EQ(startsBefore, 2u);

  // At the maximum, a third request waits...
  std::future<bool> third =
      std::async(std::launch::async, [&pool] { return pool.Acquire() != nullptr; });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // ... until serving stops: then it gets nothing at once.
  stop.Raise();
  const bool answered = third.wait_for(test::kSafetyLimit) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the waiting request was not told";
  if (!answered) first.reset();  // lets it end
  EXPECT_FALSE(third.get());
  EXPECT_EQ(pool.Acquire(), nullptr);
  // A failed request's worker is killed, and not replaced while stopping.
  first.reset();
  second->Succeeded(true);
  second.reset();
  EXPECT_EQ(pool.Acquire(), nullptr);

  // Serving again: the missing worker is started when two are asked for.
  stop.Clear();
  const auto deadline = std::chrono::steady_clock::now() + test::kSafetyLimit;
  auto again = pool.Acquire(deadline);
  auto andAgain = pool.Acquire(deadline);
  ASSERT_TRUE(again && andAgain);
  again->Succeeded(true);
  andAgain->Succeeded(true);
  again.reset();
  andAgain.reset();
  pool.Stop();
  // The one start after the stop was cleared, none during it.
  EXPECT_EQ(LineCount(starts), startsBefore + 1);
}

// A request waits for a worker no longer than its deadline.
TEST_F(FastCgiPoolTest, AWaitForAWorkerEndsAtItsDeadline) {
  site::FastCgiPool pool(Options(1, 1));
  String problem;
  ASSERT_TRUE(pool.Start(problem));
  auto busy = pool.Acquire();
  ASSERT_TRUE(busy);
  std::future<bool> waiting = std::async(std::launch::async, [&pool] {
    return pool.Acquire(std::chrono::steady_clock::now() + std::chrono::milliseconds(200)) !=
           nullptr;
  });
  const bool ended = waiting.wait_for(test::kSafetyLimit) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the wait went on past its deadline";
  if (!ended) busy.reset();
  EXPECT_FALSE(waiting.get());
  // The worker still serves once free.
  busy->Succeeded(true);
  busy.reset();
  auto next = pool.Acquire(std::chrono::steady_clock::now() + test::kSafetyLimit);
  ASSERT_TRUE(next);
  next->Succeeded(true);
}

// A program that dies without stopping its pool (kill -9) leaves no worker
// behind, and the next start, in any instance, removes its socket folder.
TEST_F(FastCgiPoolTest, WorkersEndWithTheirProgramAndItsFolderGoesAtTheNextStart) {
  // The pool runs in a forked copy of this program, which must be the
  // only thread for the copy to be sound.
  ASSERT_EQ(test::ThreadCount(), 1);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::close(report[0]);
    site::FastCgiPool pool(Options(2, 2));
    String problem;
    std::string text = "-";
    if (pool.Start(problem)) {
      text = pool.Folder();
      for (const pid_t pid : pool.WorkerIds()) text += " " + std::to_string(pid);
    }
    text += "\n";
    (void)!::write(report[1], text.data(), text.size());
    for (;;) ::pause();  // until killed
  }
  ::close(report[1]);
  std::string text;
  char chunk[256];
  ssize_t got;
  while (text.find('\n') == std::string::npos &&
         (got = ::read(report[0], chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<size_t>(got));
  }
  ::close(report[0]);
  std::istringstream fields(text);
  std::string folder;
  fields >> folder;
  std::vector<pid_t> workers;
  for (pid_t pid; fields >> pid;) workers.push_back(pid);

  ASSERT_EQ(::kill(server, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(server, &status, 0), server);
  ASSERT_NE(folder, "-") << "the pool did not start";
  ASSERT_EQ(workers.size(), 2u);
  for (const pid_t pid : workers) EXPECT_TRUE(test::ProcessEnds(pid)) << pid;
  EXPECT_TRUE(fs::exists(folder));

  site::FastCgiPool next(Options(1, 1));
  String problem;
  ASSERT_TRUE(next.Start(problem));
  EXPECT_FALSE(fs::exists(folder)) << "a dead instance's folder is left";
  EXPECT_TRUE(fs::exists(next.Folder()));
}

TEST(SocketFoldersTest, OnlyTheFoldersOfEndedProcessesAreRemoved) {
  test::TempFolder temporary;
  const std::string self = std::to_string(::getpid());
  const std::string selfStart = site::ProcessStartTime(::getpid());
  ASSERT_FALSE(selfStart.empty());
  // A process that has ended and been collected: its id names nothing.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  // A process that has ended but is not collected yet (a zombie), as a
  // killed instance is until its parent collects it.
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t zombie = ::fork();
  if (zombie == 0) {
    ::close(release[1]);
    char byte;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ASSERT_GT(zombie, 0);
  ::close(release[0]);
  const std::string zombieStart = site::ProcessStartTime(zombie);
  ::close(release[1]);
  ASSERT_FALSE(zombieStart.empty());
  ASSERT_TRUE(test::WaitUntil([&] { return site::ProcessStartTime(zombie).empty(); }));
  // The parent of this process runs, started at another time than this one.
  const pid_t parent = ::getppid();
  const std::string parentStart = site::ProcessStartTime(parent);
  ASSERT_FALSE(parentStart.empty());
  struct Case {
    std::string name;
    bool folder;
    bool kept;
  };
  const Case cases[] = {
      {"velanox-php-" + self + "-" + selfStart + "-abc123", true, true},  // this instance
      {"velanox-php-" + std::to_string(parent) + "-" + parentStart + "-abc123", true, true},
      {"velanox-php-" + std::to_string(ended) + "-" + selfStart + "-abc123", true, false},
      {"velanox-php-" + std::to_string(zombie) + "-" + zombieStart + "-abc123", true, false},
      // The id of a live process started at another time: it was reused.
      {"velanox-php-" + self + "-" + selfStart + "0-abc123", true, false},
      {"velanox-php-abc123", true, true},  // no owner in the name: not ours to judge
      {"velanox-php-" + std::to_string(ended) + "-x-abc123", true, true},
      {"velanox-php-" + std::to_string(ended) + "-1-file", false, true},
      {"other-" + std::to_string(ended) + "-1-abc123", true, true},
  };
  for (const Case& c : cases) {
    const fs::path path = temporary.Path() / c.name;
    if (c.folder) {
      fs::create_directory(path);
      std::ofstream(path / "php-0.sock") << "";
    } else {
      std::ofstream(path) << "";
    }
  }
  site::RemoveDeadSocketFolders(temporary.Path().string());
  ASSERT_EQ(::waitpid(zombie, nullptr, 0), zombie);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(temporary.Path() / c.name), c.kept);
  }
}

TEST(FastCgiPoolOptionsTest, SizesFollowTheMachinesCores) {
  const site::FastCgiPoolOptions options = site::PoolOptionsFor({kPhpCgi});
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(options.startWorkers, std::max<size_t>(2, cores));
  EXPECT_EQ(options.maxWorkers, std::max(options.startWorkers, 4 * cores));
  // Warm workers serve on: none is retired for its count of requests.
  EXPECT_EQ(options.requestsPerWorker, 0);
  EXPECT_EQ(options.memoryCeiling, site::kWorkerMemoryCeiling);
  EXPECT_EQ(options.endGrace, std::chrono::milliseconds(2000));
}

}  // namespace
