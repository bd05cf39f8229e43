// The multi-threaded TCP server: one listener thread per binding, one
// connection thread per accepted connection running its context, and the
// list of live contexts. What happens on a connection is its execute step,
// which a protocol server replaces.
//
// Threads: Active, StartListening and StopListening run on the thread that
// writes Active (the owner's thread). OnContextCreated and OnListenException
// run on listener threads; OnConnect, OnExecute, OnDisconnect and
// OnException on connection threads, concurrently for different
// connections. No engine lock is held while an event runs, except that
// TerminateContext runs with the contexts list locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net/IdComponent.h"
#include "net/IdContext.h"
#include "net/IdSocketHandle.h"
#include "net/IdStackConsts.h"

class TIdIOHandler;
class TIdListenerThread;
class TIdScheduler;
class TIdServerIOHandler;
class TIdTCPConnection;
class TIdThread;
class TIdYarn;

// Makes the context of each accepted connection.
using TIdServerContextClass = std::function<std::unique_ptr<TIdServerContext>(
    TIdTCPConnection* connection, TIdYarn* yarn, net::ContextList* list)>;

using TIdServerThreadEvent = std::function<void(TIdContext* context)>;
using TIdServerThreadExceptionEvent =
    std::function<void(TIdContext* context, const std::exception& error)>;
using TIdListenExceptionEvent =
    std::function<void(TIdListenerThread* thread, const std::exception& error)>;
using TIdSocketHandleEvent = std::function<void(TIdSocketHandle* binding)>;
using TIdServerNotifyEvent = std::function<void(TIdCustomTCPServer* sender)>;

class TIdCustomTCPServer : public TIdComponent {
 public:
  TIdCustomTCPServer();
  // Deactivates (with this class's StopServer: a derived server whose
  // StopServer does more deactivates in its own destructor), frees an
  // implicit I/O handler and scheduler, then the bindings.
  ~TIdCustomTCPServer() override;

  bool Active() const { return FActive; }
  // Owner's thread. True: CheckActivation then StartServer; when that
  // raises, the whole deactivation runs and the exception propagates, leaving
  // Active false. False: Active becomes false, then StopServer, which returns
  // once every listener and connection thread has ended (no time limit).
  // Writing the current value does nothing.
  void SetActive(bool value);

