// A task is the work a connection thread runs: prepared once, run step by
// step while it asks to go on, then finished. The connection context is the
// engine's task.
#pragma once

#include <exception>
#include <memory>

#include "net/Thread.h"

class VxYarn;

class VxTask {
 public:
  // `yarn` (not owned) is the handle of the thread that will run the task.
  explicit VxTask(VxYarn* yarn);
  virtual ~VxTask();
  VxTask(const VxTask&) = delete;
  VxTask& operator=(const VxTask&) = delete;

  // The wrappers the running thread calls, all on that thread.
  void DoBeforeRun() { PrepareRun(); }
  // One step; false when the task is over.
  bool DoRun() { return Run(); }
  void DoAfterRun() { AfterRun(); }
  void DoException(const std::exception& error) { HandleException(error); }

  VxYarn* Yarn() const { return FYarn; }
  // Owned; freed with the task.
  net::OwnedData* Data() const { return FData.get(); }
  void SetData(std::unique_ptr<net::OwnedData> value) { FData = std::move(value); }

 protected:
  virtual void AfterRun() {}
  virtual void PrepareRun() {}
  virtual bool Run() = 0;
  virtual void HandleException(const std::exception&) {}

 private:
  VxYarn* FYarn;
  std::unique_ptr<net::OwnedData> FData;
};
