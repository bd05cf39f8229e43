/*
 * Accepts connections for a server, one per call of Run. Each pass takes a yarn, waits for a
 * client, wraps its handler in a connection and a context, and hands the context to the yarn's
 * thread. Until that hand-over succeeds the local variables own everything, so a failure at any
 * step is undone in the catch block.
 */
#include "net/IdListenerThread.h"

#include <memory>

#include "net/IdContext.h"
#include "net/IdIOHandler.h"
#include "net/IdScheduler.h"
#include "net/IdServerIOHandler.h"
#include "net/IdSocketHandle.h"
#include "net/IdTCPConnection.h"
#include "net/IdTCPServer.h"

namespace {

// Leaves an accept pass without being reported: the listener was stopped, or
// the connection was refused on purpose.
class AbortPass : public std::exception {
 public:
  const char* what() const noexcept override { return "accept pass abandoned"; }
};

}  // namespace

TIdListenerThread::TIdListenerThread(TIdCustomTCPServer* server, TIdSocketHandle* binding,
                                     const String& name)
    : TIdThread(true, true, name), FServer(server), FBinding(binding) {}

// Ends the thread while this part of the object still exists, since a running thread uses these
// overrides, FServer and FBinding.
TIdListenerThread::~TIdListenerThread() {
  TerminateAndJoin();
}

void TIdListenerThread::PrepareRun() {
  TIdThread::PrepareRun();
  if (OnBeforeRun) OnBeforeRun(this);
}

void TIdListenerThread::AfterRun() {
  TIdThread::AfterRun();
  FBinding->CloseSocket();
}

void TIdListenerThread::Run() {
  TIdScheduler* scheduler = FServer->Scheduler();
  TIdYarn* yarn = nullptr;
  std::unique_ptr<TIdTCPConnection> connection;
  std::unique_ptr<TIdServerContext> context;
  try {
    yarn = scheduler->AcquireYarn();

    std::unique_ptr<TIdIOHandler> ioHandler = FServer->IOHandler()->Accept(FBinding, this, yarn);
    if (!ioHandler) {
      Stop();
      throw AbortPass();
    }
    TIdIOHandler* accepted = ioHandler.get();
    connection = std::make_unique<TIdTCPConnection>();
    connection->SetIOHandler(std::move(ioHandler));  // managed: freed by the connection

    const int maxConnections = FServer->MaxConnections();
    // The new context is not in the list yet, so with a limit of 2, one listed context lets this
    // client in and two refuse it. Zero or less means no limit.
    if (maxConnections > 0 &&
        !FServer->Contexts().IsCountLessThan(static_cast<size_t>(maxConnections))) {
      FServer->MaxConnectionsReached(accepted);
      connection->Disconnect();
      throw AbortPass();
    }

    context = FServer->ContextClass()(connection.get(), yarn, &FServer->Contexts());
    context->SetServer(FServer);
    FServer->InstallContextHooks(context.get());
    FServer->FireContextCreated(context.get());

    // The pointers are released only after this returns, because a failed start leaves the task
    // with the caller.
    scheduler->StartYarn(yarn, context.get());
    // The connection thread owns the context, and through it the connection.
    yarn = nullptr;
    context.release();
    connection.release();
  } catch (const std::exception& error) {
    // The context and the local pointer refer to the same connection; clearing ownership first
    // keeps it from being freed twice.
    if (context) {
      context->SetOwnsConnection(false);
      context.reset();
    }
    connection.reset();
    // The yarn's thread was not started, so this frees both instead of stopping a running thread.
    if (yarn != nullptr) scheduler->TerminateYarn(yarn);
    if (dynamic_cast<const AbortPass*>(&error) == nullptr) {
      FServer->FireListenException(this, error);
    }
  }
}
