// The php-cgi processes that run PHP scripts: each one a single FastCGI
// worker listening on a Unix socket of its own (given to it as descriptor 0)
// in a private folder (mode 0700) under the system's temporary folder, so no
// other user can reach them.
//
// The pool starts its first workers at Start, starts more while requests
// wait with every worker busy (up to the maximum), replaces a worker that
// died or failed a request (a time limit's kill included), retires one whose
// resident memory has grown past the ceiling (read between two requests),
// and at Stop ends them all (SIGTERM, SIGKILL after the grace time). A
// worker is never retired for the number of requests it served unless the
// options ask for it: a new php-cgi costs far more than a warm one. A new worker is handed out only
// once it answers on its socket (a FastCGI GET_VALUES probe): php-cgi takes a while to start, and a
// request is better served by the first warm worker that comes free. Starting, probing, replacing,
// collecting and ending workers happen on the pool's own keeper thread, off the requests' way.
// Nothing of a request reaches a worker's command line: it is the PHP setting's program and
// options.
//
// No worker outlives the program: each is killed by the system when the
// keeper thread that started it ends (PR_SET_PDEATHSIG), which only happens
// once the keeper has ended them all itself, or when the program dies.
// The socket folder is named after the process that made it, so that the
// next Start, in this program or another instance of it, removes the
// folders of instances that died without removing their own.
//
// While serving stops (the options' stop signal is raised) the pool hands
// out no worker and starts none: waiting requests get nothing at once.
//
// Thread safety: every member may be called from any thread, several at
// once. A lease belongs to the thread that acquired it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Text.h"
#include "site/ProcessGroup.h"

namespace site {

class StopSignal;

// The memory ceiling of a worker unless told otherwise: generous, far above
// what a warm php-cgi holds (some megabytes) or a script's own memory_limit.
inline constexpr size_t kWorkerMemoryCeiling = size_t{256} << 20;

struct FastCgiPoolOptions {
  // The program (a path) and its options; "-v" style checks happen elsewhere.
  std::vector<std::string> command;
  size_t startWorkers = 2;  // workers started by Start
  size_t maxWorkers = 8;    // the most the pool grows to
  // Requests after which a worker is retired; 0: never, a warm worker serves
  // on as long as it lives.
  int requestsPerWorker = 0;
  // Resident memory beyond which a worker is retired once its request has
  // ended (a script that leaks, or keeps big data in statics); 0: no ceiling.
  size_t memoryCeiling = kWorkerMemoryCeiling;
  std::chrono::milliseconds endGrace = kTerminateGrace;  // from SIGTERM to SIGKILL
  // Raised while serving stops; borrowed, outlives the pool. Null: none.
  const StopSignal* stop = nullptr;
  // "PHP_INI_SCAN_DIR=..." for the workers (PhpIniScanDirEntry), in place
  // of any inherited one; empty: none added.
  std::string iniScanDir;
};

// Options for `command` on this machine: as many workers as it has cores (at
// least 2) at start, growing up to 4 times the cores.
FastCgiPoolOptions PoolOptionsFor(std::vector<std::string> command);

class FastCgiPool {
 public:
  class Lease;

  explicit FastCgiPool(FastCgiPoolOptions options);
  // Stops the pool.
  ~FastCgiPool();
  FastCgiPool(const FastCgiPool&) = delete;
  FastCgiPool& operator=(const FastCgiPool&) = delete;

  // Removes the socket folders that dead instances left, makes the private
  // folder, and starts the keeper, which starts the first workers. False,
  // with the reason in `problem` (French), when the folder or not even one
  // worker could be made. Call once.
  bool Start(String& problem);
  // Ends every worker, busy ones included (their requests then fail), and
  // removes the sockets and the folder. Blocks until every worker has ended
  // (at most the grace time and a kill). Acquire gives nothing afterwards,
  // waiting calls included. Idempotent.
  void Stop();

  // A free worker for one request: the warmest idle one, else the first that
  // comes free or starts up (the pool grows while requests wait) before
  // `deadline`. Null before Start, once stopped, while the stop signal is
  // raised (also for a call already waiting when it is), once `deadline`
  // has passed, or once the pool has given up because its workers end as
  // soon as they start (GaveUp).
  std::unique_ptr<Lease> Acquire(std::chrono::steady_clock::time_point deadline =
                                     std::chrono::steady_clock::time_point::max());
  // Workers ended before they could serve kMaxFailedStarts times in a row:
  // the program cannot serve, and the pool starts no more.
  bool GaveUp() const;

