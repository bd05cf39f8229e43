// The multi-threaded TCP server: one listener thread per binding, a context
// per accepted connection run by the scheduler's threads, and the list of
// live contexts. What happens on a connection is its execute step, which a
// protocol server replaces. The implicit scheduler is a pool of worker
// threads (VxSchedulerOfThreadPool): a connection waiting for input holds no
// thread, and one worker at a time runs a connection's steps; a scheduler
// of one thread per connection (VxSchedulerOfThread) may be given instead.
//
// Threads: Active, StartListening and StopListening run on the thread that
// writes Active (the owner's thread). OnContextCreated and OnListenException
// run on listener threads; OnConnect, OnExecute, OnDisconnect and
// OnException on the threads serving connections ("connection threads"),
// concurrently for different connections. No engine lock is held while an event runs, except that
// TerminateContext runs with the contexts list locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/Component.h"
#include "net/ConnectionSlot.h"
#include "net/Context.h"
#include "net/SocketHandle.h"
#include "net/StackConsts.h"

class VxIOHandler;
class VxListenerThread;
class VxScheduler;
class VxServerIOHandler;
class VxTCPConnection;
class VxThread;
class VxYarn;

// Makes the context of each accepted connection, which owns the connection.
using VxServerContextClass = std::function<std::unique_ptr<VxServerContext>(
    std::unique_ptr<VxTCPConnection> connection, VxYarn* yarn, net::ContextList* list)>;

using VxServerThreadEvent = std::function<void(VxContext* context)>;
using VxServerThreadExceptionEvent =
    std::function<void(VxContext* context, const std::exception& error)>;
using VxListenExceptionEvent =
    std::function<void(VxListenerThread* thread, const std::exception& error)>;
using VxSocketHandleEvent = std::function<void(VxSocketHandle* binding)>;
using VxServerNotifyEvent = std::function<void(VxCustomTCPServer* sender)>;

class VxCustomTCPServer : public VxComponent {
 public:
  VxCustomTCPServer();
  // Deactivates (with this class's StopServer: a derived server whose
  // StopServer does more deactivates in its own destructor), frees an
  // implicit I/O handler and scheduler, then the bindings.
  ~VxCustomTCPServer() override;

  bool Active() const { return FActive; }
  // Owner's thread. True: CheckActivation then StartServer; when that
  // raises, the whole deactivation runs and the exception propagates, leaving
  // Active false. False: Active becomes false, then StopServer, which returns
  // once every listener and connection thread has ended (no time limit).
  // Writing the current value does nothing.
  void SetActive(bool value);

