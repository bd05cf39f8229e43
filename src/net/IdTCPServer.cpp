/*
 * Runs the life of a TCP server. Activation fills in missing bindings, I/O handler and scheduler,
 * binds the sockets and starts a listener thread for each. Deactivation first stops the listeners,
 * then closes the connections of the running contexts and waits for their threads.
 * FTerminatingContexts and the lock on the context list work together so that a connection
 * arriving during that walk is closed as well. Hooks placed on each context lead back into the
 * server's virtual methods.
 */
#include "net/IdTCPServer.h"

#include "net/IdIOHandler.h"
#include "net/IdListenerThread.h"
#include "net/IdScheduler.h"
#include "net/IdServerIOHandler.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"

TIdCustomTCPServer::TIdCustomTCPServer() {
  SetContextClass(nullptr);
}

TIdCustomTCPServer::~TIdCustomTCPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor must not throw; the server is gone either way.
  }
  // The handler goes first, so SetScheduler below has no handler left to pass the null scheduler
  // to.
  SetIOHandler(nullptr);
  SetScheduler(nullptr);
  FBindings.Clear();
}

TIdTCPServer::~TIdTCPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor must not throw; the base destructor finishes the job.
  }
}

void TIdCustomTCPServer::SetActive(bool value) {
  if (value == FActive) return;
  if (!value) {
    // Cleared before StopServer, which may call SetScheduler to drop an implicit scheduler; that
    // call raises while FActive is true.
    FActive = false;
    StopServer();
    return;
  }
  CheckActivation();
  try {
    StartServer();
  } catch (...) {
    // Undo whatever was started, then report the activation's own failure.
    FActive = true;
    // FActive was raised just above because SetActive(false) would otherwise return at its
    // equality test. A failure during this cleanup is swallowed, so the rethrow below reports the
    // original one.
    try {
      SetActive(false);
    } catch (...) {
    }
    throw;
  }
  FActive = true;
}

void TIdCustomTCPServer::SetContextClass(TIdServerContextClass value) {
  if (value) {
    FContextClass = std::move(value);
  } else {
    FContextClass = [](TIdTCPConnection* connection, TIdYarn* yarn, net::ContextList* list) {
      return std::make_unique<TIdServerContext>(connection, yarn, list);
    };
  }
}

void TIdCustomTCPServer::SetScheduler(TIdScheduler* value) {
  if (FActive) {
    EIdException::Toss(u"Impossible de changer le planificateur tant que le serveur est actif.");
  }
  TIdScheduler* previous = FScheduler;
  bool previousImplicit = FImplicitScheduler;
  FScheduler = value;
  // Any new value counts as the caller's; StartServer sets the flag again after handing over a
  // scheduler it made.
  FImplicitScheduler = false;
  if (FIOHandler != nullptr) FIOHandler->SetScheduler(value);
  // Freed last: its destruction waits for its threads, which no longer see
  // it as the server's scheduler.
  if (previousImplicit && previous != value) delete previous;
}

void TIdCustomTCPServer::SetIOHandler(TIdServerIOHandler* value) {
  TIdServerIOHandler* previous = FIOHandler;
  bool previousImplicit = FImplicitIOHandler;
  FIOHandler = value;
  FImplicitIOHandler = false;
  if (FIOHandler != nullptr) FIOHandler->SetScheduler(FScheduler);
  if (previousImplicit && previous != value) delete previous;
}

size_t TIdCustomTCPServer::ListenerCount() {
  std::lock_guard guard(FListenersLock);
  return FListeners.size();
}

// ---- Activation -------------------------------------------------------------

void TIdCustomTCPServer::StartServer() {
  // A flag left over from the last deactivation would make each new context close its connection
  // as it starts.
  FTerminatingContexts.store(false);
  // Default bindings stay in the list, so a later activation finds them here and adds no more.
  if (FBindings.Count() == 0) {
    TIdSocketHandle* binding = FBindings.Add();
    binding->SetIPVersion(Id_IPv4);
    if (SharedStack() != nullptr && SharedStack()->SupportsIPv6()) {
      binding = FBindings.Add();
      binding->SetIPVersion(Id_IPv6);
    }
  }
  if (FIOHandler == nullptr) {
    auto ioHandler = std::make_unique<TIdServerIOHandlerStack>();
    SetIOHandler(ioHandler.release());
    FImplicitIOHandler = true;
  }
  FIOHandler->Init();
  if (FScheduler == nullptr) {
    auto scheduler = std::make_unique<TIdSchedulerOfThreadDefault>();
    scheduler->SetName(Name() + u"Scheduler");
    SetScheduler(scheduler.release());
    FImplicitScheduler = true;
  }
  FScheduler->Init();
  StartListening();
}

