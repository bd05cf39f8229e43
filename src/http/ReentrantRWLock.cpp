/*
 * One mutex guards the counters, and blocked threads sleep on FReleased until the last reader
 * leaves or the writer's outermost release. The thread that already writes skips the wait and only
 * deepens its own counts.
 */
#include "http/ReentrantRWLock.h"

namespace http {

void ReentrantRWLock::BeginRead() {
  std::unique_lock lock(FMutex);
  if (FWriteDepth > 0 && FWriter == std::this_thread::get_id()) {
    ++FWriterReadDepth;
    return;
  }
  FReleased.wait(lock, [this] { return FWriteDepth == 0; });
  ++FReaders;
}

void ReentrantRWLock::EndRead() {
  std::lock_guard lock(FMutex);
  // A read taken while writing never entered FReaders, so it is given back through
  // FWriterReadDepth.
  if (FWriteDepth > 0 && FWriter == std::this_thread::get_id() && FWriterReadDepth > 0) {
    --FWriterReadDepth;
    return;
  }
  if (FReaders > 0 && --FReaders == 0) FReleased.notify_all();
}

void ReentrantRWLock::BeginWrite() {
  std::unique_lock lock(FMutex);
  const std::thread::id self = std::this_thread::get_id();
  if (FWriteDepth > 0 && FWriter == self) {
    ++FWriteDepth;
    return;
  }
  FReleased.wait(lock, [this] { return FWriteDepth == 0 && FReaders == 0; });
  FWriter = self;
  FWriteDepth = 1;
}

void ReentrantRWLock::EndWrite() {
  std::lock_guard lock(FMutex);
  if (FWriteDepth == 0 || FWriter != std::this_thread::get_id()) return;
  if (--FWriteDepth == 0) {
    FWriter = std::thread::id();
    FWriterReadDepth = 0;
    // Wakes all, as several waiting readers may enter together.
    FReleased.notify_all();
  }
}

}  // namespace http
