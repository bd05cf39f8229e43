/*
 * Finds, holds and probes TCP ports by really binding or connecting sockets. PortHolder is the
 * base of the IPv4 side: FreePort falls back on it and PortIsFree asks whether one can be made. A
 * port reported as free is released before the caller gets the answer, so another program may
 * still take it in between.
 */
#include "support/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/SocketHandle.h"
#include "net/TCPServer.h"
#include "support/RawClient.h"

namespace test {

PortHolder::PortHolder(uint16_t port) {
  FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(FSocket, 1) != 0 ||
      ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Resetting the descriptor makes Valid false and keeps the destructor from closing the same
    // number twice.
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
    return;
  }
  // Read back through getsockname, since for port 0 only the system knows the number it chose.
  FPort = ntohs(address.sin_port);
}

PortHolder::~PortHolder() {
  if (FSocket >= 0) ::close(FSocket);
}

uint16_t FreePort() {
  // An IPv6 socket that also takes IPv4 finds a port free in both families;
  // without IPv6, an IPv4 port does.
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return PortHolder().Port();
  int dualStack = 0;
  ::setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin6_port);
  }
  ::close(probe);
  // A failed bind or name query leaves 0, and the IPv4 way is tried instead.
  return port != 0 ? port : PortHolder().Port();
}

bool LoopbackIPv6Available() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

bool PortIsFree(uint16_t port) {
  // The temporary holder closes its socket as soon as Valid has been read.
  return PortHolder(port).Valid();
}

bool SomethingListensOn(uint16_t port) {
  return RawClient(port).Connected();
}

uint16_t ListenOnLoopback(VxCustomTCPServer& server) {
  VxSocketHandle* binding = server.Bindings().Add();
  binding->SetIP(u"127.0.0.1");
  // Port 0 lets the system choose, so the number is read from the binding only after activation.
  binding->SetPort(0);
  server.SetActive(true);
  return binding->Port();
}

}  // namespace test
