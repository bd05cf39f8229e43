#include "net/SchedulerOfThreadPool.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/DateTime.h"
#include "net/Context.h"
#include "net/EpollSet.h"
#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "net/SocketErrors.h"
#include "net/SocketHandle.h"
#include "net/TCPConnection.h"
#include "net/ThreadGroup.h"

namespace {

constexpr StringView kMsgTaskIsNoContext =
    u"Le planificateur à réserve de threads ne sert que des contextes de connexion.";

// The shortest wait of a worker on the set, whatever the idle shrink time.
constexpr std::chrono::milliseconds kShortestWait{10};

uint64_t Now() {
  return core::TickCount64();
}

VxIOHandler* IOHandlerOf(VxContext& context) {
  VxTCPConnection* connection = context.Connection();
  return connection == nullptr ? nullptr : connection->IOHandler();
}

// Input there to read without waiting for the socket: buffered, or held
// inside the handler's transport, where the socket's readiness cannot tell.
bool HasPendingInput(VxContext& context) {
  VxIOHandler* handler = IOHandlerOf(context);
  return handler != nullptr && handler->HasPendingInput();
}

}  // namespace

// The yarn of one connection: its id in the pool once started.
class VxYarnOfPool : public VxYarn {
 public:
  explicit VxYarnOfPool(VxScheduler* scheduler) : FScheduler(scheduler) {}
  ~VxYarnOfPool() override { FScheduler->ReleaseYarn(this); }

  uint64_t id = 0;  // 0 until StartYarn; guarded by the pool's lock

 private:
  VxScheduler* FScheduler;
};

// One connection in the pool.
struct VxSchedulerOfThreadPool::Connection {
  enum class State {
    kQueued,   // waiting in FReady for a worker
    kServed,   // a worker has it (serving, or ending it)
    kParking,  // its worker is changing what the set watches it for
    kParked,   // waiting in the set, no worker has it
  };

  Connection(uint64_t connectionId, VxContext* task, VxYarnOfPool* connectionYarn)
      : id(connectionId), context(task), yarn(connectionYarn) {}

  const uint64_t id;
  const std::unique_ptr<VxContext> context;
  VxYarnOfPool* const yarn;  // freed when the connection ends

  // Guarded by the pool's lock.
  State state = State::kQueued;
  // A report came while a worker had it: edge-triggered, the set reports
  // no more until something changes again, so that worker serves on.
  bool reported = false;
  // A report said the peer has ended its side (or failed): not reported
  // again, so the connection is not parked for input any more; the reads
  // that follow see the end.
  bool peerEnded = false;
  uint64_t deadline = net::kNoIdleDeadline;

  // Set by TerminateYarn, read by the worker that has it.
  std::atomic<bool> terminate{false};
  // Only the worker that has it (set by the one that took it from the set).
  bool expired = false;     // taken by the sweep: past its deadline
  bool prepared = false;    // the before-run step ran
  bool registered = false;  // in the set (since its first park)
  bool forOutput = false;   // what the set watches it for: room to send, else input
  // Its last step ended it with output still pending: closed once sent.
  bool closeAfterOutput = false;
};

// A worker: waits on the set and serves what it gets, until it ends. Frees
// itself when its body ends (the pool's thread group joins it).
class VxSchedulerOfThreadPool::Worker : public VxThread {
 public:
  Worker(VxSchedulerOfThreadPool& pool, const String& name)
      : VxThread(true, true, name), FPool(pool) {}
  ~Worker() override { TerminateAndJoin(); }

  // When it last finished some work (or started); its own thread only.
  uint64_t idleSince = Now();

 protected:
  void Run() override { FPool.WorkOnce(*this); }

 private:
  VxSchedulerOfThreadPool& FPool;
};

// Adds a worker while every worker is held; ends with the pool.
class VxSchedulerOfThreadPool::Supervisor : public VxThread {
 public:
  Supervisor(VxSchedulerOfThreadPool& pool, const String& name)
      : VxThread(true, true, name), FPool(pool) {}
  ~Supervisor() override { TerminateAndJoin(); }

 protected:
  void Run() override { FPool.SuperviseOnce(*this); }

 private:
  VxSchedulerOfThreadPool& FPool;
};

int VxSchedulerOfThreadPool::StartWorkers() {
  return std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
}

VxSchedulerOfThreadPool::VxSchedulerOfThreadPool()
    : FWorkers(std::make_shared<net::ThreadGroup>()) {}

VxSchedulerOfThreadPool::~VxSchedulerOfThreadPool() {
  try {
    TerminateAllYarns();
  } catch (...) {
    // A destructor must not throw; the thread group still joins the workers.
  }
}

// ---- starting and stopping the pool ----------------------------------------

