// The process's limit on open descriptors, which bounds how many
// connections a server can hold open at once: every connection takes one.
#pragma once

namespace net {

// Descriptors a server leaves to everything that is not one of its
// connections: listening sockets, the log, files being sent, script pipes.
inline constexpr int kReservedDescriptors = 256;  // descriptors

// Raises the soft limit on open descriptors to the hard one and answers the
// soft limit in force afterwards. Any thread.
int RaiseDescriptorLimit();
// The soft limit in force; a very large number when there is none. Any thread.
int DescriptorLimit();
// The most connections a server holds open: `maxConnections` (0 or less: no
// limit of its own), never more than `descriptorLimit` less
// kReservedDescriptors, and at least 1.
int ConnectionLimitFor(int maxConnections, int descriptorLimit);

}  // namespace net
