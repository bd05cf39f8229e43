#include "site/FastCgiPool.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "site/ChildProcess.h"

extern char** environ;

namespace site {
namespace {

// Connections a worker's socket queues; the pool makes one at a time.
constexpr int kListenBacklog = 4;
constexpr size_t kMinStartWorkers = 2;
constexpr size_t kGrowthFactor = 4;  // the pool grows up to this many workers per core
// Environment entries the workers must not inherit: a worker is one process
// (no children of its own) that serves until the pool retires it.
constexpr std::string_view kWithheldVariables[] = {"PHP_FCGI_CHILDREN=", "PHP_FCGI_MAX_REQUESTS=",
                                                   "FCGI_WEB_SERVER_ADDRS="};
// php-cgi ends by itself after this many requests unless told 0 (no limit).
constexpr const char* kNoRequestLimit = "PHP_FCGI_MAX_REQUESTS=0";

std::vector<std::string> WorkerEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool withheld = std::any_of(std::begin(kWithheldVariables), std::end(kWithheldVariables),
                                      [&](std::string_view prefix) { return text.starts_with(prefix); });
    if (!withheld) environment.emplace_back(text);
  }
  environment.emplace_back(kNoRequestLimit);
  return environment;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A listening socket at `path` that only this user may use; -1 on failure.
int ListenAt(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, kListenBacklog) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return -1;
  }
  return fd;
}

int ConnectTo(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An idle connection has nothing to read; readable means the worker closed it.
bool ClosedByWorker(int fd) {
  pollfd idle{fd, POLLIN, 0};
  return ::poll(&idle, 1, 0) > 0;
}

}  // namespace

struct FastCgiPool::Worker {
  pid_t pid = -1;
  std::string socketPath;
  int connection = -1;  // used by the lease holder; closed by whoever holds the worker
  int served = 0;
  bool busy = false;
  bool retired = false;  // no longer the pool's: its end is someone else's business

  void CloseConnection() {
    if (connection >= 0) ::close(connection);
    connection = -1;
  }
};

FastCgiPoolOptions PoolOptionsFor(std::vector<std::string> command) {
  FastCgiPoolOptions options;
  options.command = std::move(command);
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  options.startWorkers = std::max(kMinStartWorkers, cores);
  options.maxWorkers = std::max(options.startWorkers, kGrowthFactor * cores);
  return options;
}

FastCgiPool::FastCgiPool(FastCgiPoolOptions options)
    : FOptions(std::move(options)), FEnvironment(WorkerEnvironment()) {}

FastCgiPool::~FastCgiPool() { Stop(); }

bool FastCgiPool::Start(String& problem) {
  const std::lock_guard<std::mutex> lock(FLock);
  if (FStarted || FStopped) return FStarted && !FStopped;
  std::error_code error;
  std::string pattern =
      (std::filesystem::temp_directory_path(error) / "velanox-php-XXXXXX").string();
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    problem = u"le dossier des sockets PHP ne peut pas être créé";
    return false;
  }
  FFolder = pattern;
  FStarted = true;
  for (size_t i = 0; i < FOptions.startWorkers; ++i) {
    if (!StartWorker()) break;
  }
  if (FWorkers.empty()) {
    problem = u"aucun processus PHP ne peut être lancé";
    return false;
  }
  return true;
}

std::shared_ptr<FastCgiPool::Worker> FastCgiPool::StartWorker() {
  if (FFolder.empty() || FOptions.command.empty()) return nullptr;
  auto worker = std::make_shared<Worker>();
  worker->socketPath = FFolder + "/php-" + std::to_string(FNextNumber++) + ".sock";
  const int listening = ListenAt(worker->socketPath);
  if (listening < 0) return nullptr;
  ChildStart start;
  start.arguments = FOptions.command;
  start.environment = FEnvironment;
  start.input = listening;
  worker->pid = StartChild(start);
  // The worker holds its own copy; connections queue on it from now on.
  ::close(listening);
  if (worker->pid < 0) {
    ::unlink(worker->socketPath.c_str());
    return nullptr;
  }
  FWorkers.push_back(worker);
  // Taken last: until it has started up, a warm worker answers sooner.
  FIdle.insert(FIdle.begin(), worker);
  return worker;
}

void FastCgiPool::Retire(const std::shared_ptr<Worker>& worker, int signal) {
  worker->retired = true;
  std::erase(FWorkers, worker);
  std::erase(FIdle, worker);
  ::unlink(worker->socketPath.c_str());
  if (worker->pid > 0) {
    if (::kill(-worker->pid, signal) != 0) ::kill(worker->pid, signal);
    FEnding.push_back(worker->pid);
    worker->pid = -1;
  }
}

