#include "net/SchedulerOfThreadPool.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/DateTime.h"
#include "net/Context.h"
#include "net/EpollSet.h"
#include "net/IOHandler.h"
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
    kParking,  // its worker is arming it in the set
    kParked,   // in the set, no worker has it
  };

  Connection(uint64_t connectionId, VxContext* task, VxYarnOfPool* connectionYarn)
      : id(connectionId), context(task), yarn(connectionYarn) {}

  const uint64_t id;
  const std::unique_ptr<VxContext> context;
  VxYarnOfPool* const yarn;  // freed when the connection ends

  // Guarded by the pool's lock.
  State state = State::kQueued;
  bool inputWhileParking = false;  // its report came before it was parked
  bool expired = false;            // taken by the sweep: past its idle deadline
  uint64_t deadline = net::kNoIdleDeadline;
  bool armed = false;  // in the set (since its first park)

  // Set by TerminateYarn, read by the worker that has it.
  std::atomic<bool> terminate{false};
  // Only the worker that has it.
  bool prepared = false;  // the before-run step ran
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
  net::EpollSet* set = nullptr;
  {
    std::lock_guard guard(FLock);
    set = FSet.get();
    if (FStopping) {
      set->Signal();
      worker.Terminate();
      return;
    }
  }
  const int timeout = static_cast<int>(
      std::clamp(FIdleShrinkTime, kShortestWait, std::chrono::milliseconds(kSweepInterval))
          .count());
  const net::EpollSet::Report report = set->Wait(timeout);
  const uint64_t now = Now();

  Connection* taken = nullptr;
  std::vector<Connection*> expired;  // empty: no allocation
  {
    std::lock_guard guard(FLock);
    if (FStopping) {
      set->Signal();
      worker.Terminate();
      return;
    }
    if (report.kind == net::EpollSet::Report::kSignal && !FReady.empty()) {
      taken = FReady.front();
      FReady.pop_front();
      taken->state = Connection::State::kServed;
    } else if (report.kind == net::EpollSet::Report::kSocket) {
      const auto found = FConnections.find(report.id);
      // Not found: a late report of a connection that is over.
      if (found != FConnections.end()) {
        Connection& connection = *found->second;
        if (connection.state == Connection::State::kParked) {
          connection.state = Connection::State::kServed;
          --FParkedCount;
          taken = &connection;
        } else if (connection.state == Connection::State::kParking) {
          connection.inputWhileParking = true;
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
  if (taken != nullptr) Serve(*taken);
  for (Connection* connection : expired) End(*connection, nullptr);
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
  std::exception_ptr failure;
  try {
    // Taken from the set: its input (or its end) is there for the step to read.
    bool stepDue = connection.prepared;
    if (stepDue) {
      if (VxIOHandler* handler = IOHandlerOf(context)) handler->NoteInputReady();
    }
    if (!connection.prepared) {
      connection.prepared = true;
      context.DoBeforeRun();
    }
    for (;;) {
      if (connection.terminate.load()) break;
      if (!stepDue && !HasPendingInput(context)) {
        const Outcome outcome = Park(connection);
        if (outcome == Outcome::kParked) return;
        if (outcome == Outcome::kEnd) break;
        // Served again: the set reported its input while it was being parked.
        if (VxIOHandler* handler = IOHandlerOf(context)) handler->NoteInputReady();
      }
      stepDue = false;
      if (!context.DoRun()) break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  End(connection, failure);
}

VxSchedulerOfThreadPool::Outcome VxSchedulerOfThreadPool::Park(Connection& connection) {
  VxSocketHandle* socket = connection.context->Binding();
  if (socket == nullptr) return Outcome::kEnd;
  // Asked on this thread, before anyone else may take the connection.
  const uint64_t deadline = connection.context->IdleDeadline();
  net::EpollSet* set = nullptr;
  bool added = false;
  {
    std::lock_guard guard(FLock);
    if (connection.terminate.load()) return Outcome::kEnd;
    connection.state = Connection::State::kParking;
    connection.inputWhileParking = false;
    connection.deadline = deadline;
    added = connection.armed;
    set = FSet.get();
  }
  // While parking, nobody else takes the connection: its socket stays.
  const bool armed = socket->WithHandle(
      [&](VxStackSocketHandle handle) { return set->Arm(handle, connection.id, added); });
  std::lock_guard guard(FLock);
  if (armed) connection.armed = true;
  if (!armed || connection.terminate.load()) {
    connection.state = Connection::State::kServed;
    return Outcome::kEnd;
  }
  if (connection.inputWhileParking) {
    // Its one report came already: serve it on.
    connection.state = Connection::State::kServed;
    return Outcome::kServeAgain;
  }
  connection.state = Connection::State::kParked;
  ++FParkedCount;
  return Outcome::kParked;
}

void VxSchedulerOfThreadPool::End(Connection& connection, std::exception_ptr failure) {
  VxContext& context = *connection.context;
  net::EpollSet* set = nullptr;
  bool expired = false;
  {
    std::lock_guard guard(FLock);
    set = FSet.get();
    expired = connection.expired;
  }
  VxTCPConnection* tcp = context.Connection();
  // Past its idle deadline: closed without a word, as a step that waited
  // for its input would have closed it.
  if (expired && tcp != nullptr) {
    try {
      tcp->Disconnect(false);
    } catch (...) {
    }
  }
  // Out of the set before its descriptor goes, in case a starting child
  // process holds a copy of it for a moment.
  if (connection.armed) {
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
