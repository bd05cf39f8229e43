#include "net/IdScheduler.h"

#include <chrono>
#include <vector>

#include "net/IdThreadGroup.h"
#include "net/IdThreadWithTask.h"

namespace {

// Longest pause between two checks of TerminateAllYarns; a release wakes it
// earlier.
constexpr std::chrono::milliseconds kTerminateAllYarnsCheckInterval{500};

}  // namespace

// ---- TIdScheduler -----------------------------------------------------------

TIdScheduler::TIdScheduler() = default;

TIdScheduler::~TIdScheduler() = default;

void TIdScheduler::ReleaseYarn(TIdYarn* yarn) {
  FActiveYarns.Remove(yarn);
  NotifyYarnReleased();
}

void TIdScheduler::NotifyYarnReleased() {
  std::lock_guard guard(FReleaseLock);
  ++FReleaseCount;
  FYarnReleased.notify_all();
}

void TIdScheduler::TerminateAllYarns() {
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard guard(FReleaseLock);
      seen = FReleaseCount;
    }
    {
      net::ListLock<TIdYarn> lock(FActiveYarns);
      if (lock.Items().empty()) return;
      // TerminateYarn may free a yarn (and so shrink the list): walk a copy.
      const std::vector<TIdYarn*> yarns = lock.Items();
      for (auto it = yarns.rbegin(); it != yarns.rend(); ++it) TerminateYarn(*it);
    }
    std::unique_lock wait(FReleaseLock);
    FYarnReleased.wait_for(wait, kTerminateAllYarnsCheckInterval,
                           [&] { return FReleaseCount != seen; });
  }
}

// ---- TIdYarnOfThread --------------------------------------------------------

TIdYarnOfThread::TIdYarnOfThread(TIdSchedulerOfThread* scheduler, TIdThreadWithTask* thread)
    : FScheduler(scheduler), FThread(thread) {
  if (FThread != nullptr) FThread->SetYarn(this);
}

TIdYarnOfThread::~TIdYarnOfThread() {
  if (FScheduler != nullptr) FScheduler->ReleaseYarn(this);
}

// ---- TIdSchedulerOfThread ---------------------------------------------------

TIdSchedulerOfThread::TIdSchedulerOfThread() : FThreads(std::make_shared<net::ThreadGroup>()) {
  SetThreadClass(nullptr);
}

TIdSchedulerOfThread::~TIdSchedulerOfThread() {
  TerminateAllYarns();
}

void TIdSchedulerOfThread::SetThreadClass(TIdThreadWithTaskClass value) {
  if (value) {
    FThreadClass = std::move(value);
  } else {
    FThreadClass = [](const String& name) { return std::make_unique<TIdThreadWithTask>(name); };
  }
}

TIdThreadWithTask* TIdSchedulerOfThread::NewThread() {
  if (FMaxThreads != 0 && !ActiveYarns().IsCountLessThan(static_cast<size_t>(FMaxThreads) + 1)) {
    EIdSchedulerMaxThreadsExceeded::Toss(
        u"Le nombre maximal de threads pour ce planificateur a été dépassé.");
  }
  std::unique_ptr<TIdThreadWithTask> thread = FThreadClass(Name() + u" User");
  if (FThreadPriority != tpNormal) thread->SetPriority(FThreadPriority);
  thread->SetGroup(FThreads);
  return thread.release();
}

TIdYarnOfThread* TIdSchedulerOfThread::NewYarn(TIdThreadWithTask* thread) {
  if (thread == nullptr) {
    EIdException::Toss(u"Le thread doit être spécifié pour le planificateur.");
  }
  return new TIdYarnOfThread(this, thread);
}

TIdYarn* TIdSchedulerOfThread::AcquireYarn() {
  std::unique_ptr<TIdThreadWithTask> thread(NewThread());
  TIdYarnOfThread* yarn = NewYarn(thread.get());
  thread.release();  // from now on the yarn's release frees the thread
  ActiveYarns().Add(yarn);
  return yarn;
}

void TIdSchedulerOfThread::ReleaseYarn(TIdYarn* yarn) {
  auto* threadYarn = static_cast<TIdYarnOfThread*>(yarn);
  TIdThreadWithTask* thread = nullptr;
  {
    net::ListLock<TIdYarn> lock(ActiveYarns());
    thread = threadYarn->Thread();
    threadYarn->SetThread(nullptr);
    ActiveYarns().Remove(yarn);
  }
  if (thread != nullptr) {
    if (thread->Yarn() == yarn) thread->SetYarn(nullptr);
    thread->Terminate();
    if (thread->IsCurrentThread()) {
      thread->SetFreeOnTerminate(true);
    } else {
      // A spare thread, or one that never got to run: wake it, wait for its
      // end and free it (the destructor does all three).
      delete thread;
    }
  }
  NotifyYarnReleased();
}

void TIdSchedulerOfThread::StartYarn(TIdYarn* yarn, TIdTask* task) {
  TIdThreadWithTask* thread = static_cast<TIdYarnOfThread*>(yarn)->Thread();
  thread->SetTask(task);
  try {
    thread->Start();
  } catch (...) {
    // The thread did not start: the task stays the caller's.
    thread->ReleaseTask();
    throw;
  }
}

void TIdSchedulerOfThread::TerminateYarn(TIdYarn* yarn) {
  auto* threadYarn = static_cast<TIdYarnOfThread*>(yarn);
  // Held throughout: a running thread cannot release its yarn (and free
  // itself) while it is being stopped here.
  net::ListLock<TIdYarn> lock(ActiveYarns());
  TIdThreadWithTask* thread = threadYarn->Thread();
  if (thread == nullptr || thread->Suspended()) {
    delete threadYarn;
  } else {
    thread->Stop();
  }
}

void TIdSchedulerOfThread::TerminateAllYarns() {
  TIdScheduler::TerminateAllYarns();
  FThreads->WaitUntilEmpty();
}
