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
}

void VxTCPConnection::Assign(VxIOHandler* handler, std::unique_ptr<VxIOHandler> owned) {
  FIOHandler = handler;
  FSocket = dynamic_cast<VxIOHandlerSocket*>(handler);
  // The previous managed handler goes last, once nothing points at it.
  std::swap(FManagedIOHandler, owned);
}

void VxTCPConnection::SetIOHandler(VxIOHandler* value) {
  // The current handler stays as it is, managed or not.
  if (value == FIOHandler) return;
  Assign(value, nullptr);
}

void VxTCPConnection::SetIOHandler(std::unique_ptr<VxIOHandler> value) {
  VxIOHandler* handler = value.get();
  Assign(handler, std::move(value));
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
