#include "site/FastCgiPool.h"

#include <fcntl.h>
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
#include <fstream>
#include <sstream>
#include <thread>

#include "site/ChildProcess.h"
#include "site/FastCgiProtocol.h"
#include "site/PhpEnvironment.h"
#include "site/StopSignal.h"

namespace site {
namespace {

// Connections a worker's socket queues; the pool makes one at a time.
constexpr int kListenBacklog = 4;
constexpr size_t kMinStartWorkers = 2;
constexpr size_t kGrowthFactor = 4;  // the pool grows up to this many workers per core
// How long the keeper sleeps between two looks, in ms: while workers start
// (one that ends without closing its probe is seen this late at most), and
// otherwise (collecting retired workers that have ended).
constexpr int kProbeLook = 50;
constexpr int kIdleLook = 1000;
// php-cgi ends by itself after this many requests unless told 0 (no limit).
constexpr const char* kNoRequestLimit = "PHP_FCGI_MAX_REQUESTS=0";

// The workers' environment: PHP's clean one with the program's own ini
// folder (`iniScanDir`, an entry or empty), and no end of their own after a
// count of requests (php-cgi's default is 500), which is the pool's to decide.
std::vector<std::string> WorkerEnvironment(const std::string& iniScanDir) {
  std::vector<std::string> environment = PhpEnvironment();
  environment.emplace_back(kNoRequestLimit);
  if (!iniScanDir.empty()) environment.push_back(iniScanDir);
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

// A connection to a starting worker carrying a GET_VALUES record, which a
// worker answers (and closes) once it has started; -1 when it cannot be made.
int SendProbe(const std::string& path) {
  const int fd = ConnectTo(path);
  if (fd < 0) return -1;
  VxBytes record;
  fastcgi::AppendRecords(record, fastcgi::RecordType::kGetValues, 0, nullptr, 0);
  if (::send(fd, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
      static_cast<ssize_t>(record.size())) {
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

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The owner a socket folder's name gives ("<pid>-<start>-XXXXXX" after the
// prefix); false for a name of another form.
bool OwnerOfFolder(std::string_view name, pid_t& pid, std::string& start) {
  if (!name.starts_with(kSocketFolderPrefix)) return false;
  name.remove_prefix(kSocketFolderPrefix.size());
  const size_t first = name.find('-');
  const size_t second = first == std::string_view::npos ? first : name.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view id = name.substr(0, first);
  const std::string_view started = name.substr(first + 1, second - first - 1);
  if (!IsDigits(id) || id.size() > 9 || !IsDigits(started)) return false;
  pid = static_cast<pid_t>(std::stol(std::string(id)));
  start = started;
  return pid > 0;
}

}  // namespace

std::string ProcessStartTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return {};
  // The command name, in parentheses, may hold blanks: the fields are
  // counted from after its closing one. The start time is the 22nd field,
  // the state (the 3rd) being the first after it.
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return {};
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string field;
  for (int number = 3; number <= 22; ++number) {
    if (!(fields >> field)) return {};
    // A zombie has ended: it only waits to be collected.
    if (number == 3 && (field == "Z" || field == "X")) return {};
  }
  return IsDigits(field) ? field : std::string();
}

void RemoveDeadSocketFolders(const std::string& temporaryFolder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(temporaryFolder, error);
  if (error) return;
  for (const std::filesystem::directory_entry& entry : entries) {
    pid_t pid = 0;
    std::string start;
    if (!OwnerOfFolder(entry.path().filename().string(), pid, start)) continue;
    struct stat status {};
    // Never through a link, and only this user's own folders.
    if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::getuid()) {
      continue;
    }
    if (ProcessStartTime(pid) == start) continue;  // its program still runs
    std::filesystem::remove_all(entry.path(), error);
  }
}

namespace {

// The resident memory of the process whose /proc/<id>/statm is open as
// `statm`, in bytes; 0 when it cannot be read (a process that has ended).
size_t ResidentBytes(int statm) {
  if (statm < 0) return 0;
  char text[128];
  const ssize_t got = ::pread(statm, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  text[got] = '\0';
  // "size resident shared text lib data dt", in pages: the second number.
  const char* at = std::strchr(text, ' ');
  if (at == nullptr) return 0;
  size_t resident = 0;
  for (++at; *at >= '0' && *at <= '9'; ++at)
    resident = resident * 10 + static_cast<size_t>(*at - '0');
  static const size_t pageSize = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return resident * pageSize;
}

}  // namespace

struct FastCgiPool::Worker {
  Worker() = default;
  ~Worker() {
    if (statm >= 0) ::close(statm);
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  pid_t pid = -1;
  // Its /proc/<id>/statm, open from its start to its end: one read between
  // two requests tells its memory. Set before it is first handed out.
  int statm = -1;
  std::string socketPath;
  int connection = -1;  // used by the lease holder; closed by whoever holds the worker
  int probe = -1;       // the keeper's probe connection while starting
  int served = 0;
  bool ready = false;  // answered its probe: it may be handed out
  bool busy = false;
  bool retired = false;  // no longer the pool's: its end is someone else's business

  void CloseConnection() {
    if (connection >= 0) ::close(connection);
    connection = -1;
  }
  void CloseProbe() {
    if (probe >= 0) ::close(probe);
    probe = -1;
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
    : FOptions(std::move(options)), FEnvironment(WorkerEnvironment(FOptions.iniScanDir)) {}

FastCgiPool::~FastCgiPool() {
  Stop();
  if (FWakeRead >= 0) ::close(FWakeRead);
  if (FWakeWrite >= 0) ::close(FWakeWrite);
}

bool FastCgiPool::Start(String& problem) {
  std::unique_lock<std::mutex> lock(FLock);
  if (FStarted || FStopped) return FStarted && !FStopped;
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (!error) RemoveDeadSocketFolders(temporary.string());
  const pid_t self = ::getpid();
  std::string pattern = (temporary / (std::string(kSocketFolderPrefix) + std::to_string(self) +
                                      "-" + ProcessStartTime(self) + "-XXXXXX"))
                            .string();
  int wake[2];
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    problem = u"le dossier des sockets PHP ne peut pas être créé";
    return false;
  }
  FFolder = pattern;
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    problem = u"le processus de surveillance PHP ne peut pas être créé";
    return false;
  }
  FWakeRead = wake[0];
  FWakeWrite = wake[1];
  FStarted = true;
  FKeeper = std::thread([this] { Keep(); });
  FFirstStarts.wait(lock, [this] { return FFirstStartsDone; });
  // Counted when they were made: the keeper may have found some of them
  // ended since.
  if (FFirstStarted == 0) {
    FStarted = false;
    problem = u"aucun processus PHP ne peut être lancé";
    return false;
  }
  return true;
}

bool FastCgiPool::StartWorker() {
  if (FFolder.empty() || FOptions.command.empty()) return false;
  auto worker = std::make_shared<Worker>();
  worker->socketPath = FFolder + "/php-" + std::to_string(FNextNumber++) + ".sock";
  const int listening = ListenAt(worker->socketPath);
  if (listening < 0) return false;
  ChildStart start;
  start.arguments = FOptions.command;
  start.environment = FEnvironment;
  start.input = listening;
  // Ends the worker with the keeper thread, and so with the program.
  start.parentDeathSignal = SIGKILL;
  worker->pid = StartChild(start);
  // The worker holds its own copy; connections queue on it from now on.
  ::close(listening);
  if (worker->pid < 0) {
    ::unlink(worker->socketPath.c_str());
    return false;
  }
  // Not collected before the pool retires it: the id stays this worker's.
  const std::string statm = "/proc/" + std::to_string(worker->pid) + "/statm";
  worker->statm = ::open(statm.c_str(), O_RDONLY | O_CLOEXEC);
  FWorkers.push_back(worker);
  ++FStarting;
  return true;
}

void FastCgiPool::Retire(const std::shared_ptr<Worker>& worker, int signal) {
  if (!worker->ready) --FStarting;
  worker->CloseProbe();
  worker->retired = true;
  std::erase(FWorkers, worker);
  std::erase(FIdle, worker);
  ::unlink(worker->socketPath.c_str());
  if (worker->pid > 0) {
    if (signal != 0 && ::kill(-worker->pid, signal) != 0) ::kill(worker->pid, signal);
    FEnding.push_back(worker->pid);
    worker->pid = -1;
  }
}

void FastCgiPool::CollectEnded() {
  std::erase_if(FEnding, [](pid_t pid) { return ChildHasEnded(pid); });
}

void FastCgiPool::WakeKeeper() {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  (void)!::write(FWakeWrite, &byte, 1);
}

bool FastCgiPool::GaveUp() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FFailedStarts >= kMaxFailedStarts;
}

void FastCgiPool::CountFailedStart() {
  ++FFailedStarts;
  // Requests waiting for a worker learn that none will come.
  if (FFailedStarts >= kMaxFailedStarts) FWorkerFree.notify_all();
}

void FastCgiPool::ProbeAnswered(const std::shared_ptr<Worker>& worker) {
  char answer[64];
  const ssize_t got = ::recv(worker->probe, answer, sizeof answer, MSG_DONTWAIT);
  if (got <= 0) {
    // Closed without an answer: a program that ended while starting, or one
    // that does not speak FastCGI. Either way it cannot serve.
    if (ChildHasEnded(worker->pid)) worker->pid = -1;  // collected
    Retire(worker, SIGKILL);
    CountFailedStart();
    return;
  }
  worker->CloseProbe();
  worker->ready = true;
  --FStarting;
  FFailedStarts = 0;
  // At the cold end: its scripts are not compiled yet.
  FIdle.insert(FIdle.begin(), worker);
  FWorkerFree.notify_one();
}

bool FastCgiPool::Halted() const {
  return FOptions.stop != nullptr && FOptions.stop->Raised();
}

void FastCgiPool::Keep() {
  std::unique_lock<std::mutex> lock(FLock);
  // The first workers are started here too: a worker ends with the thread
  // that started it.
  for (size_t i = 0; i < FOptions.startWorkers && !FStopped; ++i) {
    if (!StartWorker()) break;
  }
  FFirstStartsDone = true;
  FFirstStarted = FWorkers.size();
  FFirstStarts.notify_all();
  if (FWorkers.empty()) return;
  bool halted = false;
  while (!FStopped) {
    CollectEnded();
    const bool wasHalted = halted;
    halted = Halted();
    // Requests waiting for a worker learn at once that none will come.
    if (halted && !wasHalted) FWorkerFree.notify_all();
    const bool givenUp = FFailedStarts >= kMaxFailedStarts;
    // Enough workers, and one more for each request waiting beyond those
    // already starting; none while serving stops.
    while (!givenUp && FWorkers.size() < FOptions.maxWorkers &&
           (FWorkers.size() < FOptions.startWorkers || FStarting < FWaiting)) {
      if (Halted() || !StartWorker()) break;
    }
    std::vector<pollfd> watched = {{FWakeRead, POLLIN, 0}};
    // The stop signal stays readable while raised: watched only until then.
    const bool watchStop = FOptions.stop != nullptr && !halted;
    if (watchStop) watched.push_back({FOptions.stop->Descriptor(), POLLIN, 0});
    const size_t firstProbe = watched.size();
    std::vector<std::shared_ptr<Worker>> probing;
    for (const std::shared_ptr<Worker>& worker : std::vector(FWorkers)) {
      if (worker->ready) continue;
      if (worker->probe < 0) worker->probe = SendProbe(worker->socketPath);
      if (worker->probe < 0) {
        // No connection to probe with: only an ended worker refuses one.
        if (ChildHasEnded(worker->pid)) {
          worker->pid = -1;
          Retire(worker, 0);
          CountFailedStart();
        }
        continue;
      }
      watched.push_back({worker->probe, POLLIN, 0});
      probing.push_back(worker);
    }
    lock.unlock();
    // Without probes the keeper sleeps until woken; with some, or while
    // serving stops, it looks again now and then (for workers that end
    // without a word, for the stop signal's clearing).
    const int ready =
        ::poll(watched.data(), watched.size(), probing.empty() && !halted ? kIdleLook : kProbeLook);
    char drained[64];
    while (::read(FWakeRead, drained, sizeof drained) > 0) {
    }
    lock.lock();
    if (ready <= 0) continue;
    for (size_t i = 0; i < probing.size(); ++i) {
      const std::shared_ptr<Worker>& worker = probing[i];
      if (watched[firstProbe + i].revents != 0 && !worker->retired && !worker->ready) {
        ProbeAnswered(worker);
      }
    }
  }
  EndWorkers(lock);
}

void FastCgiPool::EndWorkers(std::unique_lock<std::mutex>& lock) {
  std::vector<pid_t> pids = std::move(FEnding);
  FEnding.clear();
  for (const std::shared_ptr<Worker>& worker : FWorkers) {
    worker->retired = true;
    worker->CloseProbe();
    // A busy worker's connection is in its lease holder's hands.
    if (!worker->busy) worker->CloseConnection();
    if (worker->pid > 0) pids.push_back(worker->pid);
    worker->pid = -1;
  }
  FWorkers.clear();
  FIdle.clear();
  lock.unlock();
  EndChildren(pids, FOptions.endGrace);
  lock.lock();
}

std::unique_ptr<FastCgiPool::Lease> FastCgiPool::Acquire(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    if (!FStarted || FStopped || FFailedStarts >= kMaxFailedStarts || Halted()) return nullptr;
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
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
        WakeKeeper();
        continue;
      }
      worker->busy = true;
      return std::unique_ptr<Lease>(new Lease(*this, worker));
    }
    ++FWaiting;
    WakeKeeper();
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      FWorkerFree.wait(lock);
    } else {
      (void)FWorkerFree.wait_until(lock, deadline);
    }
    --FWaiting;
  }
}

