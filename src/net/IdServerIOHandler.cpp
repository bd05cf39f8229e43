/*
 * Waits on a listening socket and turns the next client into an open I/O handler. The handler
 * class comes from a replaceable factory function, which lets the stack variant reuse the whole
 * accept loop. That loop ends only with a connection, a stopped listener or an exception, and the
 * listener takes a null result as its signal to stop.
 */
#include "net/IdServerIOHandler.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "net/IdSocketHandle.h"
#include "net/IdThread.h"

std::unique_ptr<TIdIOHandler> TIdServerIOHandler::Accept(TIdSocketHandle*, TIdThread*, TIdYarn*) {
  return nullptr;
}

std::unique_ptr<TIdIOHandler> TIdServerIOHandler::MakeClientIOHandler(TIdYarn*) { return nullptr; }

namespace {
// These errors mean descriptors or memory ran out, so an immediate retry would probably fail
// again.
bool IsResourceShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::unique_ptr<TIdIOHandlerSocket> NewIOHandlerSocket() {
  return std::make_unique<TIdIOHandlerSocket>();
}
std::unique_ptr<TIdIOHandlerSocket> NewIOHandlerStack() {
  return std::make_unique<TIdIOHandlerStack>();
}
}  // namespace

TIdServerIOHandlerSocket::TIdServerIOHandlerSocket() : FIOHandlerSocketClass(&NewIOHandlerSocket) {}

bool TIdServerIOHandlerSocket::ListenerStopped(TIdThread* listenerThread) {
  return listenerThread != nullptr && listenerThread->Stopped();
}

std::unique_ptr<TIdIOHandler> TIdServerIOHandlerSocket::Accept(TIdSocketHandle* listeningBinding,
                                                               TIdThread* listenerThread,
                                                               TIdYarn*) {
  // Made once before the wait and reused after failed accepts; the unique_ptr frees it on a stop
  // or an exception.
  std::unique_ptr<TIdIOHandlerSocket> handler = FIOHandlerSocketClass();
  handler->Open();
  // An idle wait lasts at most 250 ms per round, which bounds how late a stop is noticed.
  while (!ListenerStopped(listenerThread)) {
    // Wake up regularly to notice a stop even when no client comes.
    if (!listeningBinding->Readable(kAcceptPollInterval)) continue;
    // On failure errno is read right after this call, since another library call in between could
    // overwrite it.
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

TIdServerIOHandlerStack::TIdServerIOHandlerStack() {
  // Swaps the factory set by the base constructor, so the inherited Accept now makes stack
  // handlers.
  SetIOHandlerSocketClass(&NewIOHandlerStack);
}

std::unique_ptr<TIdIOHandler> TIdServerIOHandlerStack::MakeClientIOHandler(TIdYarn*) {
  return std::make_unique<TIdIOHandlerStack>();
}
