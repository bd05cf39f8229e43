/*
 * Runs a TCP server from activation to shutdown. SetActive leads into StartServer, which fills in
 * bindings, an I/O handler and a scheduler where none were given, then binds the sockets and
 * starts one listener thread per binding. Stopping takes the listeners down first, then the open
 * connections, then the implicit scheduler, and last shuts the I/O handler down.
 * InstallContextHooks ties a context to the server, so that its run reaches the user's events
 * through the server's methods.
 */
#include "net/TCPServer.h"

#include "net/DescriptorLimit.h"
#include "net/IOHandler.h"
#include "net/ListenerThread.h"
#include "net/Scheduler.h"
#include "net/SchedulerOfThreadPool.h"
#include "net/ServerIOHandler.h"
#include "net/Stack.h"
#include "net/TCPConnection.h"

VxCustomTCPServer::VxCustomTCPServer() {
  SetContextClass(nullptr);
}

VxCustomTCPServer::~VxCustomTCPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor must not throw; the server is gone either way.
  }
  // FActive is already false here even if stopping threw, so SetScheduler below cannot refuse.
  // Both calls free the implicit objects and merely forget those the caller supplied.
  SetIOHandler(nullptr);
  SetScheduler(nullptr);
  FBindings.Clear();
}

// Stops the server while the VxTCPServer part still exists; the base destructor's own
// SetActive(false) then returns at once.
VxTCPServer::~VxTCPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor must not throw; the base destructor finishes the job.
  }
}

void VxCustomTCPServer::SetActive(bool value) {
  if (value == FActive) return;
  if (!value) {
    // Cleared before StopServer, which drops the implicit scheduler through SetScheduler, and that
    // raises while FActive is true.
    FActive = false;
    StopServer();
    return;
  }
  // Outside the try block: a refusal here comes before anything was started, so there is nothing
  // to undo.
  CheckActivation();
  try {
    StartServer();
  } catch (...) {
    // Undo whatever was started, then report the activation's own failure.
    FActive = true;
    // With FActive still false, SetActive(false) would return without stopping anything. A second
    // failure during the undo is swallowed so that the first one is rethrown.
    try {
      SetActive(false);
    } catch (...) {
    }
    throw;
  }
  FActive = true;
}

// An empty value restores the default factory, so FContextClass is callable from construction on.
void VxCustomTCPServer::SetContextClass(VxServerContextClass value) {
  if (value) {
    FContextClass = std::move(value);
  } else {
    FContextClass = [](std::unique_ptr<VxTCPConnection> connection, VxYarn* yarn,
                       net::ContextList* list) {
      return std::make_unique<VxServerContext>(std::move(connection), yarn, list);
    };
  }
}

void VxCustomTCPServer::SetScheduler(VxScheduler* value) {
  if (FActive) {
    VxError::Toss(u"Impossible de changer le planificateur tant que le serveur est actif.");
  }
  // Also protects the implicit scheduler: passing its own pointer again must not free it.
  if (value == FScheduler) return;
  std::unique_ptr<VxScheduler> previous = std::move(FImplicitScheduler);
  FScheduler = value;
  if (FIOHandler != nullptr) FIOHandler->SetScheduler(value);
  // Freed last (with `previous`): its destruction waits for its threads,
  // which no longer see it as the server's scheduler.
}

void VxCustomTCPServer::SetIOHandler(VxServerIOHandler* value) {
  if (value == FIOHandler) return;
  // Keeps the old implicit handler alive until FIOHandler points elsewhere.
  std::unique_ptr<VxServerIOHandler> previous = std::move(FImplicitIOHandler);
  FIOHandler = value;
  if (FIOHandler != nullptr) FIOHandler->SetScheduler(FScheduler);
}

size_t VxCustomTCPServer::ListenerCount() {
  std::lock_guard guard(FListenersLock);
  return FListeners.size();
}

// ---- Activation -------------------------------------------------------------

