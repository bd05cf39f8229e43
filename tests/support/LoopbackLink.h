// One real TCP connection over 127.0.0.1: the engine's stack I/O handler on
// the server side, accepted through the server factory as a listener would
// accept it, and a raw client on the other side.
//
// For the tests of what the socket handler does on a real socket; the
// paths a real peer reaches only by chance are for MemoryTransport.
#pragma once

#include <memory>

#include "net/IOHandler.h"
#include "net/ServerIOHandler.h"
#include "net/SocketHandle.h"
#include "support/RawClient.h"

namespace test {

class LoopbackLink {
 public:
  // Listens, connects and accepts; raises std::runtime_error when the
  // connection cannot be made. `clientReceiveBuffer` > 0 shrinks the
  // client's receive buffer (bytes), so that sends soon find no room while
  // the client does not read.
  explicit LoopbackLink(int clientReceiveBuffer = 0);
  LoopbackLink(const LoopbackLink&) = delete;
  LoopbackLink& operator=(const LoopbackLink&) = delete;

  // The server side. Owned until TakeHandler.
  VxIOHandler& Handler() { return *FHandler; }
  std::unique_ptr<VxIOHandler> TakeHandler() { return std::move(FHandler); }
  // The listening socket the connection was accepted on.
  VxSocketHandle& Listener() { return FListener; }
  // The client side.
  RawClient& Client() { return *FClient; }

 private:
  VxServerIOHandlerStack FFactory;  // first: holds the network stack for the sockets below
  VxSocketHandle FListener;
  std::unique_ptr<RawClient> FClient;
  std::unique_ptr<VxIOHandler> FHandler;
};

}  // namespace test
