// Ports for the tests that listen: one held as another program would hold
// it, one that is free, and an engine server put on the loopback address.
//
// Any thread.
#pragma once

#include <cstdint>

class VxCustomTCPServer;

namespace test {

// A TCP socket bound on 0.0.0.0 at `port` (0: a port of the system's
// choice) and listening while it lives, as another program holding the
// port would. Invalid when the port is taken.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port = 0);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  bool Valid() const { return FSocket >= 0; }
  uint16_t Port() const { return FPort; }

 private:
  int FSocket = -1;
  uint16_t FPort = 0;
};

// A port that was free on IPv4 and IPv6 a moment ago.
uint16_t FreePort();
// Whether nothing holds `port` on 0.0.0.0 right now.
bool PortIsFree(uint16_t port);
// Whether this machine can bind a socket on ::1.
bool LoopbackIPv6Available();
// Whether a connection to 127.0.0.1 at `port` is accepted.
bool SomethingListensOn(uint16_t port);

// Adds a binding on 127.0.0.1 at a port of the system's choice to `server`,
// activates it and returns that port. Raises what activation raises.
uint16_t ListenOnLoopback(VxCustomTCPServer& server);

}  // namespace test