void FastCgiPool::Release(const std::shared_ptr<Worker>& worker, Outcome outcome) {
  // Read without the lock: the lease holder alone uses the worker now, and
  // its statm descriptor lives as long as the worker does.
  const bool overCeiling = outcome != Outcome::kFailed && FOptions.memoryCeiling > 0 &&
                           ResidentBytes(worker->statm) > FOptions.memoryCeiling;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    worker->busy = false;
    if (outcome != Outcome::kReusable || worker->retired) worker->CloseConnection();
    if (worker->retired) return;
    ++worker->served;
    if (outcome == Outcome::kFailed) {
      Retire(worker, SIGKILL);
      WakeKeeper();
    } else if (overCeiling ||
               (FOptions.requestsPerWorker > 0 && worker->served >= FOptions.requestsPerWorker)) {
      worker->CloseConnection();
      Retire(worker, SIGTERM);
      WakeKeeper();
    } else {
      FIdle.push_back(worker);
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
  std::string folder;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    if (FStopped) return;
    FStopped = true;
    folder = FFolder;
  }
  // Waiting requests go first: nothing will come to them.
  FWorkerFree.notify_all();
  if (FKeeper.joinable()) {
    // The keeper ends every worker on its way out.
    WakeKeeper();
    FKeeper.join();
  }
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

// Made by Acquire with FLock held.
FastCgiPool::Lease::Lease(FastCgiPool& pool, std::shared_ptr<Worker> worker)
    : FPool(pool), FWorker(std::move(worker)), FProcessId(FWorker->pid) {}

FastCgiPool::Lease::~Lease() {
  FPool.Release(FWorker, FOutcome);
}

int FastCgiPool::Lease::Connection() {
  if (FWorker->connection < 0) FWorker->connection = ConnectTo(FWorker->socketPath);
  return FWorker->connection;
}

void FastCgiPool::Lease::Succeeded(bool connectionReusable) {
  FOutcome = connectionReusable ? Outcome::kReusable : Outcome::kConnectionSpent;
}

void FastCgiPool::Lease::Kill() {
  FPool.KillNow(FWorker);
}

}  // namespace site
