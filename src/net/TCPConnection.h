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
  // Closes the I/O handler; a managed one is freed.
  ~VxTCPConnection() override;

  // The current handler (owned when ManagedIOHandler); may be null.
  VxIOHandler* IOHandler() const { return FIOHandler; }
  // Assigns a handler the caller keeps and must keep alive while it is
  // assigned; a managed previous one is freed.
  void SetIOHandler(VxIOHandler* value);
  // Assigns a handler the connection owns from now on (ManagedIOHandler
  // true); a managed previous one is freed.
  void SetIOHandler(std::unique_ptr<VxIOHandler> value);
  // Whether the connection frees its handler (it was given owned).
  bool ManagedIOHandler() const { return FManagedIOHandler != nullptr; }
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
  // Points the connection at `handler`, which `owned` holds when managed.
  void Assign(VxIOHandler* handler, std::unique_ptr<VxIOHandler> owned);

  VxIOHandler* FIOHandler = nullptr;               // FManagedIOHandler's when managed
  std::unique_ptr<VxIOHandler> FManagedIOHandler;  // null when the handler is borrowed
  VxIOHandlerSocket* FSocket = nullptr;            // FIOHandler as a socket handler
};
