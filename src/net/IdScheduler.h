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
#include "net/IdComponent.h"
#include "net/IdThread.h"
#include "net/IdThreadSafe.h"
#include "net/IdYarn.h"

class TIdTask;
class TIdThreadWithTask;
class TIdSchedulerOfThread;
namespace net {
class ThreadGroup;
}

// A thread scheduler asked for more threads than its MaxThreads.
VELANOX_DECLARE_EXCEPTION(EIdSchedulerMaxThreadsExceeded, EIdException);

class TIdScheduler : public TIdComponent {
 public:
  TIdScheduler();
  // Derived schedulers terminate their yarns in their own destructor.
  ~TIdScheduler() override;

  // A new yarn, counted in ActiveYarns until it is released. Any thread.
  virtual TIdYarn* AcquireYarn() = 0;
  // Prepares the scheduler before a server starts using it; empty here.
  virtual void Init() {}
  // Called by a yarn being freed: forget it. Any thread.
  virtual void ReleaseYarn(TIdYarn* yarn);
  // Runs `task` (ownership passes to the scheduler's unit) on `yarn`. On an
  // exception the task is still the caller's.
  virtual void StartYarn(TIdYarn* yarn, TIdTask* task) = 0;
  // Asks the unit behind `yarn` to end.
  virtual void TerminateYarn(TIdYarn* yarn) = 0;
  // Terminates every active yarn, then waits until all are released,
  // checking at least every 500 ms and without upper limit. Any thread but
  // the scheduler's own units; callers make sure no new yarn is acquired
  // meanwhile (the server stops its listeners first).
  virtual void TerminateAllYarns();

  // The yarns handed out and not yet released; the list does not own them.
  TIdThreadSafeObjectList<TIdYarn>& ActiveYarns() { return FActiveYarns; }

 protected:
  // Wakes a TerminateAllYarns waiting for releases.
  void NotifyYarnReleased();

 private:
  TIdThreadSafeObjectList<TIdYarn> FActiveYarns;
  std::mutex FReleaseLock;
  std::condition_variable FYarnReleased;
  uint64_t FReleaseCount = 0;  // guarded by FReleaseLock
};

// The yarn of a thread scheduler: binds itself to its thread at creation and
// releases itself to its scheduler when freed.
class TIdYarnOfThread : public TIdYarn {
 public:
  // Sets `thread`'s Yarn to this yarn. Neither pointer is owned.
  TIdYarnOfThread(TIdSchedulerOfThread* scheduler, TIdThreadWithTask* thread);
  // Calls the scheduler's ReleaseYarn.
  ~TIdYarnOfThread() override;

  TIdSchedulerOfThread* Scheduler() const { return FScheduler; }
  // Read and cleared by the scheduler under its ActiveYarns lock.
  TIdThreadWithTask* Thread() const { return FThread; }
  void SetThread(TIdThreadWithTask* value) { FThread = value; }

 private:
  TIdSchedulerOfThread* FScheduler;
  TIdThreadWithTask* FThread;
};

// Makes the thread object of a thread scheduler; `name` names its OS thread.
using TIdThreadWithTaskClass =
    std::function<std::unique_ptr<TIdThreadWithTask>(const String& name)>;

class TIdSchedulerOfThread : public TIdScheduler {
 public:
  TIdSchedulerOfThread();
  // Terminates all yarns and waits for every thread of this scheduler.
  ~TIdSchedulerOfThread() override;

  // NewThread then NewYarn; the yarn joins ActiveYarns. Raises
  // EIdSchedulerMaxThreadsExceeded past MaxThreads.
  TIdYarn* AcquireYarn() override;
  // Forgets the yarn and ends its thread: a thread releasing its own yarn is
  // marked to free itself; any other is woken, joined and freed here.
  void ReleaseYarn(TIdYarn* yarn) override;
  void StartYarn(TIdYarn* yarn, TIdTask* task) override;
  // A yarn without thread or with a spare (suspended) thread is freed; a
  // running thread is stopped and frees its yarn itself.
  void TerminateYarn(TIdYarn* yarn) override;
  // Then also waits until every thread made by this scheduler has ended.
  void TerminateAllYarns() override;

  // 0 means no limit.
  int MaxThreads() const { return FMaxThreads; }
  void SetMaxThreads(int value) { FMaxThreads = value; }
  TIdThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TIdThreadPriority value) { FThreadPriority = value; }
  const TIdThreadWithTaskClass& ThreadClass() const { return FThreadClass; }
  // An empty value restores the default class (TIdThreadWithTask).
  void SetThreadClass(TIdThreadWithTaskClass value);

 protected:
  // A new suspended thread named "<scheduler name> User", without task.
  // The caller owns it.
  virtual TIdThreadWithTask* NewThread();
  // A yarn bound to `thread`; raises EIdException when `thread` is null.
  virtual TIdYarnOfThread* NewYarn(TIdThreadWithTask* thread);

 private:
  int FMaxThreads = 0;
  TIdThreadPriority FThreadPriority = tpNormal;
  TIdThreadWithTaskClass FThreadClass;
  // Every thread made here, until it has ended.
  std::shared_ptr<net::ThreadGroup> FThreads;
};

// The scheduler a server creates when it is given none.
class TIdSchedulerOfThreadDefault : public TIdSchedulerOfThread {};
