// The server-side factory that turns a listening socket's next connection
// into a connection I/O handler.
//
// Accept runs on a listener thread; Init, Shutdown and SetScheduler on the
// thread that activates the server.
#pragma once

#include <memory>

#include "net/IdComponent.h"
#include "net/IdIOHandlerSocket.h"

class TIdScheduler;
class TIdSocketHandle;
class TIdThread;
class TIdYarn;

class TIdServerIOHandler : public TIdComponent {
 public:
  virtual void Init() {}
  // A connected handler the caller owns, or null (the base accepts nothing).
  virtual std::unique_ptr<TIdIOHandler> Accept(TIdSocketHandle* listeningBinding,
                                               TIdThread* listenerThread, TIdYarn* yarn);
  virtual std::unique_ptr<TIdIOHandler> MakeClientIOHandler(TIdYarn* yarn);
  virtual void Shutdown() {}
  // The server's scheduler (not owned).
  TIdScheduler* Scheduler() const { return FScheduler; }
  virtual void SetScheduler(TIdScheduler* value) { FScheduler = value; }

 private:
  TIdScheduler* FScheduler = nullptr;
};

class TIdServerIOHandlerSocket : public TIdServerIOHandler {
 public:
  // How often an accept wait checks whether its listener was stopped, in ms.
  static constexpr int kAcceptPollInterval = 250;
  // Pause after an accept refused for lack of descriptors or memory, in ms.
  static constexpr int kAcceptShortagePause = 100;

  // The class of handler made for each accepted connection.
  using TIdIOHandlerSocketClass = std::unique_ptr<TIdIOHandlerSocket> (*)();

  TIdServerIOHandlerSocket();

  // Opens a new handler and waits, checking every 250 ms whether the
  // listener thread was stopped, until a connection is accepted. Returns null
  // when the thread was stopped; exceptions propagate (the handler is freed).
  // While the process is out of descriptors (or memory) the waiting client
  // stays queued and is retried every kAcceptShortagePause ms.
  std::unique_ptr<TIdIOHandler> Accept(TIdSocketHandle* listeningBinding,
                                       TIdThread* listenerThread, TIdYarn* yarn) override;

  TIdIOHandlerSocketClass IOHandlerSocketClass() const { return FIOHandlerSocketClass; }
  void SetIOHandlerSocketClass(TIdIOHandlerSocketClass value) { FIOHandlerSocketClass = value; }

 protected:
  // Whether the listener thread was stopped (no thread: never).
  virtual bool ListenerStopped(TIdThread* listenerThread);

 private:
  TIdIOHandlerSocketClass FIOHandlerSocketClass;
};

class TIdServerIOHandlerStack : public TIdServerIOHandlerSocket {
 public:
  TIdServerIOHandlerStack();
  std::unique_ptr<TIdIOHandler> MakeClientIOHandler(TIdYarn* yarn) override;
};
