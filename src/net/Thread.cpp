/*
 * Runs an OS thread through repeatable run cycles, and parks, wakes, ends and joins it. Start
 * creates the OS thread on first use or wakes one parked in SuspendSelf; ThreadMain then calls
 * Execute, which repeats RunCycle until the thread is terminated. The stop state is shared under
 * FLock, which is recursive so that Stop can call Terminate while holding it; joins happen outside
 * it because the ending body takes it too. At its end the thread either leaves its group and waits
 * to be joined, or frees what it owns and hands itself to a group.
 */
#include "net/Thread.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

#include "net/PipeSignal.h"
#include "net/ThreadGroup.h"
#include "net/Yarn.h"

namespace {

constexpr StringView kDefaultThreadName = u"Thread (unknown)";
constexpr size_t kMaxOsThreadNameLength = 15;  // bytes, the kernel's limit without the NUL

// Names the calling OS thread for debuggers, cut to the kernel's limit
// without splitting a UTF-8 sequence.
void NameCurrentOsThread(const String& name) {
  std::string utf8 = core::ToUtf8(name);
  if (utf8.size() > kMaxOsThreadNameLength) {
    // Continuation bytes have the form 10xxxxxx. With a two-byte character at offsets 14 and 15,
    // utf8[15] is a continuation byte, so the cut moves from 15 to 14 and the whole character is
    // dropped.
    size_t cut = kMaxOsThreadNameLength;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
  }
  pthread_setname_np(pthread_self(), utf8.c_str());
}

}  // namespace

namespace net {

String ExceptionMessage(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return core::FromUtf8(error.what());
}

String ExceptionClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free below, which accepts null when
  // demangling failed.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  String name = core::FromUtf8(status == 0 && demangled != nullptr ? demangled : mangled);
  std::free(demangled);
  return name;
}

}  // namespace net

VxThread::VxThread(bool createSuspended, bool loop, const String& name)
    : FSuspended(createSuspended), FName(name), FLoop(loop) {
  FOptions.Include(itoDataOwner);
  if (createSuspended) FOptions.Include(itoStopped);
}

VxThread::~VxThread() {
  {
    // Cleared before the join, so that a body still running takes the joinable exit in ThreadMain
    // instead of handing a group an object already being destroyed.
    std::lock_guard guard(FLock);
    FFreeOnTerminate = false;
  }
  TerminateAndJoin();
  FreeOwnedObjects();
  if (FGroup && !FGroupLeft) {
    FGroupLeft = true;
    FGroup->Left();
  }
  // Let a holder of the lock finish before the lock goes away.
  std::lock_guard guard(FLock);
}

void VxThread::Start() {
  std::lock_guard guard(FLock);
  if (!FOsThreadCreated && !FSuspended) {
    // Created running: this is the deferred creation of its OS thread.
    Resume();
    return;
  }
  if (!StoppedLocked()) return;
  // A terminated thread keeps itoStopped and is resumed only so that its body can see the flag and
  // end.
  if (Terminated()) {
    FOptions.Include(itoStopped);
  } else {
    FOptions.Exclude(itoStopped);
  }
  Resume();
}

void VxThread::Stop() {
  std::lock_guard guard(FLock);
  if (StoppedLocked()) return;
  // With smSuspend only itoStopped is set, so the body parks after its current cycle and a later
  // Start can continue it.
  if (FStopMode == smTerminate) Terminate();
  FOptions.Include(itoStopped);
}

void VxThread::Terminate() {
  std::lock_guard guard(FLock);
  FOptions.Include(itoStopped);
  FTerminated.store(true);
}

void VxThread::TerminateAndWaitFor() {
  if (FreeOnTerminate()) {
    VxThreadTerminateAndWaitForError::Toss(
        u"Impossible d'appeler TerminateAndWaitFor sur les threads FreeAndTerminate");
  }
  Terminate();
  Start();
  std::thread::id self = std::this_thread::get_id();
  bool joinable = false;
  {
    std::lock_guard guard(FLock);
    // A thread that joined itself would deadlock, so a call from its own body skips the join.
    joinable = FOsThreadCreated && FThreadId != self;
  }
  if (joinable && FThread.joinable()) FThread.join();
}

bool VxThread::Stopped() const {
  std::lock_guard guard(FLock);
  return StoppedLocked();
}

bool VxThread::StoppedLocked() const {
  return Terminated() || FOptions.Contains(itoStopped) || FSuspended;
}

bool VxThread::Suspended() const {
  std::lock_guard guard(FLock);
  return FSuspended;
}

VxThreadOptions VxThread::Options() const {
  std::lock_guard guard(FLock);
  return FOptions;
}

void VxThread::SetOptions(VxThreadOptions value) {
  std::lock_guard guard(FLock);
  FOptions = value;
}

bool VxThread::FreeOnTerminate() const {
  std::lock_guard guard(FLock);
  return FFreeOnTerminate;
}

void VxThread::SetFreeOnTerminate(bool value) {
  std::lock_guard guard(FLock);
  FFreeOnTerminate = value;
}

void VxThread::SetGroup(std::shared_ptr<net::ThreadGroup> group) {
  // Each Enter is paired with one Left; FGroupLeft records that the pair is complete, so neither
  // the destructor nor ThreadMain counts the thread out twice.
  if (FGroup && !FGroupLeft) FGroup->Left();
  FGroup = std::move(group);
  FGroupLeft = false;
  if (FGroup) FGroup->Enter();
}

bool VxThread::IsCurrentThread() const {
  std::lock_guard guard(FLock);
  return FOsThreadCreated && FThreadId == std::this_thread::get_id();
}

