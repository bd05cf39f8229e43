/*
 * Ties a connection to the I/O handler that carries its traffic and tracks whether the connection
 * must free it. Both SetIOHandler overloads detach the previous handler through ReleaseIOHandler,
 * as the destructor does after closing it.
 */
#include "net/IdTCPConnection.h"

#include "net/IdExceptions.h"
#include "net/IdIOHandlerSocket.h"

TIdTCPConnection::TIdTCPConnection() = default;

TIdTCPConnection::~TIdTCPConnection() {
  if (FIOHandler != nullptr) {
    try {
      FIOHandler->Close();
    } catch (...) {
      // Closing only releases the socket; nothing is left to report to.
    }
  }
  ReleaseIOHandler();
}

void TIdTCPConnection::ReleaseIOHandler() {
  TIdIOHandler* old = FIOHandler;
  FIOHandler = nullptr;
  FSocket = nullptr;
  if (old == nullptr) return;
  if (old->WorkTarget() == this) old->SetWorkTarget(nullptr);
  if (FManagedIOHandler) delete old;
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* value) {
  if (value == FIOHandler) return;
  if (value != nullptr && value->Intercept() != nullptr && value->Intercept() != FIntercept) {
    EIdException::Toss(u"Une autre interception est déjà affectée au IOHandler");
  }
  ReleaseIOHandler();
  // Cleared only after the release, which reads the flag to decide whether to delete the old
  // handler.
  FManagedIOHandler = false;
  FIOHandler = value;
  if (value != nullptr) {
    value->SetWorkTarget(this);
    FSocket = dynamic_cast<TIdIOHandlerSocket*>(value);
  }
}

void TIdTCPConnection::SetIOHandler(std::unique_ptr<TIdIOHandler> value) {
  SetIOHandler(value.get());
  // Given up only once the call above has succeeded; if it raises, the unique_ptr still frees the
  // handler.
  value.release();
  FManagedIOHandler = true;
}

bool TIdTCPConnection::Connected() { return FIOHandler != nullptr && FIOHandler->Connected(); }

void TIdTCPConnection::Disconnect(bool notifyPeer) {
  if (notifyPeer && Connected()) DisconnectNotifyPeer();
  // A second Disconnect finds the handler closed and does not fire OnDisconnected again.
  if (FIOHandler != nullptr && FIOHandler->Opened()) {
    FIOHandler->Close();
    if (OnDisconnected) OnDisconnected(*this);
  }
}

TIdIOHandler& TIdTCPConnection::RequireIOHandler() {
  if (FIOHandler == nullptr) EIdNotConnected::Toss(String(net::kMsgNotConnected));
  return *FIOHandler;
}