void VxSchedulerOfThreadPool::Init() {
  int launch = 0;
  {
    std::lock_guard guard(FLock);
    if (FRunning) return;
    FSet = std::make_unique<net::EpollSet>();
    FRunning = true;
    FStopping = false;
    FNextSweep = Now() + static_cast<uint64_t>(kSweepInterval.count());
    launch = StartWorkers();
    FWorkerCount = launch;
    FLastClaim = Now();
  }
  for (int index = 0; index < launch; ++index) LaunchWorker();
  FSupervisor = std::make_unique<Supervisor>(*this, Name() + u" Pool");
  FSupervisor->Start();
}

void VxSchedulerOfThreadPool::LaunchWorker() {
  auto worker = std::make_unique<Worker>(*this, Name() + u" User");
  worker->SetGroup(FWorkers);
  worker->SetFreeOnTerminate(true);
  try {
    worker->Start();
  } catch (...) {
    std::lock_guard guard(FLock);
    --FWorkerCount;
    throw;
  }
  // From now on the thread frees itself; it may be gone already.
  static_cast<void>(worker.release());
}

void VxSchedulerOfThreadPool::StopWorkers() {
  net::EpollSet* set = nullptr;
  {
    std::lock_guard guard(FLock);
    if (!FRunning) return;
    FStopping = true;
    set = FSet.get();
  }
  FEveryWorkerBusy.notify_all();
  // Each worker that sees the stop passes the signal on to the next one.
  set->Signal();
  FSupervisor.reset();
  FWorkers->WaitUntilEmpty();
  std::lock_guard guard(FLock);
  FSet.reset();
  FRunning = false;
  FStopping = false;
  FWorkerCount = 0;
}

// ---- yarns -------------------------------------------------------------------

VxYarn* VxSchedulerOfThreadPool::AcquireYarn() {
  auto* yarn = new VxYarnOfPool(this);
  ActiveYarns().Add(yarn);
  return yarn;
}

void VxSchedulerOfThreadPool::StartYarn(VxYarn* yarn, VxTask* task) {
  auto* context = dynamic_cast<VxContext*>(task);
  if (context == nullptr) VxError::Toss(String(kMsgTaskIsNoContext));
  Init();
  net::EpollSet* set = nullptr;
  {
    std::lock_guard guard(FLock);
    auto* poolYarn = static_cast<VxYarnOfPool*>(yarn);
    poolYarn->id = ++FLastId;
    auto connection = std::make_unique<Connection>(poolYarn->id, context, poolYarn);
    FReady.push_back(connection.get());
    FConnections.emplace(poolYarn->id, std::move(connection));
    set = FSet.get();
  }
  set->Signal();
}

void VxSchedulerOfThreadPool::TerminateYarn(VxYarn* yarn) {
  auto* poolYarn = static_cast<VxYarnOfPool*>(yarn);
  net::EpollSet* wake = nullptr;
  {
    std::lock_guard guard(FLock);
    if (poolYarn->id != 0) {
      const auto found = FConnections.find(poolYarn->id);
      // Not found: its worker is giving the yarn back right now.
      if (found == FConnections.end()) return;
      Connection& connection = *found->second;
      connection.terminate.store(true);
      if (connection.state == Connection::State::kParked) {
        // Its socket is closed already, which takes it out of the set
        // without a report: a worker must come for it.
        connection.state = Connection::State::kQueued;
        --FParkedCount;
        FReady.push_back(&connection);
        wake = FSet.get();
      }
    }
  }
  if (poolYarn->id == 0) {
    // Never started (a listener's spare): nothing runs on it.
    delete poolYarn;
    return;
  }
  if (wake != nullptr) wake->Signal();
}

void VxSchedulerOfThreadPool::TerminateAllYarns() {
  VxScheduler::TerminateAllYarns();
  StopWorkers();
}

// ---- what the pool holds ------------------------------------------------------

int VxSchedulerOfThreadPool::WorkerCount() {
  std::lock_guard guard(FLock);
  return FWorkerCount;
}

int VxSchedulerOfThreadPool::BusyWorkerCount() {
  return FBusyCount.load();
}

int VxSchedulerOfThreadPool::ParkedCount() {
  std::lock_guard guard(FLock);
  return FParkedCount;
}

// ---- workers -------------------------------------------------------------------

