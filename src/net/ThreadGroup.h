// Tracks a set of engine threads until every one of them has ended, and
// joins and frees those that free themselves.
//
// A thread that frees itself cannot join its own OS thread. When its body
// ends it hands itself to its group (Finished); the group joins and deletes
// it later: on the next Finished of another member, or in WaitUntilEmpty.
// Nothing is ever detached, so whoever waits on the group knows that every
// member's body is over and every self-freeing member has been joined.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class VxThread;

namespace net {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Waits for the members still counted (see WaitUntilEmpty).
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // The group of self-freeing threads that joined no group of their own.
  static std::shared_ptr<ThreadGroup> Default();

  // Counts one more member (called by VxThread::SetGroup).
  void Enter();
  // A member ended and is freed by its owner; any thread.
  void Left();
  // Called on `thread`'s own OS thread as the very last step of its body:
  // the group takes ownership of the object, joins its OS thread and deletes
  // it. Also frees members that finished earlier.
  void Finished(VxThread* thread);
  // Blocks until no member is counted any more, then joins and frees every
  // member handed over by Finished. Not on a member thread.
  void WaitUntilEmpty();
  // Members whose body has not ended yet.
  size_t Count();

 private:
  // Joins and deletes the given finished members.
  static void Reap(std::vector<VxThread*>& finished);

  std::mutex FLock;
  std::condition_variable FChanged;
  size_t FCount = 0;                 // guarded by FLock
  std::vector<VxThread*> FFinished;  // guarded by FLock; owned, bodies over
};

}  // namespace net
