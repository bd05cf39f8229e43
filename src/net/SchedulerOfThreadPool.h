// The scheduler that serves connections from a pool of worker threads: one
// thread per request being served, none for a connection that waits.
//
// A connection with nothing to read holds no thread: it is parked in the
// pool's one epoll set, where it stays, watched edge-triggered, from its
// first park to its end. The workers that have nothing to do wait on that
// set together (leader/follower); the one the kernel hands a connection's
// report to takes in what the socket has and serves that connection
// itself, step after step, as long as its I/O handler has input pending
// (HasPendingInput), then parks it again. A report that comes while a
// worker has the connection is kept: that worker serves on instead of
// parking. A new connection is handed to one waiting worker at once, which
// fires its connect event; each connection is served by one worker at a
// time, its steps in order.
//
// Every context served has ParksForInput on: a step that honours it never
// waits for input, and one that returns with NeedsInput parks until its
// bytes come or its deadline (IdleDeadline) passes, when it is run again to
// see the time has passed. Its I/O handler has deferred output on: after a
// step that left output pending, the connection parks for room to send,
// and a worker sends the rest (SendPendingOutput) before anything else; a
// step that ends the connection is closed once its output has gone. Output
// that makes no progress for SendTimeout closes the connection.
//
// The pool starts with StartWorkers() workers. While every worker is busy
// and none took new work for kGrowDelay (they are held: a script may hold
// one for seconds), its supervisor thread adds one, up to MaxWorkers; a
// burst of short requests that keeps every worker busy adds none. A worker
// that had nothing to do for IdleShrinkTime ends while more than the start
// count are left. A parked connection past its idle deadline (the
// context's IdleDeadline) is closed, or run again when its step waits for
// input, checked about once a second.
//
// Life of a connection (a context with its connection): AcquireYarn (listener
// thread) makes its yarn; StartYarn queues it for a worker, which runs the
// context's before-run step (joining the contexts list, the connect event),
// then its steps and parks, until a step answers false, raises, or the
// connection is terminated or expires; then the after-run step (the
// disconnect event, leaving the list), the yarn given back, the exception
// event when a step raised, and the context freed with its connection, all
// on one worker. TerminateAllYarns ends every connection (parked ones on a
// worker, busy ones when their step returns), then stops and joins every
// worker; the next StartYarn or Init starts the pool again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "net/Scheduler.h"

class VxContext;
class VxYarnOfPool;
namespace net {
class EpollSet;
class ThreadGroup;
}  // namespace net

class VxSchedulerOfThreadPool : public VxScheduler {
 public:
  // The most workers the pool holds by default.
  static constexpr int kDefaultMaxWorkers = 512;  // threads
  // How long a worker waits with nothing to do before it ends (while more
  // than the start count are left), by default.
  static constexpr std::chrono::milliseconds kDefaultIdleShrinkTime{30 * 1000};
  // How often parked connections are checked for their idle deadline.
  static constexpr std::chrono::milliseconds kSweepInterval{1000};
  // How long every worker must have been busy, none taking new work, before
  // one more is added.
  static constexpr std::chrono::milliseconds kGrowDelay{20};
  // How long pending output may make no progress before the connection is
  // closed, by default.
  static constexpr std::chrono::milliseconds kSendTimeout{60 * 1000};
  // The workers a pool starts with: the machine's core count, at least 2.
  static int StartWorkers();

  VxSchedulerOfThreadPool();
  // TerminateAllYarns: every connection ended, every worker joined.
  ~VxSchedulerOfThreadPool() override;

  // A yarn for one connection, not started. Any thread.
  VxYarn* AcquireYarn() override;
  // Starts the pool (epoll set, StartWorkers workers) when it is not running.
  // Raises VxSocketError / std::system_error when the system refuses.
  void Init() override;
  // `task` must be a VxContext (owned by the pool from now on); it is queued
  // for a worker. Starts the pool when it is not running. Any thread.
  void StartYarn(VxYarn* yarn, VxTask* task) override;
  // Not started: the yarn is freed. Parked: handed to a worker that ends the
  // connection. Queued or being served: ended when its worker gets to it or
  // its step returns (a step waiting for input returns once the connection's
  // socket is closed, which the server does first). Any thread.
  void TerminateYarn(VxYarn* yarn) override;
  // Ends every connection and returns once all are over, then stops and
  // joins every worker. Not on a worker.
  void TerminateAllYarns() override;