void VxCustomTCPServer::StartServer() {
  FTerminatingContexts.store(false);
  // Fixed here for the whole activation; TakeConnectionSlot compares against this value, not
  // FMaxConnections.
  FConnectionLimit = net::ConnectionLimitFor(FMaxConnections, net::DescriptorLimit());
  if (FBindings.Count() == 0) {
    VxSocketHandle* binding = FBindings.Add();
    binding->SetIPVersion(Vx_IPv4);
    if (SharedStack() != nullptr && SharedStack()->SupportsIPv6()) {
      binding = FBindings.Add();
      binding->SetIPVersion(Vx_IPv6);
    }
  }
  if (FIOHandler == nullptr) {
    auto ioHandler = std::make_unique<VxServerIOHandlerStack>();
    // Assign first, take ownership second: SetIOHandler empties FImplicitIOHandler and would free
    // a handler already stored there. FScheduler may still be null now; SetScheduler passes the
    // scheduler on to the handler later.
    SetIOHandler(ioHandler.get());
    FImplicitIOHandler = std::move(ioHandler);
  }
  FIOHandler->Init();
  if (FScheduler == nullptr) {
    auto scheduler = std::make_unique<VxSchedulerOfThreadPool>();
    scheduler->SetName(Name() + u"Scheduler");
    // Same order as for the I/O handler, for the same reason.
    SetScheduler(scheduler.get());
    FImplicitScheduler = std::move(scheduler);
  }
  FScheduler->Init();
  StartListening();
}

void VxCustomTCPServer::StartListening() {
  std::lock_guard guard(FListenersLock);
  // Listener i serves binding i, so bindings that already have a listener are skipped: with 1
  // listener and 3 bindings, indexes 1 and 2 are started.
  const int first = static_cast<int>(FListeners.size());
  const int count = FBindings.Count();

  int index = first;
  try {
    for (; index < count; ++index) {
      VxSocketHandle* binding = FBindings[index];
      binding->AllocateSocket(Vx_SOCK_STREAM, Vx_IPPROTO_IP);
      // Reuse must be set between allocating and binding, since it affects whether the bind
      // succeeds.
      if (FReuseSocket != rsOSDependent) binding->SetReuseSocket(FReuseSocket);
      FireBeforeBind(binding);
      binding->Bind();
      binding->SetUseNagle(FUseNagle);
    }
  } catch (...) {
    // The failing binding's own socket is closed when it is next allocated.
    for (int bound = index - 1; bound >= 0; --bound) FBindings[bound]->CloseSocket();
    throw;
  }
  if (count > first) FireAfterBind();

  // A second pass, so no socket listens until every new binding has been bound.
  for (index = first; index < count; ++index) {
    VxSocketHandle* binding = FBindings[index];
    binding->Listen(FListenQueue);
    auto listener = std::make_unique<VxListenerThread>(
        this, binding, Name() + u" Listener #" + core::IntToStr(index + 1));
    try {
      listener->OnBeforeRun = [this](VxThread* thread) { FireBeforeListenerRun(thread); };
      listener->SetPriority(tpHighest);
      FListeners.push_back(std::move(listener));
    } catch (...) {
      // Without an entry in FListeners, StopListening would not find this binding to close it.
      binding->CloseSocket();
      throw;
    }
    // Started only once it is in the list, so StopListening can reach every running listener.
    FListeners.back()->Start();
  }
}

// ---- Deactivation -----------------------------------------------------------

void VxCustomTCPServer::StopServer() {
  // Listeners go first so that no new connections arrive while the existing ones are being closed.
  StopListening();
  try {
    TerminateAllContexts();
  } catch (...) {
    if (FImplicitScheduler) SetScheduler(nullptr);
    throw;
  }
  // A scheduler supplied by the caller stays assigned for the next activation; an implicit one is
  // created anew.
  if (FImplicitScheduler) SetScheduler(nullptr);
  if (FIOHandler != nullptr) FIOHandler->Shutdown();
}

void VxCustomTCPServer::StopListening() {
  // Held while each thread is joined, so a listener thread must not wait for this lock, for
  // instance through ListenerCount.
  std::lock_guard guard(FListenersLock);
  while (!FListeners.empty()) {
    VxListenerThread* listener = FListeners.front().get();
    listener->Terminate();
    listener->Binding()->CloseSocket();
    // The accept wait notices within one poll interval; no time limit here.
    FListeners.erase(FListeners.begin());  // frees the thread after joining it
  }
}

