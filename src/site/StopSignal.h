// A signal that, once raised, stays raised until it is cleared, and that a
// thread waiting in poll(2) sees at once: its descriptor is readable exactly
// while it is raised. Used to end every running script when serving stops.
//
// Raise and Clear from any thread; any number of threads may watch the
// descriptor at once.
#pragma once

namespace site {

class StopSignal {
 public:
  // Raises core's Exception when the system gives no descriptor.
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();
  void Clear();
  // Readable (POLLIN) while raised; never read by watchers. Close-on-exec.
  int Descriptor() const { return FDescriptor; }

 private:
  const int FDescriptor;
};

}  // namespace site
