// The connection thread: an engine thread that runs one task (the
// connection's context) until the task says it is over.
#pragma once

#include <exception>

#include "net/Thread.h"

class VxTask;

class VxThreadWithTask : public VxThread {
 public:
  // Always created suspended, with Loop true. `name` names the OS thread.
  explicit VxThreadWithTask(const String& name = {});
  // Ends the OS thread first, then frees the task, then the thread's own part.
  ~VxThreadWithTask() override;

  VxTask* Task() const { return FTask; }
  // Takes ownership of `task`; a different previous task is freed. Before
  // Start, or on the thread itself.
  void SetTask(VxTask* task);
  // Gives up ownership of the task without freeing it (for a creator whose
  // start failed and which frees the task itself).
  VxTask* ReleaseTask();

 protected:
  // The base hook, then the task's DoBeforeRun.
  void PrepareRun() override;
  // The task's DoRun; Stop when it returns false.
  void Run() override;
  // The task's DoAfterRun, then the base hook.
  void AfterRun() override;
  // The thread's OnException, then the task's DoException.
  void DoException(const std::exception& error) override;
  // Frees the task, then the yarn and data.
  void FreeOwnedObjects() override;

 private:
  VxTask* FTask = nullptr;  // owned
};
