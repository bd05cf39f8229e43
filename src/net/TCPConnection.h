// The connection object a server wraps around each accepted socket's I/O
// handler.
//
// Used by the connection's thread; Disconnect may also be called by the
// deactivating thread to close the socket under a waiting reader.
#pragma once

#include <functional>
#include <memory>

#include "net/Component.h"
#include "net/IOHandler.h"

class VxIOHandlerSocket;

class VxTCPConnection : public VxComponent {
 public:
  VxTCPConnection();
  // Closes the I/O handler and frees it when managed.
  ~VxTCPConnection() override;

  // The current handler (not owned unless ManagedIOHandler); may be null.
  VxIOHandler* IOHandler() const { return FIOHandler; }
  // Assigns a handler; a managed previous one is freed.
  void SetIOHandler(VxIOHandler* value);
  // Assigns a handler the connection owns from now on (ManagedIOHandler true).
  void SetIOHandler(std::unique_ptr<VxIOHandler> value);
  bool ManagedIOHandler() const { return FManagedIOHandler; }
  // The handler when it is a socket handler, else null.
  VxIOHandlerSocket* Socket() const { return FSocket; }

  // False without a handler, else the handler's Connected.
  bool Connected();
  // Closes the handler when it is open and fires OnDisconnected.
  void Disconnect(bool notifyPeer = true);
  // The handler; raises VxNotConnectedError ("Non connecté") when there is none.
  VxIOHandler& RequireIOHandler();

  // Fired after Disconnect closed the handler, on the disconnecting thread.
  std::function<void(VxTCPConnection& sender)> OnDisconnected;

 protected:
  // Tells the peer the connection ends; nothing for plain TCP.
  virtual void DisconnectNotifyPeer() {}

 private:
  void ReleaseIOHandler();

  VxIOHandler* FIOHandler = nullptr;
  bool FManagedIOHandler = false;
  VxIOHandlerSocket* FSocket = nullptr;
};