  // Kept across deactivations; empty at activation means the default
  // bindings (0.0.0.0, and :: where IPv6 is offered) on DefaultPort.
  TIdSocketHandles& Bindings() { return FBindings; }
  TIdPort DefaultPort() const { return FBindings.DefaultPort(); }
  // Only bindings created later use the new port.
  virtual void SetDefaultPort(TIdPort value) { FBindings.SetDefaultPort(value); }
  // Backlog of every listen.
  int ListenQueue() const { return FListenQueue; }
  void SetListenQueue(int value) { FListenQueue = value; }
  // Above 0: an accepted connection is closed at once while this many
  // contexts are running.
  int MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int value) { FMaxConnections = value; }
  TIdReuseSocket ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(TIdReuseSocket value) { FReuseSocket = value; }
  bool UseNagle() const { return FUseNagle; }
  void SetUseNagle(bool value) { FUseNagle = value; }
  // Kept as a setting only: deactivation waits without limit.
  int TerminateWaitTime() const { return FTerminateWaitTime; }
  void SetTerminateWaitTime(int value) { FTerminateWaitTime = value; }

  // Not owned unless the server made it (implicit). A scheduler or I/O
  // handler given by the caller must outlive its use by the server (until the
  // server is destroyed or given another one).
  TIdScheduler* Scheduler() const { return FScheduler; }
  // Raises EIdException while Active; frees an implicit previous one and
  // hands the new one to the I/O handler.
  virtual void SetScheduler(TIdScheduler* value);
  TIdServerIOHandler* IOHandler() const { return FIOHandler; }
  // Frees an implicit previous handler; the new one gets the scheduler.
  virtual void SetIOHandler(TIdServerIOHandler* value);

  const TIdServerContextClass& ContextClass() const { return FContextClass; }
  // An empty value restores the default (TIdServerContext).
  void SetContextClass(TIdServerContextClass value);
  // The running contexts. Lock it to walk it; the list does not own them.
  net::ContextList& Contexts() { return FContexts; }
  // Running listener threads, one per listening binding.
  size_t ListenerCount();

  // Owner's thread. Binds and listens on every binding that has no listener
  // thread yet, and starts their listener threads.
  void StartListening();
  // Owner's thread. Terminates, closes and joins every listener thread.
  void StopListening();

  // Events (all optional); see the file comment for their threads.
  TIdServerThreadEvent OnContextCreated;
  TIdServerThreadEvent OnConnect;
  TIdServerThreadEvent OnExecute;
  TIdServerThreadEvent OnDisconnect;
  TIdServerThreadExceptionEvent OnException;
  TIdListenExceptionEvent OnListenException;
  TIdSocketHandleEvent OnBeforeBind;
  TIdServerNotifyEvent OnAfterBind;
  TIdNotifyThreadEvent OnBeforeListenerRun;

 protected:
  friend class TIdListenerThread;

  // Called first when Active becomes true; empty.
  virtual void CheckActivation() {}
  virtual void FireContextCreated(TIdContext* context);
  // FireConnect (intercepts are not used by this system).
  virtual void ConnectContext(TIdContext* context);
  // FireDisconnect.
  virtual void DisconnectContext(TIdContext* context);
  // A connection without owner; the listener does not use it.
  virtual std::unique_ptr<TIdTCPConnection> NewConnection();
  virtual void FireBeforeBind(TIdSocketHandle* binding);
  virtual void FireAfterBind();
  virtual void FireBeforeListenerRun(TIdThread* thread);
  virtual void FireConnect(TIdContext* context);
  virtual void FireDisconnect(TIdContext* context);
  virtual void FireException(TIdContext* context, const std::exception& error);
  // One serving step: OnExecute, then whether the connection is still
  // connected (false without connection). Repeated while it returns true.
  virtual bool ExecuteStep(TIdContext* context);
  virtual void FireListenException(TIdListenerThread* thread, const std::exception& error);
  // Given the refused connection's I/O handler before it is closed; empty.
  virtual void MaxConnectionsReached(TIdIOHandler* ioHandler);
  // Closes the context's socket without notifying the peer, which ends a
  // connection thread waiting for input. Any thread.
  virtual void TerminateContext(TIdContext* context);

  // Activation: default bindings, implicit I/O handler and scheduler, then
  // StartListening.
  virtual void StartServer();
  // Deactivation: StopListening, TerminateAllContexts, free an implicit
  // scheduler, Shutdown of the I/O handler.
  virtual void StopServer();
  // TerminateContext for every running context, then waits for every
  // connection thread of the scheduler to end.
  void TerminateAllContexts();

 private:
  // Installs the server's hooks on a new context.
  void InstallContextHooks(TIdServerContext* context);

  bool FActive = false;
  TIdSocketHandles FBindings;
  int FListenQueue = 15;
  int FMaxConnections = 0;
  TIdReuseSocket FReuseSocket = rsOSDependent;
  bool FUseNagle = true;
  int FTerminateWaitTime = 5000;  // ms
  TIdScheduler* FScheduler = nullptr;
  bool FImplicitScheduler = false;
  TIdServerIOHandler* FIOHandler = nullptr;
  bool FImplicitIOHandler = false;
  TIdServerContextClass FContextClass;
  net::ContextList FContexts;
  // Set while deactivation walks the contexts: a context that joins the list
  // after the walk closes its own socket.
  std::atomic<bool> FTerminatingContexts{false};
  std::recursive_mutex FListenersLock;
  std::vector<std::unique_ptr<TIdListenerThread>> FListeners;  // guarded by FListenersLock
};

class TIdTCPServer : public TIdCustomTCPServer {
 public:
  TIdTCPServer() = default;
  // Deactivates while this is still the object's dynamic type: connection
  // threads call ExecuteStep virtually until StopServer has joined them, so
  // the base destructor must not be the first to stop them.
  ~TIdTCPServer() override;
};
