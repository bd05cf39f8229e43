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
  if (old != nullptr && FManagedIOHandler) delete old;
}

void VxTCPConnection::SetIOHandler(VxIOHandler* value) {
  if (value == FIOHandler) return;
  ReleaseIOHandler();
  FManagedIOHandler = false;
  FIOHandler = value;
  FSocket = dynamic_cast<VxIOHandlerSocket*>(value);
}

void VxTCPConnection::SetIOHandler(std::unique_ptr<VxIOHandler> value) {
  SetIOHandler(value.get());
  static_cast<void>(value.release());  // freed by this connection (FManagedIOHandler)
  FManagedIOHandler = true;
}

bool VxTCPConnection::Connected() {
  return FIOHandler != nullptr && FIOHandler->Connected();
}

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
