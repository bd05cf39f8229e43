// Lock utilities of the connection engine: an object with one critical
// section, and pointer lists guarded by such a section.
//
// The section is recursive, so a thread that holds a list's lock may call
// Add, Remove or Count on the same list (the scheduler does, while it walks
// its yarns). Every member may be called from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

class VxThreadSafe {
 public:
  VxThreadSafe() = default;
  virtual ~VxThreadSafe() = default;
  VxThreadSafe(const VxThreadSafe&) = delete;
  VxThreadSafe& operator=(const VxThreadSafe&) = delete;

  // Pair every Lock with an Unlock on the same thread.
  void Lock() { FCriticalSection.lock(); }
  void Unlock() { FCriticalSection.unlock(); }

 protected:
  std::recursive_mutex FCriticalSection;
};

// A list of pointers to T guarded by one lock. Whether the items are owned is
// decided by the derived object list; this list never frees them.
template <class T>
class VxThreadSafeList : public VxThreadSafe {
 public:
  // Locks the list and gives access to its items until UnlockList.
  std::vector<T*>& LockList() {
    Lock();
    return FList;
  }
  void UnlockList() { Unlock(); }

  void Add(T* item) {
    std::lock_guard guard(FCriticalSection);
    FList.push_back(item);
  }
  // Removes the first occurrence of `item`; nothing when it is absent.
  void Remove(T* item) {
    std::lock_guard guard(FCriticalSection);
    auto found = std::find(FList.begin(), FList.end(), item);
    if (found != FList.end()) FList.erase(found);
  }
  size_t Count() {
    std::lock_guard guard(FCriticalSection);
    return FList.size();
  }
  bool IsCountLessThan(size_t count) {
    std::lock_guard guard(FCriticalSection);
    return FList.size() < count;
  }

 protected:
  std::vector<T*> FList;
};

// The list check that also answers for a list that does not exist.
template <class T>
bool IsCountLessThan(VxThreadSafeList<T>* list, size_t count) {
  return list == nullptr || list->IsCountLessThan(count);
}

template <class T>
class VxThreadSafeObjectList : public VxThreadSafeList<T> {
 public:
  // With OwnsObjects false (the engine's lists) ClearAndFree only empties.
  explicit VxThreadSafeObjectList(bool ownsObjects = false) : FOwnsObjects(ownsObjects) {}
  ~VxThreadSafeObjectList() override {
    if (FOwnsObjects) ClearAndFree();
  }

  // Empties the list, freeing the items when the list owns them.
  void ClearAndFree() {
    std::vector<T*> items;
    {
      std::lock_guard guard(this->FCriticalSection);
      items.swap(this->FList);
    }
    if (FOwnsObjects) {
      for (T* item : items) delete item;
    }
  }

 private:
  const bool FOwnsObjects;
};

namespace net {
// Holds a list's lock for one scope.
template <class T>
class ListLock {
 public:
  explicit ListLock(VxThreadSafeList<T>& list) : FList(list), FItems(list.LockList()) {}
  ~ListLock() { FList.UnlockList(); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

  std::vector<T*>& Items() { return FItems; }

 private:
  VxThreadSafeList<T>& FList;
  std::vector<T*>& FItems;
};
}  // namespace net