void VxSchedulerOfThreadPool::WorkOnce(Worker& worker) {
  // The set lives from before any worker starts until every one has ended.
  net::EpollSet* set = FSet.get();
  if (FStopping.load()) {
    set->Signal();
    worker.Terminate();
    return;
  }
  const int timeout = static_cast<int>(
      std::clamp(FIdleShrinkTime, kShortestWait, std::chrono::milliseconds(kSweepInterval))
          .count());
  const net::EpollSet::Report report = set->Wait(timeout);
  const uint64_t now = Now();

  Connection* taken = nullptr;
  bool passSignal = false;
  std::vector<Connection*> expired;  // empty: no allocation
  {
    std::lock_guard guard(FLock);
    if (FStopping.load()) {
      set->Signal();
      worker.Terminate();
      return;
    }
    if (report.kind == net::EpollSet::Report::kSignal && !FReady.empty()) {
      taken = FReady.front();
      FReady.pop_front();
      taken->state = Connection::State::kServed;
      // Signals made together may have come as this one report: the next
      // waiter takes the next connection.
      passSignal = !FReady.empty();
    } else if (report.kind == net::EpollSet::Report::kSocket) {
      const auto found = FConnections.find(report.id);
      // Not found: a late report of a connection that is over.
      if (found != FConnections.end()) {
        Connection& connection = *found->second;
        if (report.ended) connection.peerEnded = true;
        if (connection.state == Connection::State::kParked) {
          connection.state = Connection::State::kServed;
          --FParkedCount;
          taken = &connection;
        } else {
          connection.reported = true;
        }
      }
    }
    if (now >= FNextSweep) {
      FNextSweep = now + static_cast<uint64_t>(kSweepInterval.count());
      TakeExpiredLocked(now, expired);
    }
    if (taken == nullptr && expired.empty()) {
      const bool idleLongEnough =
          now - worker.idleSince >= static_cast<uint64_t>(FIdleShrinkTime.count());
      if (report.kind == net::EpollSet::Report::kNothing && idleLongEnough &&
          FWorkerCount > StartWorkers()) {
        --FWorkerCount;
        worker.Terminate();
      }
      return;
    }
    FLastClaim = now;
    if (FBusyCount.fetch_add(1) + 1 >= FWorkerCount && FSupervisorWaiting) {
      FSupervisorWaiting = false;
      FEveryWorkerBusy.notify_one();
    }
  }
  if (passSignal) set->Signal();
  if (taken != nullptr) Serve(*taken);
  for (Connection* connection : expired) Serve(*connection);
  FBusyCount.fetch_sub(1);
  worker.idleSince = Now();
}

void VxSchedulerOfThreadPool::SuperviseOnce(Supervisor& supervisor) {
  std::unique_lock lock(FLock);
  // Asked again at every wake: a worker that woke it for nothing (another
  // was free again meanwhile) must wake it the next time too.
  FEveryWorkerBusy.wait(lock, [this] {
    const bool act = FStopping || (FBusyCount.load() >= FWorkerCount && FWorkerCount < FMaxWorkers);
    FSupervisorWaiting = !act;
    return act;
  });
  if (FStopping) {
    supervisor.Terminate();
    return;
  }
  // Workers that still take new work are not held: wait and look again.
  const uint64_t due = FLastClaim + static_cast<uint64_t>(kGrowDelay.count());
  const uint64_t now = Now();
  if (now < due) {
    FEveryWorkerBusy.wait_for(lock, std::chrono::milliseconds(due - now));
    return;
  }
  ++FWorkerCount;
  // The next one only after as long again.
  FLastClaim = now;
  lock.unlock();
  try {
    LaunchWorker();
  } catch (const std::exception&) {
    // The system has no thread to spare: the workers there are go on.
  }
}

void VxSchedulerOfThreadPool::TakeExpiredLocked(uint64_t now, std::vector<Connection*>& expired) {
  for (auto& [id, connection] : FConnections) {
    if (connection->state != Connection::State::kParked) continue;
    if (connection->deadline == net::kNoIdleDeadline || connection->deadline > now) continue;
    connection->state = Connection::State::kServed;
    connection->expired = true;
    --FParkedCount;
    expired.push_back(connection.get());
  }
}

