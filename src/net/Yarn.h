// A yarn is a scheduler's handle on one unit of execution (for the thread
// schedulers: one connection thread). Whoever holds a yarn gives it back by
// freeing it; a derived yarn tells its scheduler from its destructor.
#pragma once

class VxYarn {
 public:
  VxYarn() = default;
  virtual ~VxYarn() = default;
  VxYarn(const VxYarn&) = delete;
  VxYarn& operator=(const VxYarn&) = delete;
};
