#include "net/ThreadGroup.h"

#include "net/Thread.h"

namespace net {

ThreadGroup::~ThreadGroup() {
  WaitUntilEmpty();
}

std::shared_ptr<ThreadGroup> ThreadGroup::Default() {
  // Kept to the end of the process; its destruction joins what is left.
  static const std::shared_ptr<ThreadGroup> group = std::make_shared<ThreadGroup>();
  return group;
}

void ThreadGroup::Enter() {
  std::lock_guard guard(FLock);
  ++FCount;
}

void ThreadGroup::Left() {
  std::lock_guard guard(FLock);
  if (FCount > 0) --FCount;
  FChanged.notify_all();
}

void ThreadGroup::Finished(VxThread* thread) {
  std::vector<VxThread*> earlier;
  {
    std::lock_guard guard(FLock);
    earlier.swap(FFinished);
    FFinished.push_back(thread);
  }
  // The earlier members have left their bodies; joining them is short.
  Reap(earlier);
  // Counted down last, so that a waiter woken now finds this member (and
  // none that it is still joining) in FFinished.
  std::lock_guard guard(FLock);
  if (FCount > 0) --FCount;
  FChanged.notify_all();
}

void ThreadGroup::WaitUntilEmpty() {
  std::vector<VxThread*> finished;
  {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FCount == 0; });
    finished.swap(FFinished);
  }
  Reap(finished);
}

size_t ThreadGroup::Count() {
  std::lock_guard guard(FLock);
  return FCount;
}

void ThreadGroup::Reap(std::vector<VxThread*>& finished) {
  // The destructor of a finished thread joins its OS thread.
  for (VxThread* thread : finished) delete thread;
  finished.clear();
}

}  // namespace net
