/*
 * Forwards the thread's hooks to a task that the thread owns and deletes. A missing task, or a
 * DoRun that returns false, stops the thread.
 */
#include "net/IdThreadWithTask.h"

#include "net/IdTask.h"

TIdThreadWithTask::TIdThreadWithTask(const String& name) : TIdThread(true, true, name) {}

TIdThreadWithTask::~TIdThreadWithTask() {
  // Joined first, so the thread no longer uses the task when it is deleted.
  TerminateAndJoin();
  delete FTask;
  FTask = nullptr;
}

void TIdThreadWithTask::SetTask(TIdTask* task) {
  // Setting the current task again must not delete it.
  if (task == FTask) return;
  delete FTask;
  FTask = task;
}

TIdTask* TIdThreadWithTask::ReleaseTask() {
  TIdTask* task = FTask;
  // Ownership goes to the caller; the destructor then finds nothing to delete.
  FTask = nullptr;
  return task;
}

void TIdThreadWithTask::PrepareRun() {
  TIdThread::PrepareRun();
  if (FTask != nullptr) FTask->DoBeforeRun();
}

void TIdThreadWithTask::Run() {
  if (FTask == nullptr || !FTask->DoRun()) Stop();
}

void TIdThreadWithTask::AfterRun() {
  if (FTask != nullptr) FTask->DoAfterRun();
  TIdThread::AfterRun();
}

void TIdThreadWithTask::DoException(const std::exception& error) {
  TIdThread::DoException(error);
  if (FTask != nullptr) FTask->DoException(error);
}

void TIdThreadWithTask::FreeOwnedObjects() {
  delete FTask;
  FTask = nullptr;
  TIdThread::FreeOwnedObjects();
}