  // Workers that end before answering their probe, in a row, after which
  // the pool gives up.
  static constexpr int kMaxFailedStarts = 3;

  // The process ids of the current workers, busy and idle.
  std::vector<pid_t> WorkerIds() const;
  // The private folder holding the sockets; empty before Start.
  std::string Folder() const;

 private:
  struct Worker;
  enum class Outcome { kFailed, kReusable, kConnectionSpent };

  bool StartWorker();                                              // FLock held, keeper only
  void Retire(const std::shared_ptr<Worker>& worker, int signal);  // FLock held
  void CollectEnded();                                             // FLock held
  void WakeKeeper();
  // The keeper thread: starts the first workers (telling Start how that
  // went), then starts the workers the pool lacks, probes the starting ones
  // and collects ended ones until Stop, and at last ends every worker.
  void Keep();
  // Ends every worker and collects them all: the keeper's last work.
  void EndWorkers(std::unique_lock<std::mutex>& lock);
  // Whether serving stops: the stop signal is raised.
  bool Halted() const;
  // One more start in a row that never served; at kMaxFailedStarts the pool
  // gives up and wakes every waiting Acquire. FLock held.
  void CountFailedStart();
  // A probe of a starting worker answered (or failed): FLock held.
  void ProbeAnswered(const std::shared_ptr<Worker>& worker);
  void Release(const std::shared_ptr<Worker>& worker, Outcome outcome);
  void KillNow(const std::shared_ptr<Worker>& worker);

  const FastCgiPoolOptions FOptions;
  const std::vector<std::string> FEnvironment;  // the workers' environment

  mutable std::mutex FLock;
  std::condition_variable FWorkerFree;   // signalled when a worker comes free or ready
  std::condition_variable FFirstStarts;  // signalled when the keeper's first starts are done
  std::string FFolder;                   // guarded by FLock
  bool FStarted = false;                 // guarded by FLock
  bool FStopped = false;                 // guarded by FLock
  bool FFirstStartsDone = false;         // guarded by FLock
  size_t FFirstStarted = 0;              // guarded by FLock: the workers the first starts made
  int FNextNumber = 0;                   // guarded by FLock
  std::vector<std::shared_ptr<Worker>> FWorkers;  // guarded by FLock: all current
  std::vector<std::shared_ptr<Worker>> FIdle;     // guarded by FLock: ready and free, warmest last
  std::vector<pid_t> FEnding;                     // guarded by FLock: retired, not yet collected
  size_t FStarting = 0;                           // guarded by FLock: workers not ready yet
  size_t FWaiting = 0;                            // guarded by FLock: Acquire calls waiting
  int FFailedStarts = 0;                          // guarded by FLock: in a row
  int FWakeRead = -1;                             // the keeper's wake-up pipe
  int FWakeWrite = -1;
  std::thread FKeeper;
};

// One worker, borrowed for one request. What becomes of the worker when the
// lease ends depends on how the request went: unless Succeeded was called,
// the worker is taken for broken, killed and replaced.
// The socket folders of pools are named
// "velanox-php-<process id>-<process start>-XXXXXX" after the process that
// made them. The process start is its start time as /proc/<id>/stat gives
// it (clock ticks since boot), which tells a reused process id apart.
inline constexpr std::string_view kSocketFolderPrefix = "velanox-php-";
// The start time of the process `pid` as the folder names carry it; empty
// when no such process runs (one that has ended but is not collected yet
// counts as gone).
std::string ProcessStartTime(pid_t pid);
// Removes from `temporaryFolder` the socket folders, owned by this user,
// whose process has ended (its id is gone or names a process started at
// another time). Folders of live processes and names of another form are
// left alone.
void RemoveDeadSocketFolders(const std::string& temporaryFolder);

class FastCgiPool::Lease {
 public:
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // The connection to the worker (a blocking Unix stream socket), made at
  // the first call and kept for the worker's next requests; -1 when it
  // cannot be made.
  int Connection();
  // The worker's process id when it was leased.
  pid_t ProcessId() const { return FProcessId; }
  // The request ended properly. With `connectionReusable` false the
  // connection is closed and the next request makes a new one.
  void Succeeded(bool connectionReusable);
  // Kills the worker at once (a request past its time limit); it is
  // replaced when the lease ends.
  void Kill();

 private:
  friend class FastCgiPool;
  Lease(FastCgiPool& pool, std::shared_ptr<Worker> worker);

  FastCgiPool& FPool;
  const std::shared_ptr<Worker> FWorker;
  const pid_t FProcessId;  // as it was when leased
  Outcome FOutcome = Outcome::kFailed;
};

}  // namespace site
