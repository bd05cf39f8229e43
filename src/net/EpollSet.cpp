#include "net/EpollSet.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "net/Exceptions.h"

namespace {

// The report id of the signal counter; sockets never carry it.
constexpr uint64_t kSignalId = ~uint64_t{0};

// What a watched socket reports: input and the peer's end of sending (which
// a read then sees), or room to send; always errors and hang-ups. Edge-
// triggered: one report per change, so a socket stays in the set from one
// request to the next without being armed again.
constexpr uint32_t kInputEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;
constexpr uint32_t kOutputEvents = EPOLLOUT | EPOLLET;

}  // namespace

namespace net {

EpollSet::EpollSet() {
  FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (FEpoll < 0) RaiseOSError(errno);
  // Edge-triggered, each write is one report to one waiter, so the counter
  // is never read: no system call for the waiter that takes a signal, and
  // no report left over to wake another one.
  FSignals = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FSignals < 0) {
    const int error = errno;
    ::close(FEpoll);
    RaiseOSError(error);
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;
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

bool EpollSet::Watch(VxStackSocketHandle handle, uint64_t id, Interest interest, bool added) {
  epoll_event event{};
  event.events = interest == Interest::kInput ? kInputEvents : kOutputEvents;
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
  if (event.data.u64 != kSignalId) {
    const bool ended = (event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    return {Report::kSocket, event.data.u64, ended};
  }
  return {Report::kSignal, 0};
}

}  // namespace net