void FastCgiPool::ReplaceMissing() {
  while (!FStopped && FWorkers.size() < FOptions.startWorkers) {
    if (!StartWorker()) break;
  }
}

void FastCgiPool::CollectEnded() {
  std::erase_if(FEnding, [](pid_t pid) { return ChildHasEnded(pid); });
}

std::unique_ptr<FastCgiPool::Lease> FastCgiPool::Acquire() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    if (!FStarted || FStopped) return nullptr;
    CollectEnded();
    while (!FIdle.empty()) {
      std::shared_ptr<Worker> worker = FIdle.back();
      FIdle.pop_back();
      // An open connection the worker has not closed shows it alive; only
      // otherwise is its process looked at.
      if (worker->connection >= 0 && ClosedByWorker(worker->connection)) {
        worker->CloseConnection();
      }
      if (worker->connection < 0 && ChildHasEnded(worker->pid)) {
        worker->pid = -1;  // collected: the id is no longer ours
        Retire(worker, 0);
        ReplaceMissing();
        continue;
      }
      worker->busy = true;
      return std::unique_ptr<Lease>(new Lease(*this, worker));
    }
    if (FWorkers.size() < FOptions.maxWorkers && StartWorker()) continue;
    if (FWorkers.empty()) return nullptr;
    FWorkerFree.wait(lock);
  }
}

void FastCgiPool::Release(const std::shared_ptr<Worker>& worker, Outcome outcome) {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    worker->busy = false;
    if (outcome != Outcome::kReusable || worker->retired) worker->CloseConnection();
    if (!worker->retired) {
      if (outcome == Outcome::kFailed) {
        Retire(worker, SIGKILL);
      } else if (++worker->served >= FOptions.requestsPerWorker) {
        worker->CloseConnection();
        Retire(worker, SIGTERM);
      } else {
        FIdle.push_back(worker);
      }
      ReplaceMissing();
      CollectEnded();
    }
  }
  FWorkerFree.notify_one();
}

void FastCgiPool::KillNow(const std::shared_ptr<Worker>& worker) {
  const std::lock_guard<std::mutex> lock(FLock);
  if (worker->retired || worker->pid <= 0) return;
  if (::kill(-worker->pid, SIGKILL) != 0) ::kill(worker->pid, SIGKILL);
}

void FastCgiPool::Stop() {
  std::vector<pid_t> pids;
  std::string folder;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    if (FStopped) return;
    FStopped = true;
    pids = std::move(FEnding);
    FEnding.clear();
    for (const std::shared_ptr<Worker>& worker : FWorkers) {
      worker->retired = true;
      // A busy worker's connection is in its lease holder's hands.
      if (!worker->busy) worker->CloseConnection();
      if (worker->pid > 0) pids.push_back(worker->pid);
      worker->pid = -1;
    }
    FWorkers.clear();
    FIdle.clear();
    folder = FFolder;
  }
  FWorkerFree.notify_all();
  EndChildren(pids, FOptions.endGrace);
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

std::vector<pid_t> FastCgiPool::WorkerIds() const {
  const std::lock_guard<std::mutex> lock(FLock);
  std::vector<pid_t> ids;
  for (const std::shared_ptr<Worker>& worker : FWorkers) ids.push_back(worker->pid);
  return ids;
}

std::string FastCgiPool::Folder() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FFolder;
}

FastCgiPool::Lease::Lease(FastCgiPool& pool, std::shared_ptr<Worker> worker)
    : FPool(pool), FWorker(std::move(worker)) {}

FastCgiPool::Lease::~Lease() { FPool.Release(FWorker, FOutcome); }

int FastCgiPool::Lease::Connection() {
  if (FWorker->connection < 0) FWorker->connection = ConnectTo(FWorker->socketPath);
  return FWorker->connection;
}

pid_t FastCgiPool::Lease::ProcessId() const {
  const std::lock_guard<std::mutex> lock(FPool.FLock);
  return FWorker->pid;
}

void FastCgiPool::Lease::Succeeded(bool connectionReusable) {
  FOutcome = connectionReusable ? Outcome::kReusable : Outcome::kConnectionSpent;
}

void FastCgiPool::Lease::Kill() { FPool.KillNow(FWorker); }

}  // namespace site
