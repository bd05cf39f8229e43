/*
 * Waits on a listening socket and turns the next client into an I/O handler. The socket variant
 * gets an empty handler from a replaceable factory function, then polls until a client is accepted
 * into it or the listener thread stops; the stack variant installs another factory. A null result
 * means no client was accepted.
 */
#include "net/ServerIOHandler.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "net/SocketHandle.h"
#include "net/Thread.h"

std::unique_ptr<VxIOHandler> VxServerIOHandler::Accept(VxSocketHandle*, VxThread*, VxYarn*) {
  return nullptr;
}

namespace {
// Other errors, such as ECONNABORTED for a client that left the queue, are retried without a
// pause.
bool IsResourceShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::unique_ptr<VxIOHandlerSocket> NewIOHandlerSocket() {
  return std::make_unique<VxIOHandlerSocket>();
}
std::unique_ptr<VxIOHandlerSocket> NewIOHandlerStack() {
  return std::make_unique<VxIOHandlerStack>();
}
}  // namespace

VxServerIOHandlerSocket::VxServerIOHandlerSocket() : FIOHandlerSocketClass(NewIOHandlerSocket) {}

// A null thread counts as never stopped, so Accept then polls on until a client comes.
bool VxServerIOHandlerSocket::ListenerStopped(VxThread* listenerThread) {
  return listenerThread != nullptr && listenerThread->Stopped();
}

std::unique_ptr<VxIOHandlerSocket> VxServerIOHandlerSocket::NewHandlerFor(const VxSocketHandle*) {
  return FIOHandlerSocketClass();
}

std::unique_ptr<VxIOHandler> VxServerIOHandlerSocket::Accept(VxSocketHandle* listeningBinding,
                                                             VxThread* listenerThread, VxYarn*) {
  // Made before any client is there and reused after a failed accept; on a stop it is freed
  // unused.
  std::unique_ptr<VxIOHandlerSocket> handler = NewHandlerFor(listeningBinding);
  handler->Open();
  while (!ListenerStopped(listenerThread)) {
    // Wake up regularly to notice a stop even when no client comes.
    if (!listeningBinding->Readable(kAcceptPollInterval)) continue;
    if (!handler->Binding()->Accept(listeningBinding->Handle())) {
      // The queued client keeps the socket readable: retrying at once while
      // descriptors or memory are short would spin on the failing accept.
      if (IsResourceShortage(errno)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptShortagePause));
      }
      continue;
    }
    handler->AfterAccept();
    return handler;
  }
  return nullptr;
}

VxServerIOHandlerStack::VxServerIOHandlerStack() {
  SetIOHandlerSocketClass(NewIOHandlerStack);
}
