// The engine's thread: one OS thread running a loop of run cycles, which can
// be created suspended, stopped, started again and terminated.
//
// A suspended thread is a thread whose OS thread has not been created yet, or
// one that waits on a condition variable inside its body until Start resumes
// it. A thread that frees itself on termination (FreeOnTerminate) frees what
// it owns on its own OS thread when its body ends and then hands the object to
// its thread group, which joins and deletes it; no OS thread is ever detached.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/Exception.h"
#include "core/Text.h"

class VxYarn;
class VxThread;
namespace net {
class ThreadGroup;
}

// TerminateAndWaitFor called on a thread that frees itself.
VELANOX_DECLARE_EXCEPTION(VxThreadTerminateAndWaitForError, VxError);

// What Stop does besides marking the thread stopped.
enum VxThreadStopMode { smTerminate, smSuspend };

enum VxThreadOption { itoStopped, itoReqCleanup, itoDataOwner, itoTag };

// A set of VxThreadOption values.
class VxThreadOptions {
 public:
  constexpr VxThreadOptions() = default;
  constexpr VxThreadOptions(std::initializer_list<VxThreadOption> options) {
    for (VxThreadOption option : options) Include(option);
  }
  constexpr bool Contains(VxThreadOption option) const { return (FBits & Bit(option)) != 0; }
  constexpr void Include(VxThreadOption option) { FBits |= Bit(option); }
  constexpr void Exclude(VxThreadOption option) { FBits &= static_cast<uint8_t>(~Bit(option)); }
  constexpr bool operator==(const VxThreadOptions&) const = default;

 private:
  static constexpr uint8_t Bit(VxThreadOption option) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(option));
  }
  uint8_t FBits = 0;
};

// Scheduling priority levels. Linux gives unprivileged programs no way to
// raise a thread above normal, so the level is kept as a setting only.
enum VxThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

namespace net {
// An object a thread or a task may own in its Data slot.
class OwnedData {
 public:
  virtual ~OwnedData() = default;
};

// The message of any exception: the engine's own text, else what() read as UTF-8.
String ExceptionMessage(const std::exception& error);
// The class name of an exception object, as the debugger would show it.
String ExceptionClassName(const std::exception& error);
}  // namespace net

using VxExceptionThreadEvent = std::function<void(VxThread* thread, const std::exception& error)>;
using VxNotifyThreadEvent = std::function<void(VxThread* thread)>;

class VxThread {
 public:
  // The OS thread is created by the first Start: a thread created suspended
  // counts as suspended until then; one created running counts as running,
  // and its creator calls Start once the object is fully built (the body runs
  // virtual steps that a C++ object under construction does not have yet).
  // An empty name becomes "Thread (unknown)" when the OS thread is created.
  explicit VxThread(bool createSuspended = true, bool loop = true, const String& name = {});
  // Terminates the thread, wakes it and waits for its OS thread to end, then
  // frees the yarn and the owned data. Must not run on the thread itself
  // unless the OS thread was never created. Classes whose Run uses their own
  // members call TerminateAndJoin first in their destructor.
  virtual ~VxThread();
  VxThread(const VxThread&) = delete;
  VxThread& operator=(const VxThread&) = delete;

  // Any thread. Only acts on a stopped thread: a terminated one is resumed so
  // that it runs to its end, any other has itoStopped cleared and is resumed.
  // Raises std::system_error when the OS refuses a new thread.
  virtual void Start();
  // Any thread. Marks a running thread stopped and, with smTerminate,
  // terminates it; the body notices between run steps.
  virtual void Stop();
  // Any thread. Sets itoStopped and the terminated flag.
  virtual void Terminate();
  // Not on the thread itself. Raises VxThreadTerminateAndWaitForError on a thread
  // that frees itself; otherwise Terminate, Start and wait for the OS thread.
  virtual void TerminateAndWaitFor();

  // True when terminated, stopped (itoStopped) or suspended.
  bool Stopped() const;
  bool Terminated() const { return FTerminated.load(); }
  bool Suspended() const;

