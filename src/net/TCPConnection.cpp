#include "net/TCPConnection.h"

#include "net/Exceptions.h"
#include "net/IOHandlerSocket.h"

VxTCPConnection::VxTCPConnection() = default;

VxTCPConnection::~VxTCPConnection() {
  if (FIOHandler != nullptr) {
    try {
      FIOHandler->Close();
    } catch (...) {
      // Closing only releases the socket; nothing is left to report to.
    }
  }
  ReleaseIOHandler();
}

void VxTCPConnection::ReleaseIOHandler() {
  VxIOHandler* old = FIOHandler;
  FIOHandler = nullptr;
  FSocket = nullptr;
  if (old == nullptr) return;
  if (old->WorkTarget() == this) old->SetWorkTarget(nullptr);
  if (FManagedIOHandler) delete old;
}

void VxTCPConnection::SetIOHandler(VxIOHandler* value) {
  if (value == FIOHandler) return;
  if (value != nullptr && value->Intercept() != nullptr && value->Intercept() != FIntercept) {
    VxError::Toss(u"Une autre interception est déjà affectée au IOHandler");
  }
  ReleaseIOHandler();
  FManagedIOHandler = false;
  FIOHandler = value;
  if (value != nullptr) {
    value->SetWorkTarget(this);
    FSocket = dynamic_cast<VxIOHandlerSocket*>(value);
  }
}

void VxTCPConnection::SetIOHandler(std::unique_ptr<VxIOHandler> value) {
  SetIOHandler(value.get());
  value.release();
  FManagedIOHandler = true;
}

bool VxTCPConnection::Connected() { return FIOHandler != nullptr && FIOHandler->Connected(); }

void VxTCPConnection::Disconnect(bool notifyPeer) {
  if (notifyPeer && Connected()) DisconnectNotifyPeer();
  if (FIOHandler != nullptr && FIOHandler->Opened()) {
    FIOHandler->Close();
    if (OnDisconnected) OnDisconnected(*this);
  }
}

VxIOHandler& VxTCPConnection::RequireIOHandler() {
  if (FIOHandler == nullptr) VxNotConnectedError::Toss(String(net::kMsgNotConnected));
  return *FIOHandler;
}
