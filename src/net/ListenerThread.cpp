#include "net/ListenerThread.h"

#include <memory>

#include "net/Context.h"
#include "net/IOHandler.h"
#include "net/Scheduler.h"
#include "net/ServerIOHandler.h"
#include "net/SocketHandle.h"
#include "net/TCPConnection.h"
#include "net/TCPServer.h"

namespace {

// Leaves an accept pass without being reported: the listener was stopped, or
// the connection was refused on purpose.
class AbortPass : public std::exception {
 public:
  const char* what() const noexcept override { return "accept pass abandoned"; }
};

}  // namespace

VxListenerThread::VxListenerThread(VxCustomTCPServer* server, VxSocketHandle* binding,
                                   const String& name)
    : VxThread(true, true, name), FServer(server), FBinding(binding) {}

VxListenerThread::~VxListenerThread() {
  TerminateAndJoin();
}

void VxListenerThread::PrepareRun() {
  VxThread::PrepareRun();
  if (OnBeforeRun) OnBeforeRun(this);
}

void VxListenerThread::AfterRun() {
  VxThread::AfterRun();
  FBinding->CloseSocket();
}

void VxListenerThread::Run() {
  VxScheduler* scheduler = FServer->Scheduler();
  VxYarn* yarn = nullptr;
  try {
    yarn = scheduler->AcquireYarn();

    std::unique_ptr<VxIOHandler> ioHandler = FServer->IOHandler()->Accept(FBinding, this, yarn);
    if (!ioHandler) {
      Stop();
      throw AbortPass();
    }
    VxIOHandler* accepted = ioHandler.get();
    auto connection = std::make_unique<VxTCPConnection>();
    connection->SetIOHandler(std::move(ioHandler));  // managed: freed by the connection

    // Counted from the accept on, so that connections accepted in quick
    // succession cannot pass the limit before their threads run.
    std::optional<net::ConnectionSlot> slot = FServer->TakeConnectionSlot();
    if (!slot) {
      FServer->MaxConnectionsReached(accepted);
      connection->Disconnect();
      throw AbortPass();
    }

    std::unique_ptr<VxServerContext> context =
        FServer->ContextClass()(std::move(connection), yarn, &FServer->Contexts());
    context->SetServer(FServer);
    context->SetSlot(std::move(*slot));
    FServer->InstallContextHooks(context.get());
    FServer->FireContextCreated(context.get());

    // The scheduler owns the context from now on, and through it the connection.
    scheduler->StartYarn(yarn, context.get());
    yarn = nullptr;
    static_cast<void>(context.release());
  } catch (const std::exception& error) {
    if (yarn != nullptr) scheduler->TerminateYarn(yarn);
    if (dynamic_cast<const AbortPass*>(&error) == nullptr) {
      FServer->FireListenException(this, error);
    }
  }
}