  // Settings, for a pool that is not running.
  int MaxWorkers() const { return FMaxWorkers; }
  void SetMaxWorkers(int value) { FMaxWorkers = value; }
  std::chrono::milliseconds IdleShrinkTime() const { return FIdleShrinkTime; }
  void SetIdleShrinkTime(std::chrono::milliseconds value) { FIdleShrinkTime = value; }
  std::chrono::milliseconds SendTimeout() const { return FSendTimeout; }
  void SetSendTimeout(std::chrono::milliseconds value) { FSendTimeout = value; }

  // What the pool holds right now. Any thread.
  int WorkerCount();
  // Workers serving a connection (not waiting on the set).
  int BusyWorkerCount();
  // Connections parked in the set.
  int ParkedCount();

 private:
  class Worker;
  class Supervisor;
  struct Connection;

  // How an attempt to park a connection ended.
  enum class Outcome {
    kParked,      // in the set; the worker lets go of it
    kServeAgain,  // its input came meanwhile: the worker serves it on
    kEnd,         // it cannot wait (socket gone, terminated): the worker ends it
  };

  // Starts one more worker, counted already; uncounts it when the system
  // refuses a thread.
  void LaunchWorker();
  void StopWorkers();

  // One wait on the set and what it brought; a worker's run step.
  void WorkOnce(Worker& worker);
  // Waits until every worker is held, then adds one; the supervisor's run step.
  void SuperviseOnce(Supervisor& supervisor);
  // Serves `connection` (taken by this worker) until it parks or ends.
  void Serve(Connection& connection);
  // Parks `connection`, which this worker has, waiting for input or for
  // room to send.
  Outcome Park(Connection& connection, bool forOutput);
  // The end of a connection on a worker: with `disconnect`, closes it
  // without a word first; the after-run step, the yarn, the exception
  // event, the context freed.
  void End(Connection& connection, std::exception_ptr failure, bool disconnect);
  // Takes the parked connections past their deadline; under FLock.
  void TakeExpiredLocked(uint64_t now, std::vector<Connection*>& expired);

  std::mutex FLock;
  // Wakes the supervisor: every worker busy, or the pool stopping.
  std::condition_variable FEveryWorkerBusy;
  // Guarded by FLock.
  std::unique_ptr<net::EpollSet> FSet;  // while running
  uint64_t FLastClaim = 0;              // when a worker last took work (core::TickCount64 ms)
  // The supervisor waits to be told that every worker is busy (not in a
  // timed wait of its own): only then does a worker wake it.
  bool FSupervisorWaiting = false;
  bool FRunning = false;
  // Also read without the lock by a worker about to wait.
  std::atomic<bool> FStopping{false};
  int FWorkerCount = 0;
  std::unordered_map<uint64_t, std::unique_ptr<Connection>> FConnections;
  std::deque<Connection*> FReady;  // waiting for a worker; one signal each
  uint64_t FLastId = 0;
  int FParkedCount = 0;

  uint64_t FNextSweep = 0;  // core::TickCount64 ms; guarded by FLock
  std::atomic<int> FBusyCount{0};
  int FMaxWorkers = kDefaultMaxWorkers;
  std::chrono::milliseconds FIdleShrinkTime = kDefaultIdleShrinkTime;
  std::chrono::milliseconds FSendTimeout = kSendTimeout;
  // Every worker, until its body has ended; joins and frees them.
  const std::shared_ptr<net::ThreadGroup> FWorkers;
  // While running; only the thread that starts and stops the pool.
  std::unique_ptr<Supervisor> FSupervisor;
};
