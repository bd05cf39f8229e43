// A set of socket handles that can be waited on for readability.
//
// Thread-safe: the set is guarded by its own lock, and a wait works on a copy
// taken under that lock, so the set may change while a wait is in progress.
// The set has no size limit (waits use poll).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "net/IdStackConsts.h"

class TIdSocketList {
 public:
  TIdSocketList() = default;
  TIdSocketList(const TIdSocketList&) = delete;
  TIdSocketList& operator=(const TIdSocketList&) = delete;

  void Add(TIdStackSocketHandle handle);
  // The last handle takes the removed one's place.
  void Remove(TIdStackSocketHandle handle);
  void Clear();
  int Count() const;
  bool ContainsSocket(TIdStackSocketHandle handle) const;
  // A new list holding the same handles.
  std::unique_ptr<TIdSocketList> Clone() const;

  // Waits until at least one handle is readable (input, end of input or an
  // error pending), up to `timeout` ms (negative: no limit). Raises
  // EIdSocketError when the wait fails; an empty set fails with 10022.
  bool SelectRead(int timeout = IdTimeoutInfinite) const;
  // Same wait; on success `readyList` (when given) receives the readable handles.
  bool SelectReadList(TIdSocketList* readyList, int timeout = IdTimeoutInfinite) const;

 private:
  std::vector<TIdStackSocketHandle> Snapshot() const;

  mutable std::mutex FLock;
  std::vector<TIdStackSocketHandle> FHandles;  // guarded by FLock
};
