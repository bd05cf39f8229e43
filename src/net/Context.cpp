/*
 * Forwards the stages of a connection's task to optional hooks, with list membership spanning the
 * run. FConnection serves both ownership modes; FOwnedConnection is set only while the context
 * must free it.
 */
#include "net/Context.h"

#include "net/IOHandlerSocket.h"
#include "net/TCPConnection.h"

// FConnection is declared before FOwnedConnection, so get() reads the pointer before the move
// empties `connection`.
VxContext::VxContext(std::unique_ptr<VxTCPConnection> connection, VxYarn* yarn,
                     net::ContextList* list)
    : VxTask(yarn),
      FConnection(connection.get()),
      FOwnedConnection(std::move(connection)),
      FContextList(list) {}

VxContext::VxContext(VxTCPConnection* connection, VxYarn* yarn, net::ContextList* list)
    : VxTask(yarn), FConnection(connection), FContextList(list) {}

VxContext::~VxContext() {
  RemoveFromList();
}

void VxContext::SetOwnsConnection(bool value) {
  // Without this return, a repeated true would make reset free the very connection it goes on
  // holding.
  if (value == OwnsConnection()) return;
  if (value) {
    FOwnedConnection.reset(FConnection);
  } else {
    static_cast<void>(FOwnedConnection.release());  // the holder frees it now
  }
}

VxSocketHandle* VxContext::Binding() const {
  if (FConnection == nullptr || FConnection->Socket() == nullptr) return nullptr;
  return FConnection->Socket()->Binding();
}

void VxContext::RemoveFromList() {
  if (FContextList != nullptr) {
    FContextList->Remove(this);
    FContextList = nullptr;
  }
}

void VxContext::PrepareRun() {
  if (FContextList != nullptr) FContextList->Add(this);
  if (OnBeforeRun) OnBeforeRun(this);
}

bool VxContext::Run() {
  if (OnRun) return OnRun(this);
  return true;
}

void VxContext::AfterRun() {
  if (OnAfterRun) OnAfterRun(this);
  // FContextList stays set here, so the destructor calls Remove again for a context that already
  // left.
  if (FContextList != nullptr) FContextList->Remove(this);
}

void VxContext::HandleException(const std::exception& error) {
  if (OnException) OnException(this, error);
}
