// Schedulers hand out the units that run connection tasks. The thread
// schedulers give one engine thread per connection, each behind a yarn.
//
// Life of a yarn: AcquireYarn (listener thread, before it waits for a
// connection) creates a suspended spare thread and its yarn; StartYarn gives
// the thread its task and starts it; when the task is over the thread frees
// its yarn, which releases it here and lets the thread free itself.
// TerminateAllYarns (the deactivating thread) stops every running thread,
// frees every spare one and returns once all of them have ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/Exception.h"
#include "net/Component.h"
#include "net/Thread.h"
#include "net/ThreadSafe.h"
#include "net/Yarn.h"

class VxTask;
class VxThreadWithTask;
class VxSchedulerOfThread;
namespace net {
class ThreadGroup;
}

// A thread scheduler asked for more threads than its MaxThreads.
VELANOX_DECLARE_EXCEPTION(VxSchedulerMaxThreadsExceededError, VxError);

class VxScheduler : public VxComponent {
 public:
  VxScheduler();
  // Derived schedulers terminate their yarns in their own destructor.
  ~VxScheduler() override;

  // A new yarn, counted in ActiveYarns until it is released. Any thread.
  virtual VxYarn* AcquireYarn() = 0;
  // Prepares the scheduler before a server starts using it; empty here.
  virtual void Init() {}
  // Called by a yarn being freed: forget it. Any thread.
  virtual void ReleaseYarn(VxYarn* yarn);
  // Runs `task` (ownership passes to the scheduler's unit) on `yarn`. On an
  // exception the task is still the caller's.
  virtual void StartYarn(VxYarn* yarn, VxTask* task) = 0;
  // Asks the unit behind `yarn` to end.
  virtual void TerminateYarn(VxYarn* yarn) = 0;
  // Terminates every active yarn, then waits until all are released,
  // checking at least every 500 ms and without upper limit. Any thread but
  // the scheduler's own units; callers make sure no new yarn is acquired
  // meanwhile (the server stops its listeners first).
  virtual void TerminateAllYarns();

  // The yarns handed out and not yet released; the list does not own them.
  VxThreadSafeObjectList<VxYarn>& ActiveYarns() { return FActiveYarns; }

 protected:
  // Wakes a TerminateAllYarns waiting for releases.
  void NotifyYarnReleased();

 private:
  VxThreadSafeObjectList<VxYarn> FActiveYarns;
  std::mutex FReleaseLock;
  std::condition_variable FYarnReleased;
  uint64_t FReleaseCount = 0;  // guarded by FReleaseLock
};

// The yarn of a thread scheduler: binds itself to its thread at creation and
// releases itself to its scheduler when freed.
class VxYarnOfThread : public VxYarn {
 public:
  // Sets `thread`'s Yarn to this yarn. Neither pointer is owned.
  VxYarnOfThread(VxSchedulerOfThread* scheduler, VxThreadWithTask* thread);
  // Calls the scheduler's ReleaseYarn.
  ~VxYarnOfThread() override;

  VxSchedulerOfThread* Scheduler() const { return FScheduler; }
  // Read and cleared by the scheduler under its ActiveYarns lock.
  VxThreadWithTask* Thread() const { return FThread; }
  void SetThread(VxThreadWithTask* value) { FThread = value; }

 private:
  VxSchedulerOfThread* FScheduler;
  VxThreadWithTask* FThread;
};

// Makes the thread object of a thread scheduler; `name` names its OS thread.
using VxThreadWithTaskClass = std::function<std::unique_ptr<VxThreadWithTask>(const String& name)>;

class VxSchedulerOfThread : public VxScheduler {
 public:
  VxSchedulerOfThread();
  // Terminates all yarns and waits for every thread of this scheduler.
  ~VxSchedulerOfThread() override;

  // NewThread then NewYarn; the yarn joins ActiveYarns. Raises
  // VxSchedulerMaxThreadsExceededError past MaxThreads.
  VxYarn* AcquireYarn() override;
  // Forgets the yarn and ends its thread: a thread releasing its own yarn is
  // marked to free itself; any other is woken, joined and freed here.
  void ReleaseYarn(VxYarn* yarn) override;
  void StartYarn(VxYarn* yarn, VxTask* task) override;
  // A yarn without thread or with a spare (suspended) thread is freed; a
  // running thread is stopped and frees its yarn itself.
  void TerminateYarn(VxYarn* yarn) override;
  // Then also waits until every thread made by this scheduler has ended.
  void TerminateAllYarns() override;

  // 0 means no limit.
  int MaxThreads() const { return FMaxThreads; }
  void SetMaxThreads(int value) { FMaxThreads = value; }
  // Priority of the threads it makes. The server leaves it normal; kept as
  // a setting of the thread pool, like MaxThreads.
  VxThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(VxThreadPriority value) { FThreadPriority = value; }
  const VxThreadWithTaskClass& ThreadClass() const { return FThreadClass; }
  // An empty value restores the default class (VxThreadWithTask).
  void SetThreadClass(VxThreadWithTaskClass value);

 protected:
  // A new suspended thread named "<scheduler name> User", without task.
  // The caller owns it.
  virtual VxThreadWithTask* NewThread();
  // A yarn bound to `thread`; raises VxError when `thread` is null.
  virtual VxYarnOfThread* NewYarn(VxThreadWithTask* thread);

 private:
  int FMaxThreads = 0;
  VxThreadPriority FThreadPriority = tpNormal;
  VxThreadWithTaskClass FThreadClass;
  // Every thread made here, until it has ended.
  std::shared_ptr<net::ThreadGroup> FThreads;
};

// The scheduler a server creates when it is given none.
class VxSchedulerOfThreadDefault : public VxSchedulerOfThread {};
