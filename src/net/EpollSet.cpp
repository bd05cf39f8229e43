#include "net/EpollSet.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "net/Exceptions.h"

namespace {

// The report id of the signal counter; sockets never carry it.
constexpr uint64_t kSignalId = ~uint64_t{0};

// What an armed socket reports: input, the peer's end of sending (which a
// read then sees), and, always on, errors and hang-ups. One report, then
// the socket stays quiet until it is armed again.
constexpr uint32_t kParkedEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

}  // namespace

namespace net {

EpollSet::EpollSet() {
  FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (FEpoll < 0) RaiseOSError(errno);
  // Semaphore mode: each read takes one signal, so each Signal wakes one
  // waiter. Non-blocking: a waiter that another beat to it reads nothing.
  FSignals = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (FSignals < 0) {
    const int error = errno;
    ::close(FEpoll);
    RaiseOSError(error);
  }
  epoll_event event{};
  event.events = EPOLLIN;  // level-triggered: reported while signals are left
  event.data.u64 = kSignalId;
  if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FSignals, &event) != 0) {
    const int error = errno;
    ::close(FSignals);
    ::close(FEpoll);
    RaiseOSError(error);
  }
}

EpollSet::~EpollSet() {
  ::close(FSignals);
  ::close(FEpoll);
}

bool EpollSet::Arm(VxStackSocketHandle handle, uint64_t id, bool added) {
  epoll_event event{};
  event.events = kParkedEvents;
  event.data.u64 = id;
  return ::epoll_ctl(FEpoll, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, handle, &event) == 0;
}

void EpollSet::Remove(VxStackSocketHandle handle) {
  ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, handle, nullptr);
}

void EpollSet::Signal() {
  const uint64_t one = 1;
  // Only a counter at its maximum refuses, far beyond any count of waiters.
  while (::write(FSignals, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

EpollSet::Report EpollSet::Wait(int timeoutMs) {
  epoll_event event{};
  const int count = ::epoll_wait(FEpoll, &event, 1, timeoutMs < 0 ? -1 : timeoutMs);
  // An interrupted wait reports nothing; the caller waits again.
  if (count != 1) return {};
  if (event.data.u64 != kSignalId) return {Report::kSocket, event.data.u64};
  uint64_t taken = 0;
  if (::read(FSignals, &taken, sizeof taken) != static_cast<ssize_t>(sizeof taken)) return {};
  return {Report::kSignal, 0};
}

}  // namespace net
