/*
 * Keeps a locked list of descriptors and waits with poll until one can be read. Both select
 * methods hand a copy from Snapshot to PollRead, so a handle added or removed during a wait counts
 * only from the next one. A time-out comes back as false, a failure as an exception.
 */
#include "net/SocketList.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "core/DateTime.h"
#include "net/SocketErrors.h"

namespace {

// Number for a wait that cannot be made (an empty set, 10022).
constexpr int kInvalidArgument = 10022;

// Waits on `handles`; fills `ready` with the readable ones. A signal does not
// end the wait early: it resumes with the time left.
bool PollRead(const std::vector<VxStackSocketHandle>& handles, int timeout,
              std::vector<VxStackSocketHandle>* ready) {
  // poll accepts an empty set and would simply sleep, without end when there is no limit.
  if (handles.empty()) net::RaiseSocketError(kInvalidArgument);
  std::vector<pollfd> fds(handles.size());
  for (size_t i = 0; i < handles.size(); ++i) fds[i] = pollfd{handles[i], POLLIN, 0};
  const uint64_t start = core::TickCount64();
  int waitFor = timeout < 0 ? -1 : timeout;
  int count;
  for (;;) {
    count = ::poll(fds.data(), fds.size(), waitFor);
    if (count >= 0 || errno != EINTR) break;
    if (timeout >= 0) {
      uint64_t elapsed = core::TickCount64() - start;
      // With a timeout of 1000 and a signal after 300 ms, the next poll gets 700. Once the time is
      // used up it gets 0, a last look without waiting, because a negative value would mean no
      // limit.
      waitFor = elapsed >= static_cast<uint64_t>(timeout) ? 0 : timeout - static_cast<int>(elapsed);
    }
  }
  if (count < 0) net::RaiseSocketError(net::SocketErrorNumberOf(errno));
  if (count == 0) return false;
  for (const pollfd& fd : fds) {
    // poll counts a descriptor that is not open as ready, so this is checked before any is
    // reported readable. One such entry fails the whole wait.
    if ((fd.revents & POLLNVAL) != 0) net::RaiseSocketError(net::kNotASocket);
  }
  if (ready != nullptr) {
    for (const pollfd& fd : fds) {
      // Input, the peer's end and a pending error all wake a reader.
      if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0) ready->push_back(fd.fd);
    }
  }
  return true;
}

}  // namespace

void VxSocketList::Add(VxStackSocketHandle handle) {
  std::lock_guard<std::mutex> guard(FLock);
  // Duplicates are not filtered: a handle added twice needs two calls of Remove.
  FHandles.push_back(handle);
}

void VxSocketList::Remove(VxStackSocketHandle handle) {
  std::lock_guard<std::mutex> guard(FLock);
  auto found = std::find(FHandles.begin(), FHandles.end(), handle);
  if (found == FHandles.end()) return;
  *found = FHandles.back();
  FHandles.pop_back();
}

void VxSocketList::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FHandles.clear();
}

int VxSocketList::Count() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FHandles.size());
}

bool VxSocketList::ContainsSocket(VxStackSocketHandle handle) const {
  std::lock_guard<std::mutex> guard(FLock);
  return std::find(FHandles.begin(), FHandles.end(), handle) != FHandles.end();
}

std::unique_ptr<VxSocketList> VxSocketList::Clone() const {
  auto copy = std::make_unique<VxSocketList>();
  // Snapshot locks the source; the copy needs no lock, as no other thread can reach it yet.
  copy->FHandles = Snapshot();
  return copy;
}

std::vector<VxStackSocketHandle> VxSocketList::Snapshot() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FHandles;
}

bool VxSocketList::SelectRead(int timeout) const {
  return PollRead(Snapshot(), timeout, nullptr);
}

bool VxSocketList::SelectReadList(VxSocketList* readyList, int timeout) const {
  std::vector<VxStackSocketHandle> ready;
  // On a time-out the method leaves here, and `readyList` keeps its former content.
  if (!PollRead(Snapshot(), timeout, readyList != nullptr ? &ready : nullptr)) return false;
  if (readyList != nullptr) {
    // This list's own lock is not held at this point, so `readyList` may be this very list.
    std::lock_guard<std::mutex> guard(readyList->FLock);
    readyList->FHandles = std::move(ready);
  }
  return true;
}
