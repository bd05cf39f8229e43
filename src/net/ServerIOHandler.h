// The server-side factory that turns a listening socket's next connection
// into a connection I/O handler.
//
// Accept runs on a listener thread; Init, Shutdown and SetScheduler on the
// thread that activates the server.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "net/Component.h"
#include "net/IOHandlerSocket.h"

class VxScheduler;
class VxSocketHandle;
class VxThread;
class VxYarn;

class VxServerIOHandler : public VxComponent {
 public:
  virtual void Init() {}
  // A connected handler the caller owns, or null (the base accepts nothing).
  virtual std::unique_ptr<VxIOHandler> Accept(VxSocketHandle* listeningBinding,
                                              VxThread* listenerThread, VxYarn* yarn);
  virtual void Shutdown() {}
  // The server's scheduler (not owned).
  VxScheduler* Scheduler() const { return FScheduler; }
  virtual void SetScheduler(VxScheduler* value) { FScheduler = value; }

 private:
  VxScheduler* FScheduler = nullptr;
};

class VxServerIOHandlerSocket : public VxServerIOHandler {
 public:
  // How often an accept wait checks whether its listener was stopped, in ms.
  static constexpr int kAcceptPollInterval = 250;
  // Pause after an accept refused for lack of descriptors or memory, in ms.
  static constexpr int kAcceptShortagePause = 100;

  // Makes the handler of each accepted connection, closed. It may carry
  // what every handler needs (a TLS context, say); listener threads call it,
  // several at once when there are several bindings.
  using VxIOHandlerSocketClass = std::function<std::unique_ptr<VxIOHandlerSocket>()>;

  VxServerIOHandlerSocket();

  // Opens a new handler and waits, checking every 250 ms whether the
  // listener thread was stopped, until a connection is accepted. Returns null
  // when the thread was stopped; exceptions propagate (the handler is freed).
  // While the process is out of descriptors (or memory) the waiting client
  // stays queued and is retried every kAcceptShortagePause ms.
  std::unique_ptr<VxIOHandler> Accept(VxSocketHandle* listeningBinding, VxThread* listenerThread,
                                      VxYarn* yarn) override;

  const VxIOHandlerSocketClass& IOHandlerSocketClass() const { return FIOHandlerSocketClass; }
  // Not empty; set while the server is not active (no accept under way).
  void SetIOHandlerSocketClass(VxIOHandlerSocketClass value) {
    FIOHandlerSocketClass = std::move(value);
  }

 protected:
  // Whether the listener thread was stopped (no thread: never).
  virtual bool ListenerStopped(VxThread* listenerThread);
  // The closed handler for the next connection of `listeningBinding`: by
  // default IOHandlerSocketClass's. Listener threads call it, several at once.
  virtual std::unique_ptr<VxIOHandlerSocket> NewHandlerFor(const VxSocketHandle* listeningBinding);

 private:
  VxIOHandlerSocketClass FIOHandlerSocketClass;
};

class VxServerIOHandlerStack : public VxServerIOHandlerSocket {
 public:
  VxServerIOHandlerStack();
};
