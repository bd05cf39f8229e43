// A set of socket handles that can be waited on for readability.
//
// Thread-safe: the set is guarded by its own lock, and a wait works on a copy
// taken under that lock, so the set may change while a wait is in progress.
// The set has no size limit (waits use poll).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "net/StackConsts.h"

class VxSocketList {
 public:
  VxSocketList() = default;
  VxSocketList(const VxSocketList&) = delete;
  VxSocketList& operator=(const VxSocketList&) = delete;

  void Add(VxStackSocketHandle handle);
  // The last handle takes the removed one's place.
  void Remove(VxStackSocketHandle handle);
  void Clear();
  int Count() const;
  bool ContainsSocket(VxStackSocketHandle handle) const;
  // A new list holding the same handles.
  std::unique_ptr<VxSocketList> Clone() const;

  // Waits until at least one handle is readable (input, end of input or an
  // error pending), up to `timeout` ms (negative: no limit). Raises
  // VxSocketError when the wait fails; an empty set fails with 10022.
  bool SelectRead(int timeout = VxTimeoutInfinite) const;
  // Same wait; on success `readyList` (when given) receives the readable handles.
  bool SelectReadList(VxSocketList* readyList, int timeout = VxTimeoutInfinite) const;

 private:
  std::vector<VxStackSocketHandle> Snapshot() const;

  mutable std::mutex FLock;
  std::vector<VxStackSocketHandle> FHandles;  // guarded by FLock
};