// Yarn and owned data last for one cycle: a thread that is parked and started again needs new ones
// for its next cycle.
void VxThread::EndRunCycle() {
  {
    std::lock_guard guard(FLock);
    FOptions.Exclude(itoReqCleanup);
  }
  // The yarn's release takes the scheduler's lock: never under FLock.
  FreeYarn();
  if (Options().Contains(itoDataOwner)) {
    delete FData;
    FData = nullptr;
  }
}

void VxThread::DoException(const std::exception& error) {
  if (OnException) OnException(this, error);
}

void VxThread::FireStopped() {
  if (OnStopped) OnStopped(this);
}

bool VxThread::RunExceptionHandled(const std::exception&) {
  return false;
}

void VxThread::FreeOwnedObjects() {
  FreeYarn();
  if (Options().Contains(itoDataOwner)) {
    delete FData;
    FData = nullptr;
  }
}

// Unlike TerminateAndWaitFor, this creates no OS thread for one never started; it only wakes and
// joins an existing one.
void VxThread::TerminateAndJoin() {
  Terminate();
  bool joinable = false;
  {
    std::lock_guard guard(FLock);
    if (FOsThreadCreated && FThreadId != std::this_thread::get_id()) {
      joinable = true;
      FSuspended = false;
      FResumed.notify_all();
    }
  }
  if (joinable && FThread.joinable()) FThread.join();
}

void VxThread::FreeYarn() {
  // The exchange gives the pointer to a single caller, so repeated calls from the cycle's end,
  // ThreadMain and the destructor delete it once.
  VxYarn* yarn = FYarn.exchange(nullptr);
  delete yarn;
}

void VxThread::Resume() {
  FSuspended = false;
  if (FOsThreadCreated) {
    FResumed.notify_all();
    return;
  }
  if (FName.empty()) FName = String(kDefaultThreadName);
  FThread = std::thread(&VxThread::ThreadMain, this);
  FThreadId = FThread.get_id();
  FOsThreadCreated = true;
}

void VxThread::SuspendSelf() {
  std::unique_lock lock(FLock);
  // A Start that came after the caller's last check has already let it go on.
  if (!StoppedLocked() || Terminated()) return;
  FSuspended = true;
  // The wait releases one level of the recursive FLock, so the caller must not already hold it, or
  // Start could never get in to wake the thread.
  FResumed.wait(lock, [this] { return !FSuspended; });
}

void VxThread::ThreadMain() {
  {
    // Resume stores the thread id under the lock; wait for it to finish.
    std::lock_guard guard(FLock);
  }
  NameCurrentOsThread(FName);
  net::HoldPipeSignalForThisThread();
  Execute();
  // A thread stopped before its first run cycle still gives its yarn back,
  // so that a scheduler waiting for its yarns is not left waiting.
  if (Yarn() != nullptr) {
    try {
      FreeYarn();
    } catch (...) {
    }
  }
  if (!FreeOnTerminate()) {
    if (FGroup && !FGroupLeft) {
      FGroupLeft = true;
      FGroup->Left();
    }
    return;
  }
  try {
    FreeOwnedObjects();
  } catch (...) {
  }
  // This copy keeps the group alive through Finished even if the thread object, and its FGroup
  // with it, is deleted meanwhile.
  std::shared_ptr<net::ThreadGroup> group = FGroup;
  if (!group) {
    group = net::ThreadGroup::Default();
    group->Enter();
  }
  FGroupLeft = true;
  // From here on the group owns this object and may delete it at any time.
  group->Finished(this);
}

void VxThread::Execute() {
  try {
    EnterExecute();
    try {
      while (!Terminated()) {
        if (Stopped()) {
          FireStopped();
          // Asked again because an OnStopped handler may have called Start or Terminate.
          if (Stopped()) {
            if (Terminated()) break;
            SuspendSelf();
            if (Terminated()) break;
          }
        }
        {
          std::lock_guard guard(FLock);
          FOptions.Include(itoReqCleanup);
        }
        RunCycle();
      }
    } catch (...) {
      LeaveExecute();
      throw;
    }
    // Placed outside the inner try so that an exception from LeaveExecute does not make it run a
    // second time.
    LeaveExecute();
  } catch (const std::exception& error) {
    FTerminatingExceptionClass = net::ExceptionClassName(error);
    FTerminatingException = net::ExceptionMessage(error);
    try {
      DoException(error);
    } catch (...) {
      // Nothing may reach the OS thread layer.
    }
    Terminate();
  } catch (...) {
    FTerminatingExceptionClass = u"unknown";
    Terminate();
  }
}

// AfterRun and EndRunCycle run even when PrepareRun or Run fails. The first failure is kept and
// rethrown at the end: if Run and then AfterRun throw, Execute reports the error from Run.
void VxThread::RunCycle() {
  std::exception_ptr failure;
  try {
    PrepareRun();
    do {
      // Without FLoop, Run is called once even if a stop has arrived since Execute's check.
      if (FLoop && Stopped()) break;
      try {
        Run();
      } catch (const std::exception& error) {
        // Only exceptions derived from std::exception can be handled here; anything else goes
        // straight to the outer catch and ends the thread.
        if (!RunExceptionHandled(error)) {
          Terminate();
          throw;
        }
      }
    } while (FLoop);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    AfterRun();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) Terminate();
  try {
    EndRunCycle();
  } catch (...) {
    if (!failure) failure = std::current_exception();
    Terminate();
  }
  if (failure) std::rethrow_exception(failure);
}
