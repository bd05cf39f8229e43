// The I/O handler over one socket (TIdIOHandlerSocket) and the stack handler
// used for every accepted connection (TIdIOHandlerStack).
//
// Used by one connection thread at a time; Close may come from another thread
// (it only closes the binding's socket, which is safe across threads).
#pragma once

#include <memory>

#include "net/IdIOHandler.h"
#include "net/IdSocketHandle.h"

class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  TIdIOHandlerSocket();
  // Closes; frees the binding.
  ~TIdIOHandlerSocket() override;

  // Clears the state, then creates the binding when missing (or resets it)
  // and copies the client port range into it.
  void Open() override;
  // Closes the binding's socket, clears Opened and the write buffer.
  void Close() override;
  // Pulls in already-arrived bytes, then: socket open, handler open and the
  // peer not closed, or unread bytes remaining.
  bool Connected() override;
  void CheckForDisconnect(bool raiseExceptionIfDisconnected = true,
                          bool ignoreBuffer = false) override;
  // Sends the file with sendfile when no write buffer is open and
  // `enableTransfer` is set, else through the stream path. A missing file
  // returns 0.
  int64_t WriteFile(const String& fileName, bool enableTransfer = false) override;
  // With Nagle's rule on: switches the no-delay option on and off again,
  // which sends the held-back tail at once.
  void PushOutput() override;

  // The owned socket; null before Open.
  TIdSocketHandle* Binding() const { return FBinding.get(); }

  bool UseNagle() const { return FUseNagle; }
  void SetUseNagle(bool value) { FUseNagle = value; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion value) { FIPVersion = value; }
  TIdReuseSocket ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(TIdReuseSocket value) { FReuseSocket = value; }
  // Client binding fields; the server never uses them.
  const String& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const String& value) { FBoundIP = value; }
  TIdPort BoundPort() const { return FBoundPort; }
  void SetBoundPort(TIdPort value) { FBoundPort = value; }
  TIdPort BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(TIdPort value) { FBoundPortMin = value; }
  TIdPort BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(TIdPort value) { FBoundPortMax = value; }
  TIdPort DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(TIdPort value) { FDefaultPort = value; }

 protected:
  int ReceiveRaw(TIdBytes& buffer) override;
  int SendRaw(const TIdBytes& buffer, int offset, int length) override;
  bool TransportAvailable() override;
  bool Readable(int msec) override;
  // sendfile on the binding's socket.
  int64_t SendFileRaw(int fileHandle, int64_t offset, int64_t count) override;

 private:
  std::unique_ptr<TIdSocketHandle> FBinding;
  bool FUseNagle = true;
  TIdIPVersion FIPVersion = Id_IPv4;
  TIdReuseSocket FReuseSocket = rsOSDependent;
  String FBoundIP;
  TIdPort FBoundPort = 0;
  TIdPort FBoundPortMin = 0;
  TIdPort FBoundPortMax = 0;
  TIdPort FDefaultPort = 0;
};

// The handler of every accepted connection; ReadTimeout is its published
// read time-out.
class TIdIOHandlerStack : public TIdIOHandlerSocket {
 public:
  TIdIOHandlerStack() = default;
};