  const String& Name() const { return FName; }
  // Before Start only.
  void SetName(const String& value) { FName = value; }
  bool Loop() const { return FLoop; }
  void SetLoop(bool value) { FLoop = value; }
  VxThreadStopMode StopMode() const { return FStopMode; }
  void SetStopMode(VxThreadStopMode value) { FStopMode = value; }
  VxThreadPriority Priority() const { return FPriority; }
  void SetPriority(VxThreadPriority value) { FPriority = value; }
  VxThreadOptions Options() const;
  void SetOptions(VxThreadOptions value);
  bool FreeOnTerminate() const;
  // When true the thread frees itself once its body ends (see the file comment).
  void SetFreeOnTerminate(bool value);

  // The data object; freed at the end of each run cycle and on destruction
  // when itoDataOwner is set.
  net::OwnedData* Data() const { return FData; }
  void SetData(net::OwnedData* value) { FData = value; }
  // The yarn bound to this thread; the thread owns it and frees it at the end
  // of each run cycle. Set by the yarn itself and cleared by its scheduler.
  VxYarn* Yarn() const { return FYarn.load(); }
  void SetYarn(VxYarn* value) { FYarn.store(value); }

  // Joins the group before the thread is started; the group counts the thread
  // until it has ended and frees it when it frees itself.
  void SetGroup(std::shared_ptr<net::ThreadGroup> group);
  // True when called from this thread's own OS thread.
  bool IsCurrentThread() const;

  // Message and class of the exception that ended the body; empty otherwise.
  // Read them once the thread has ended.
  const String& TerminatingException() const { return FTerminatingException; }
  const String& TerminatingExceptionClass() const { return FTerminatingExceptionClass; }

  // Fired on this thread.
  VxExceptionThreadEvent OnException;
  VxNotifyThreadEvent OnStopped;

 protected:
  // Hooks of the body, all run on this thread; empty in the base class.
  virtual void AfterRun() {}
  virtual void LeaveExecute() {}
  virtual void EnterExecute() {}
  virtual void PrepareRun() {}
  // Clears itoReqCleanup, frees the yarn and, with itoDataOwner, the data.
  virtual void EndRunCycle();
  // Fires OnException.
  virtual void DoException(const std::exception& error);
  // Fires OnStopped.
  virtual void FireStopped();
  // True keeps the loop going after `error` left Run; false (the base) ends
  // the thread with it.
  virtual bool RunExceptionHandled(const std::exception& error);
  // One run step.
  virtual void Run() = 0;
  // Frees what the thread owns besides itself (the base: yarn and owned data).
  // Runs on the thread when it frees itself, else in the destructor.
  virtual void FreeOwnedObjects();

  // Terminates the thread, wakes it and joins its OS thread when one was
  // created and this is not it. Safe to call more than once.
  void TerminateAndJoin();
  // Frees the bound yarn, if any (the yarn's release runs first).
  void FreeYarn();

 private:
  void ThreadMain();
  void Execute();
  void RunCycle();
  void SuspendSelf();
  // Under FLock: lets a suspended thread run, creating its OS thread first.
  void Resume();
  bool StoppedLocked() const;

  // Guards the stop state: options, suspension, the OS thread object.
  mutable std::recursive_mutex FLock;
  std::condition_variable_any FResumed;
  std::thread FThread;            // created by the first Resume
  std::thread::id FThreadId;      // id of FThread once created
  bool FOsThreadCreated = false;  // guarded by FLock
  bool FSuspended = true;         // guarded by FLock
  bool FFreeOnTerminate = false;  // guarded by FLock
  VxThreadOptions FOptions;       // guarded by FLock
  std::atomic<bool> FTerminated{false};

  String FName;
  bool FLoop;
  VxThreadStopMode FStopMode = smTerminate;
  VxThreadPriority FPriority = tpNormal;
  net::OwnedData* FData = nullptr;
  std::atomic<VxYarn*> FYarn{nullptr};
  std::shared_ptr<net::ThreadGroup> FGroup;
  bool FGroupLeft = false;  // the group was told this thread ended
  String FTerminatingException;
  String FTerminatingExceptionClass;
};