void TIdCustomTCPServer::StartListening() {
  // Held while OnBeforeBind and OnAfterBind run. The mutex is recursive, so those handlers may
  // call ListenerCount on this thread; other threads wait.
  std::lock_guard guard(FListenersLock);
  // Listeners and bindings correspond by index. With two listeners and three bindings only index 2
  // is handled, and its thread is named Listener #3.
  const int first = static_cast<int>(FListeners.size());
  const int count = FBindings.Count();

  int index = first;
  try {
    // All new sockets are bound before the first one listens, so a port that cannot be bound stops
    // the start before any new listener thread exists.
    for (; index < count; ++index) {
      TIdSocketHandle* binding = FBindings[index];
      binding->AllocateSocket(Id_SOCK_STREAM, Id_IPPROTO_IP);
      // With rsOSDependent the binding keeps its own reuse setting. The choice must be made before
      // Bind, which applies it.
      if (FReuseSocket != rsOSDependent) binding->SetReuseSocket(FReuseSocket);
      FireBeforeBind(binding);
      binding->Bind();
      // Has to follow AllocateSocket, which resets the binding's field to what the new socket
      // reports.
      binding->SetUseNagle(FUseNagle);
    }
  } catch (...) {
    // The failing binding's own socket is closed when it is next allocated.
    for (int bound = index - 1; bound >= 0; --bound) FBindings[bound]->CloseSocket();
    throw;
  }
  if (count > first) FireAfterBind();

  for (index = first; index < count; ++index) {
    TIdSocketHandle* binding = FBindings[index];
    binding->Listen(FListenQueue);
    auto listener = std::make_unique<TIdListenerThread>(
        this, binding, Name() + u" Listener #" + core::IntToStr(index + 1));
    try {
      listener->OnBeforeRun = [this](TIdThread* thread) { FireBeforeListenerRun(thread); };
      listener->SetPriority(tpHighest);
      // The list owns the thread before it starts, so StopListening can find and join it from its
      // first moment.
      FListeners.push_back(std::move(listener));
    } catch (...) {
      binding->CloseSocket();
      throw;
    }
    FListeners.back()->Start();
  }
}

// ---- Deactivation -----------------------------------------------------------

void TIdCustomTCPServer::StopServer() {
  // Listeners stop first, so no further connections are accepted while the existing ones are being
  // closed.
  StopListening();
  try {
    TerminateAllContexts();
  } catch (...) {
    if (FImplicitScheduler) SetScheduler(nullptr);
    throw;
  }
  if (FImplicitScheduler) SetScheduler(nullptr);
  // An implicit I/O handler is only shut down, not freed: the next activation uses it again, and
  // the destructor deletes it.
  if (FIOHandler != nullptr) FIOHandler->Shutdown();
}

void TIdCustomTCPServer::StopListening() {
  // The threads are joined with this lock held, so code running on a listener thread must not call
  // ListenerCount during the stop.
  std::lock_guard guard(FListenersLock);
  while (!FListeners.empty()) {
    TIdListenerThread* listener = FListeners.front().get();
    listener->Terminate();
    listener->Binding()->CloseSocket();
    // The accept wait notices within one poll interval; no time limit here.
    FListeners.erase(FListeners.begin());  // frees the thread after joining it
  }
}

void TIdCustomTCPServer::TerminateAllContexts() {
  // Set before the walk: a context is either in the list when it is locked, or joins later and
  // sees the flag in its OnBeforeRun hook.
  FTerminatingContexts.store(true);
  {
    // The lock ends with this block, before the wait for the connection threads, so a thread that
    // needs the list in order to finish can take it.
    net::ListLock<TIdContext> lock(FContexts);
    for (TIdContext* context : lock.Items()) TerminateContext(context);
  }
  if (FScheduler != nullptr) FScheduler->TerminateAllYarns();
}

void TIdCustomTCPServer::TerminateContext(TIdContext* context) {
  if (context->Connection() != nullptr) context->Connection()->Disconnect(false);
}

// ---- Connection hooks -------------------------------------------------------

void TIdCustomTCPServer::InstallContextHooks(TIdServerContext* context) {
  context->OnBeforeRun = [this](TIdContext* running) {
    // Joined the list after deactivation walked it: nobody else will close
    // this connection's socket.
    if (FTerminatingContexts.load()) TerminateContext(running);
    // Runs even if the connection was just closed above, so OnConnect may be given a context that
    // is no longer connected.
    ConnectContext(running);
  };
  // The hooks capture this server, so it must outlive its contexts; TerminateAllContexts waits for
  // their threads for that reason too.
  context->OnRun = [this](TIdContext* running) { return ExecuteStep(running); };
  context->OnAfterRun = [this](TIdContext* running) { DisconnectContext(running); };
  context->OnException = [this](TIdContext* running, const std::exception& error) {
    FireException(running, error);
  };
}

void TIdCustomTCPServer::FireContextCreated(TIdContext* context) {
  if (OnContextCreated) OnContextCreated(context);
}

void TIdCustomTCPServer::ConnectContext(TIdContext* context) {
  FireConnect(context);
}

void TIdCustomTCPServer::DisconnectContext(TIdContext* context) {
  FireDisconnect(context);
}

std::unique_ptr<TIdTCPConnection> TIdCustomTCPServer::NewConnection() {
  return std::make_unique<TIdTCPConnection>();
}

void TIdCustomTCPServer::FireBeforeBind(TIdSocketHandle* binding) {
  if (OnBeforeBind) OnBeforeBind(binding);
}

void TIdCustomTCPServer::FireAfterBind() {
  if (OnAfterBind) OnAfterBind(this);
}

void TIdCustomTCPServer::FireBeforeListenerRun(TIdThread* thread) {
  if (OnBeforeListenerRun) OnBeforeListenerRun(thread);
}

void TIdCustomTCPServer::FireConnect(TIdContext* context) {
  if (OnConnect) OnConnect(context);
}

void TIdCustomTCPServer::FireDisconnect(TIdContext* context) {
  if (OnDisconnect) OnDisconnect(context);
}

void TIdCustomTCPServer::FireException(TIdContext* context, const std::exception& error) {
  if (OnException) OnException(context, error);
}

bool TIdCustomTCPServer::ExecuteStep(TIdContext* context) {
  if (OnExecute) OnExecute(context);
  // Tested after OnExecute, so a handler that disconnects or drops the connection ends the serving
  // with this step.
  if (context->Connection() == nullptr) return false;
  return context->Connection()->Connected();
}

void TIdCustomTCPServer::FireListenException(TIdListenerThread* thread,
                                             const std::exception& error) {
  if (OnListenException) OnListenException(thread, error);
}

void TIdCustomTCPServer::MaxConnectionsReached(TIdIOHandler*) {}
