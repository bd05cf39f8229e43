/*
 * Connects first and accepts afterwards on one thread, which works because the kernel completes
 * the handshake for a listening socket and queues the connection until Accept takes it.
 */
#include "support/LoopbackLink.h"

#include <stdexcept>

namespace test {

LoopbackLink::LoopbackLink(int clientReceiveBuffer) {
  FListener.SetIP(u"127.0.0.1");
  FListener.SetPort(0);
  FListener.AllocateSocket();
  FListener.Bind();
  FListener.Listen(5);
  FClient = std::make_unique<RawClient>(FListener.Port(), Loopback::kIPv4, clientReceiveBuffer);
  if (!FClient->Connected()) throw std::runtime_error("the loopback client could not connect");
  FHandler = FFactory.Accept(&FListener, nullptr, nullptr);
  if (!FHandler) throw std::runtime_error("the loopback connection was not accepted");
}

}  // namespace test
