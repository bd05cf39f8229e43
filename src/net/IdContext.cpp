/*
 * Serves one connection as a task through installed hooks, adding the context to the shared list
 * before OnBeforeRun and removing it after OnAfterRun, so both hooks normally find it listed.
 */
#include "net/IdContext.h"

#include "net/IdIOHandlerSocket.h"
#include "net/IdTCPConnection.h"

TIdContext::TIdContext(TIdTCPConnection* connection, TIdYarn* yarn, net::ContextList* list)
    : TIdTask(yarn), FConnection(connection), FContextList(list) {}

TIdContext::~TIdContext() {
  // Done first, so that the list no longer leads here once the connection is freed.
  RemoveFromList();
  if (FOwnsConnection) delete FConnection;
  FConnection = nullptr;
}

TIdSocketHandle* TIdContext::Binding() const {
  if (FConnection == nullptr || FConnection->Socket() == nullptr) return nullptr;
  return FConnection->Socket()->Binding();
}

void TIdContext::RemoveFromList() {
  if (FContextList != nullptr) {
    FContextList->Remove(this);
    // Makes a second call do nothing.
    FContextList = nullptr;
  }
}

void TIdContext::PrepareRun() {
  if (FContextList != nullptr) FContextList->Add(this);
  if (OnBeforeRun) OnBeforeRun(this);
}

bool TIdContext::Run() {
  if (OnRun) return OnRun(this);
  return true;
}

void TIdContext::AfterRun() {
  if (OnAfterRun) OnAfterRun(this);
  if (FContextList != nullptr) FContextList->Remove(this);
}

void TIdContext::HandleException(const std::exception& error) {
  if (OnException) OnException(this, error);
}
