#include "net/Scheduler.h"

#include <chrono>
#include <vector>

#include "net/ThreadGroup.h"
#include "net/ThreadWithTask.h"

namespace {

// Longest pause between two checks of TerminateAllYarns; a release wakes it
// earlier.
constexpr std::chrono::milliseconds kTerminateAllYarnsCheckInterval{500};

}  // namespace

// ---- VxScheduler -----------------------------------------------------------

VxScheduler::VxScheduler() = default;

VxScheduler::~VxScheduler() = default;

void VxScheduler::ReleaseYarn(VxYarn* yarn) {
  FActiveYarns.Remove(yarn);
  NotifyYarnReleased();
}

void VxScheduler::NotifyYarnReleased() {
  std::lock_guard guard(FReleaseLock);
  ++FReleaseCount;
  FYarnReleased.notify_all();
}

void VxScheduler::TerminateAllYarns() {
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard guard(FReleaseLock);
      seen = FReleaseCount;
    }
    {
      net::ListLock<VxYarn> lock(FActiveYarns);
      if (lock.Items().empty()) return;
      // TerminateYarn may free a yarn (and so shrink the list): walk a copy.
      const std::vector<VxYarn*> yarns = lock.Items();
      for (auto it = yarns.rbegin(); it != yarns.rend(); ++it) TerminateYarn(*it);
    }
    std::unique_lock wait(FReleaseLock);
    FYarnReleased.wait_for(wait, kTerminateAllYarnsCheckInterval,
                           [&] { return FReleaseCount != seen; });
  }
}

// ---- VxYarnOfThread --------------------------------------------------------

VxYarnOfThread::VxYarnOfThread(VxSchedulerOfThread* scheduler, VxThreadWithTask* thread)
    : FScheduler(scheduler), FThread(thread) {
  if (FThread != nullptr) FThread->SetYarn(this);
}

VxYarnOfThread::~VxYarnOfThread() {
  if (FScheduler != nullptr) FScheduler->ReleaseYarn(this);
}

// ---- VxSchedulerOfThread ---------------------------------------------------

VxSchedulerOfThread::VxSchedulerOfThread() : FThreads(std::make_shared<net::ThreadGroup>()) {
  SetThreadClass(nullptr);
}

VxSchedulerOfThread::~VxSchedulerOfThread() {
  TerminateAllYarns();
}

void VxSchedulerOfThread::SetThreadClass(VxThreadWithTaskClass value) {
  if (value) {
    FThreadClass = std::move(value);
  } else {
    FThreadClass = [](const String& name) { return std::make_unique<VxThreadWithTask>(name); };
  }
}

VxThreadWithTask* VxSchedulerOfThread::NewThread() {
  if (FMaxThreads != 0 && !ActiveYarns().IsCountLessThan(static_cast<size_t>(FMaxThreads) + 1)) {
    VxSchedulerMaxThreadsExceededError::Toss(
        u"Le nombre maximal de threads pour ce planificateur a été dépassé.");
  }
  std::unique_ptr<VxThreadWithTask> thread = FThreadClass(Name() + u" User");
  if (FThreadPriority != tpNormal) thread->SetPriority(FThreadPriority);
  thread->SetGroup(FThreads);
  return thread.release();
}

VxYarnOfThread* VxSchedulerOfThread::NewYarn(VxThreadWithTask* thread) {
  if (thread == nullptr) {
    VxError::Toss(u"Le thread doit être spécifié pour le planificateur.");
  }
  return new VxYarnOfThread(this, thread);
}

VxYarn* VxSchedulerOfThread::AcquireYarn() {
  std::unique_ptr<VxThreadWithTask> thread(NewThread());
  VxYarnOfThread* yarn = NewYarn(thread.get());
  static_cast<void>(thread.release());  // from now on the yarn's release frees the thread
  ActiveYarns().Add(yarn);
  return yarn;
}

void VxSchedulerOfThread::ReleaseYarn(VxYarn* yarn) {
  auto* threadYarn = static_cast<VxYarnOfThread*>(yarn);
  VxThreadWithTask* thread = nullptr;
  {
    net::ListLock<VxYarn> lock(ActiveYarns());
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

void VxSchedulerOfThread::StartYarn(VxYarn* yarn, VxTask* task) {
  VxThreadWithTask* thread = static_cast<VxYarnOfThread*>(yarn)->Thread();
  thread->SetTask(task);
  try {
    thread->Start();
  } catch (...) {
    // The thread did not start: the task stays the caller's.
    thread->ReleaseTask();
    throw;
  }
}

void VxSchedulerOfThread::TerminateYarn(VxYarn* yarn) {
  auto* threadYarn = static_cast<VxYarnOfThread*>(yarn);
  // Held throughout: a running thread cannot release its yarn (and free
  // itself) while it is being stopped here.
  net::ListLock<VxYarn> lock(ActiveYarns());
  VxThreadWithTask* thread = threadYarn->Thread();
  if (thread == nullptr || thread->Suspended()) {
    delete threadYarn;
  } else {
    thread->Stop();
  }
}

void VxSchedulerOfThread::TerminateAllYarns() {
  VxScheduler::TerminateAllYarns();
  FThreads->WaitUntilEmpty();
}