void VxSchedulerOfThreadPool::Serve(Connection& connection) {
  VxContext& context = *connection.context;
  VxIOHandler* handler = IOHandlerOf(context);
  std::exception_ptr failure;
  bool disconnect = false;
  // Taken on a report (or its deadline): what the socket has is taken in
  // before anything is decided.
  bool look = connection.prepared;
  try {
    if (!connection.prepared) {
      connection.prepared = true;
      context.SetParksForInput(true);
      if (handler != nullptr) handler->SetDeferredOutput(true);
      context.DoBeforeRun();
    }
    for (;;) {
      if (connection.terminate.load()) break;
      if (handler != nullptr && handler->HasPendingOutput()) {
        // Past its deadline: no progress for SendTimeout.
        if (connection.expired) {
          disconnect = true;
          break;
        }
        bool sent = false;
        try {
          sent = handler->SendPendingOutput();
        } catch (const VxSocketError& error) {
          if (!net::IsPeerGone(error)) throw;
          disconnect = true;
          break;
        } catch (const VxClosedSocketError&) {
          disconnect = true;
          break;
        }
        if (sent) continue;
        const Outcome outcome = Park(connection, true);
        if (outcome == Outcome::kParked) return;
        if (outcome == Outcome::kEnd) break;
        continue;
      }
      if (connection.closeAfterOutput) {
        disconnect = true;
        break;
      }
      bool stepDue = false;
      if (connection.expired) {
        connection.expired = false;
        // Idle past its deadline: closed without a word, as a step that
        // waited for its next request would close it. A step that waits for
        // the rest of a request is run to see its time has passed.
        if (!context.NeedsInput()) {
          disconnect = true;
          break;
        }
        stepDue = true;
      }
      if (!stepDue) stepDue = !context.NeedsInput() && HasPendingInput(context);
      if (!stepDue && handler != nullptr && (look || handler->MayHoldUnreadInput())) {
        look = false;
        int received = -1;
        try {
          received = handler->FillInputBuffer(false, 0, false);
        } catch (const std::exception&) {
          // The peer is gone: nothing more to serve.
          disconnect = true;
          break;
        }
        stepDue = received != -1 || (!context.NeedsInput() && HasPendingInput(context));
      }
      if (!stepDue) {
        const Outcome outcome = Park(connection, false);
        if (outcome == Outcome::kParked) return;
        if (outcome == Outcome::kEnd) break;
        look = true;  // reported meanwhile
        continue;
      }
      look = false;
      if (!context.DoRun()) {
        if (handler == nullptr || !handler->HasPendingOutput()) break;
        connection.closeAfterOutput = true;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  End(connection, failure, disconnect);
}

VxSchedulerOfThreadPool::Outcome VxSchedulerOfThreadPool::Park(Connection& connection,
                                                               bool forOutput) {
  VxSocketHandle* socket = connection.context->Binding();
  if (socket == nullptr) return Outcome::kEnd;
  // Asked on this thread, before anyone else may take the connection.
  uint64_t deadline = net::kNoIdleDeadline;
  if (forOutput) {
    deadline = IOHandlerOf(*connection.context)->OutputProgressTick() +
               static_cast<uint64_t>(FSendTimeout.count());
  } else {
    deadline = connection.context->IdleDeadline();
  }
  net::EpollSet* set = FSet.get();
  std::unique_lock lock(FLock);
  if (connection.terminate.load()) return Outcome::kEnd;
  if (!connection.registered || connection.forOutput != forOutput) {
    connection.state = Connection::State::kParking;
    lock.unlock();
    // While parking, nobody else takes the connection: its socket stays.
    const bool watched = socket->WithHandle([&](VxStackSocketHandle handle) {
      return set->Watch(
          handle, connection.id,
          forOutput ? net::EpollSet::Interest::kOutput : net::EpollSet::Interest::kInput,
          connection.registered);
    });
    if (watched) {
      connection.registered = true;
      connection.forOutput = forOutput;
    }
    lock.lock();
    if (!watched || connection.terminate.load()) {
      connection.state = Connection::State::kServed;
      return Outcome::kEnd;
    }
  }
  if (connection.reported || (connection.peerEnded && !forOutput)) {
    // A report came since it was last taken in, or the end it told of is
    // still to be read: serve on.
    connection.reported = false;
    connection.state = Connection::State::kServed;
    return Outcome::kServeAgain;
  }
  connection.state = Connection::State::kParked;
  connection.deadline = deadline;
  ++FParkedCount;
  return Outcome::kParked;
}

void VxSchedulerOfThreadPool::End(Connection& connection, std::exception_ptr failure,
                                  bool disconnect) {
  VxContext& context = *connection.context;
  net::EpollSet* set = FSet.get();
  VxTCPConnection* tcp = context.Connection();
  if (disconnect && tcp != nullptr) {
    try {
      tcp->Disconnect(false);
    } catch (...) {
    }
  }
  // Out of the set before its descriptor goes, in case a starting child
  // process holds a copy of it for a moment.
  if (connection.registered) {
    if (VxSocketHandle* socket = context.Binding()) {
      socket->WithHandle([&](VxStackSocketHandle handle) {
        set->Remove(handle);
        return true;
      });
    }
  }
  try {
    context.DoAfterRun();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // Given back before the exception event, as a connection thread gives
  // its yarn back at the end of its run cycle.
  delete connection.yarn;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      try {
        context.DoException(error);
      } catch (...) {
        // Nothing may end the worker.
      }
    } catch (...) {
    }
  }
  std::unique_ptr<Connection> owned;
  {
    std::lock_guard guard(FLock);
    const auto found = FConnections.find(connection.id);
    owned = std::move(found->second);
    FConnections.erase(found);
  }
  // Frees the context, and with it the connection and its socket.
  owned.reset();
}