  // Kept across deactivations; empty at activation means the default
  // bindings (0.0.0.0, and :: where IPv6 is offered) on DefaultPort.
  VxSocketHandles& Bindings() { return FBindings; }
  VxPort DefaultPort() const { return FBindings.DefaultPort(); }
  // Only bindings created later use the new port.
  virtual void SetDefaultPort(VxPort value) { FBindings.SetDefaultPort(value); }
  // Backlog of every listen. The default leaves room for a burst of new
  // connections; a short queue makes the surplus wait for SYN retransmits.
  static constexpr int kDefaultListenQueue = 511;
  int ListenQueue() const { return FListenQueue; }
  void SetListenQueue(int value) { FListenQueue = value; }
  // Above 0: the most connections open at once; one more accepted is handed
  // to MaxConnectionsReached and closed. 0 or less: no limit of its own.
  // Either way the descriptor limit caps it (ConnectionLimit).
  int MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int value) { FMaxConnections = value; }
  // The limit in force since the last activation: MaxConnections, never
  // more than the process's descriptor limit less the descriptors kept for
  // the rest of the program (net::ConnectionLimitFor).
  int ConnectionLimit() const { return FConnectionLimit; }
  // Connections accepted and not yet over. Any thread.
  int OpenConnections() const { return FOpenConnections->Open(); }
  VxReuseSocket ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(VxReuseSocket value) { FReuseSocket = value; }
  bool UseNagle() const { return FUseNagle; }
  void SetUseNagle(bool value) { FUseNagle = value; }
  // Kept as a setting only: deactivation waits without limit today; it is
  // the bound for a stop that ends connections after a time-out.
  int TerminateWaitTime() const { return FTerminateWaitTime; }
  void SetTerminateWaitTime(int value) { FTerminateWaitTime = value; }

  // Not owned unless the server made it (implicit). A scheduler or I/O
  // handler given by the caller must outlive its use by the server (until the
  // server is destroyed or given another one).
  VxScheduler* Scheduler() const { return FScheduler; }
  // Raises VxError while Active; frees an implicit previous one and
  // hands the new one to the I/O handler.
  virtual void SetScheduler(VxScheduler* value);
  VxServerIOHandler* IOHandler() const { return FIOHandler; }
  // Frees an implicit previous handler; the new one gets the scheduler.
  virtual void SetIOHandler(VxServerIOHandler* value);

  const VxServerContextClass& ContextClass() const { return FContextClass; }
  // An empty value restores the default (VxServerContext).
  void SetContextClass(VxServerContextClass value);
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
  VxServerThreadEvent OnContextCreated;
  VxServerThreadEvent OnConnect;
  VxServerThreadEvent OnExecute;
  VxServerThreadEvent OnDisconnect;
  VxServerThreadExceptionEvent OnException;
  VxListenExceptionEvent OnListenException;
  VxSocketHandleEvent OnBeforeBind;
  VxServerNotifyEvent OnAfterBind;
  VxNotifyThreadEvent OnBeforeListenerRun;

 protected:
  friend class VxListenerThread;

  // Called first when Active becomes true; empty.
  virtual void CheckActivation() {}
  virtual void FireContextCreated(VxContext* context);
  // FireConnect.
  virtual void ConnectContext(VxContext* context);
  // FireDisconnect.
  virtual void DisconnectContext(VxContext* context);
  virtual void FireBeforeBind(VxSocketHandle* binding);
  virtual void FireAfterBind();
  virtual void FireBeforeListenerRun(VxThread* thread);
  virtual void FireConnect(VxContext* context);
  virtual void FireDisconnect(VxContext* context);
  virtual void FireException(VxContext* context, const std::exception& error);
  // One serving step: OnExecute, then whether the connection is still
  // connected (false without connection). Repeated while it returns true:
  // with the implicit scheduler, a step starts when the connection has input
  // (a server that speaks first does so in OnConnect); one that finds input
  // pending after it (the I/O handler's HasPendingInput) runs again at once.
  virtual bool ExecuteStep(VxContext* context);
  // When a connection that waits parked for input, nothing pending, is
  // closed (core::TickCount64 ms; net::kNoIdleDeadline: never, the base's
  // answer). Asked on the thread that serves the context, after its connect
  // event and after each step that leaves nothing pending.
  virtual uint64_t IdleDeadline(VxContext* context);
  virtual void FireListenException(VxListenerThread* thread, const std::exception& error);
  // Given the refused connection's I/O handler before it is closed; empty.
  // Runs on the listener thread, so it must not wait for the client.
  virtual void MaxConnectionsReached(VxIOHandler* ioHandler);
  // Closes the context's socket without notifying the peer, which ends a
  // connection thread waiting for input. Any thread.
  virtual void TerminateContext(VxContext* context);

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
  void InstallContextHooks(VxServerContext* context);

  // A place for one more connection; empty when ConnectionLimit are open.
  // Listener threads.
  std::optional<net::ConnectionSlot> TakeConnectionSlot();

  bool FActive = false;
  VxSocketHandles FBindings;
  int FListenQueue = kDefaultListenQueue;
  int FMaxConnections = 0;
  int FConnectionLimit = 1;  // set at activation
  const std::shared_ptr<net::ConnectionCount> FOpenConnections =
      std::make_shared<net::ConnectionCount>();
  VxReuseSocket FReuseSocket = rsOSDependent;
  bool FUseNagle = true;
  int FTerminateWaitTime = 5000;                          // ms
  VxScheduler* FScheduler = nullptr;                      // FImplicitScheduler's when implicit
  std::unique_ptr<VxScheduler> FImplicitScheduler;        // the one the server made, or null
  VxServerIOHandler* FIOHandler = nullptr;                // FImplicitIOHandler's when implicit
  std::unique_ptr<VxServerIOHandler> FImplicitIOHandler;  // the one the server made, or null
  VxServerContextClass FContextClass;
  net::ContextList FContexts;
  // Set while deactivation walks the contexts: a context that joins the list
  // after the walk closes its own socket.
  std::atomic<bool> FTerminatingContexts{false};
  std::recursive_mutex FListenersLock;
  std::vector<std::unique_ptr<VxListenerThread>> FListeners;  // guarded by FListenersLock
};

class VxTCPServer : public VxCustomTCPServer {
 public:
  VxTCPServer() = default;
  // Deactivates while this is still the object's dynamic type: connection
  // threads call ExecuteStep virtually until StopServer has joined them, so
  // the base destructor must not be the first to stop them.
  ~VxTCPServer() override;
};
