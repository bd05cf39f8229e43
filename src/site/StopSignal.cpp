#include "site/StopSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "core/Exception.h"

namespace site {
namespace {

int NewEventDescriptor() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) Exception::Toss(u"Impossible de créer le signal d'arrêt des scripts.");
  return fd;
}

}  // namespace

StopSignal::StopSignal() : FDescriptor(NewEventDescriptor()) {}

StopSignal::~StopSignal() {
  ::close(FDescriptor);
}

void StopSignal::Raise() {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FRaised = true;
  }
  // The counter stays above zero, so the descriptor stays readable.
  const uint64_t one = 1;
  (void)!::write(FDescriptor, &one, sizeof one);
}

void StopSignal::Clear() {
  // Reading an eventfd returns its counter and sets it back to zero; an
  // empty counter answers EAGAIN, which is as good.
  uint64_t count = 0;
  (void)!::read(FDescriptor, &count, sizeof count);
  const std::lock_guard<std::mutex> lock(FLock);
  FRaised = false;
}

bool StopSignal::Raised() const {
  const std::lock_guard<std::mutex> lock(FLock);
  return FRaised;
}

bool StopSignal::AwaitAnswers(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(FLock);
  return FAnswersDone.wait_for(lock, limit, [this] { return FHolds == 0; });
}

StopSignal::AnswerHold::AnswerHold(const StopSignal* signal) : FSignal(signal) {
  if (FSignal == nullptr) return;
  const std::lock_guard<std::mutex> lock(FSignal->FLock);
  FCounted = !FSignal->FRaised;
  if (FCounted) ++FSignal->FHolds;
}

StopSignal::AnswerHold::~AnswerHold() {
  if (!FCounted) return;
  const std::lock_guard<std::mutex> lock(FSignal->FLock);
  if (--FSignal->FHolds == 0) FSignal->FAnswersDone.notify_all();
}

}  // namespace site
