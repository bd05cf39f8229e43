// The I/O handler over one socket (VxIOHandlerSocket) and the stack handler
// used for every accepted connection (VxIOHandlerStack).
//
// Used by one connection thread at a time; Close may come from another thread
// (it only closes the binding's socket, which is safe across threads).
#pragma once

#include <memory>

#include "net/IOHandler.h"
#include "net/SocketHandle.h"

class VxIOHandlerSocket : public VxIOHandler {
 public:
  VxIOHandlerSocket();
  // Closes; frees the binding.
  ~VxIOHandlerSocket() override;

  // Clears the state, then creates the binding when missing (or resets it).
  void Open() override;
  // Closes the binding's socket, clears Opened and the write buffer.
  void Close() override;
  // Pulls in already-arrived bytes, then: socket open, handler open and the
  // peer not closed, or unread bytes remaining.
  bool Connected() override;
  void CheckForDisconnect(bool raiseExceptionIfDisconnected = true,
                          bool ignoreBuffer = false) override;
  // As the general version (one path for every file: Write of the file's
  // stream, which uses sendfile when no write buffer is open), except that a
  // missing file returns 0. `enableTransfer` changes nothing: the transfer
  // is taken whenever it can be.
  int64_t WriteFile(const String& fileName, bool enableTransfer = false) override;
  // With Nagle's rule on: switches the no-delay option on and off again,
  // which sends the held-back tail at once; while output is pending, once
  // it has gone.
  void PushOutput() override;

  // The owned socket; null before Open.
  VxSocketHandle* Binding() const { return FBinding.get(); }

 protected:
  net::Received ReceiveRaw(VxBytes& buffer) override;
  int SendRaw(const VxBytes& buffer, int offset, int length) override;
  bool TransportAvailable() override;
  bool Readable(int msec) override;
  // The socket's receive never waits (nothing yet when nothing came).
  bool ReceiveNeverWaits() const override { return true; }
  // sendfile on the binding's socket.
  int64_t SendFileRaw(int fileHandle, int64_t offset, int64_t count) override;
  // The socket is made non-blocking for these (and blocking again for the
  // waiting sends): sendfile has no flag of its own that keeps it from
  // waiting. Its reads then find nothing yet now and then, and wait again.
  int TrySendRaw(const VxBytes& buffer, int offset, int length) override;
  int64_t TrySendFileRaw(int fileHandle, int64_t offset, int64_t count) override;
  // poll on the binding's socket.
  TransportReady WaitForTransport(int msec, bool output, bool input) override;

 private:
  std::unique_ptr<VxSocketHandle> FBinding;
};

// The handler of every accepted connection; ReadTimeout is its published
// read time-out.
class VxIOHandlerStack : public VxIOHandlerSocket {
 public:
  VxIOHandlerStack() = default;
};
