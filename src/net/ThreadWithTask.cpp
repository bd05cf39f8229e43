/*
 * Runs one owned task on an engine thread, forwarding the thread's hooks to the task when there is
 * one.
 */
#include "net/ThreadWithTask.h"

#include "net/Task.h"

VxThreadWithTask::VxThreadWithTask(const String& name) : VxThread(true, true, name) {}

VxThreadWithTask::~VxThreadWithTask() {
  // Joined first because the body running on the OS thread still reaches the task through FTask.
  TerminateAndJoin();
  delete FTask;
  FTask = nullptr;
}

void VxThreadWithTask::SetTask(VxTask* task) {
  // Setting the same task again must not free it.
  if (task == FTask) return;
  delete FTask;
  FTask = task;
}

VxTask* VxThreadWithTask::ReleaseTask() {
  VxTask* task = FTask;
  FTask = nullptr;
  return task;
}

void VxThreadWithTask::PrepareRun() {
  VxThread::PrepareRun();
  if (FTask != nullptr) FTask->DoBeforeRun();
}

void VxThreadWithTask::Run() {
  if (FTask == nullptr || !FTask->DoRun()) Stop();
}

void VxThreadWithTask::AfterRun() {
  if (FTask != nullptr) FTask->DoAfterRun();
  VxThread::AfterRun();
}

void VxThreadWithTask::DoException(const std::exception& error) {
  VxThread::DoException(error);
  if (FTask != nullptr) FTask->DoException(error);
}

void VxThreadWithTask::FreeOwnedObjects() {
  delete FTask;
  FTask = nullptr;
  VxThread::FreeOwnedObjects();
}