void VxCustomTCPServer::TerminateAllContexts() {
  // Set before the walk: a context that joins the list too late to be seen below finds the flag in
  // its OnBeforeRun hook.
  FTerminatingContexts.store(true);
  {
    net::ListLock<VxContext> lock(FContexts);
    for (VxContext* context : lock.Items()) TerminateContext(context);
  }
  // Called after the list lock is released, so a yarn that needs the list in order to finish is
  // not held up.
  if (FScheduler != nullptr) FScheduler->TerminateAllYarns();
}

void VxCustomTCPServer::TerminateContext(VxContext* context) {
  // Passing false skips the peer notice and just closes an open handler, which ends a read waiting
  // on it.
  if (context->Connection() != nullptr) context->Connection()->Disconnect(false);
}

// ---- Connection hooks -------------------------------------------------------

void VxCustomTCPServer::InstallContextHooks(VxServerContext* context) {
  // The hooks capture the server by plain pointer, so it must outlive the context's run.
  context->OnBeforeRun = [this](VxContext* running) {
    // Joined the list after deactivation walked it: nobody else will close
    // this connection's socket.
    if (FTerminatingContexts.load()) TerminateContext(running);
    // Runs even when the connection was just closed above, so OnConnect can see a closed
    // connection.
    ConnectContext(running);
  };
  context->OnRun = [this](VxContext* running) { return ExecuteStep(running); };
  context->OnAfterRun = [this](VxContext* running) { DisconnectContext(running); };
  context->OnException = [this](VxContext* running, const std::exception& error) {
    FireException(running, error);
  };
  context->OnIdleDeadline = [this](VxContext* running) { return IdleDeadline(running); };
}

void VxCustomTCPServer::FireContextCreated(VxContext* context) {
  if (OnContextCreated) OnContextCreated(context);
}

void VxCustomTCPServer::ConnectContext(VxContext* context) {
  FireConnect(context);
}

void VxCustomTCPServer::DisconnectContext(VxContext* context) {
  FireDisconnect(context);
}

void VxCustomTCPServer::FireBeforeBind(VxSocketHandle* binding) {
  if (OnBeforeBind) OnBeforeBind(binding);
}

void VxCustomTCPServer::FireAfterBind() {
  if (OnAfterBind) OnAfterBind(this);
}

void VxCustomTCPServer::FireBeforeListenerRun(VxThread* thread) {
  if (OnBeforeListenerRun) OnBeforeListenerRun(thread);
}

void VxCustomTCPServer::FireConnect(VxContext* context) {
  if (OnConnect) OnConnect(context);
}

void VxCustomTCPServer::FireDisconnect(VxContext* context) {
  if (OnDisconnect) OnDisconnect(context);
}

void VxCustomTCPServer::FireException(VxContext* context, const std::exception& error) {
  if (OnException) OnException(context, error);
}

bool VxCustomTCPServer::ExecuteStep(VxContext* context) {
  if (OnExecute) OnExecute(context);
  // Checked after OnExecute because the handler may have closed or removed the connection; the
  // result is false in both cases.
  if (context->Connection() == nullptr) return false;
  return context->Connection()->Connected();
}

uint64_t VxCustomTCPServer::IdleDeadline(VxContext*) {
  return net::kNoIdleDeadline;
}

void VxCustomTCPServer::FireListenException(VxListenerThread* thread, const std::exception& error) {
  if (OnListenException) OnListenException(thread, error);
}

void VxCustomTCPServer::MaxConnectionsReached(VxIOHandler*) {}

std::optional<net::ConnectionSlot> VxCustomTCPServer::TakeConnectionSlot() {
  // TryAdd tests the limit and counts in one call, which a separate check and add could not do
  // when several connections arrive together; nullopt means the limit is reached.
  if (!FOpenConnections->TryAdd(FConnectionLimit)) return std::nullopt;
  return net::ConnectionSlot(FOpenConnections);
}
