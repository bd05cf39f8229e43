/*
 * Reads and raises the process's soft RLIMIT_NOFILE and derives from it how many connections a
 * server may hold.
 */
#include "net/DescriptorLimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace {

constexpr int kNoLimit = std::numeric_limits<int>::max();

int AsInt(rlim_t value) {
  // Compared before the cast, so a value too large for int becomes kNoLimit rather than a wrapped
  // number.
  if (value == RLIM_INFINITY || value > static_cast<rlim_t>(kNoLimit)) return kNoLimit;
  return static_cast<int>(value);
}

}  // namespace

namespace net {

int RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return DescriptorLimit();
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // Refused (a hard limit above what the kernel allows): the soft one stays.
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
  return DescriptorLimit();
}

int DescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kNoLimit;
  return AsInt(limit.rlim_cur);
}

int ConnectionLimitFor(int maxConnections, int descriptorLimit) {
  const int byDescriptors = descriptorLimit - kReservedDescriptors;
  // With maxConnections 0, 1024 descriptors give 1024 - 256 = 768; 200 give -56, which the max
  // below lifts to 1.
  const int limit = maxConnections > 0 ? std::min(maxConnections, byDescriptors) : byDescriptors;
  return std::max(limit, 1);
}

}  // namespace net
