// One socket with its local binding and its peer, and the owned collection of
// them that a TCP server keeps as its bindings.
//
// A handle is used by one thread at a time, except CloseSocket, which another
// thread may call while the user waits or receives: the close shuts the
// socket down at once (waking the waiter) and the descriptor is released when
// the waiting call returns, so its number cannot be reused under it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Bytes.h"
#include "core/Text.h"
#include "net/SocketList.h"
#include "net/StackConsts.h"

class VxSocketHandles;

class VxSocketHandle {
 public:
  // `collection` (not owned, may be null) gives the initial Port.
  explicit VxSocketHandle(VxSocketHandles* collection = nullptr);
  // Closes the socket.
  virtual ~VxSocketHandle();
  VxSocketHandle(const VxSocketHandle&) = delete;
  VxSocketHandle& operator=(const VxSocketHandle&) = delete;

  // Closes any current socket, then creates one of IPVersion (IP, Port and
  // IPVersion stay as they are).
  void AllocateSocket(int socketType = Vx_SOCK_STREAM, int protocol = Vx_IPPROTO_IP);
  // Sets address reuse, binds IP/Port and reads the local address back.
  // Raises VxCouldNotBindSocketError.
  void Bind();
  void Listen(int queueCount = 5);
  // Resets this handle, then accepts one connection on `listeningHandle`;
  // false when the accept fails, errno then telling why. Reads local and
  // peer addresses back.
  bool Accept(VxStackSocketHandle listeningHandle);
  // Waits up to `msec` ms for input (-1 or -2: no limit). Raises
  // VxConnClosedGracefullyError when no socket is allocated.
  bool Readable(int msec = VxTimeoutDefault);
  // Waits on the read socket list (negative: no limit).
  bool Select(int msec);
  // Waits up to `msec` ms (negative: no limit) until the socket has input
  // (or its end) or room for output, as `events` asks (POLLIN, POLLOUT);
  // returns the poll events found, 0 on time-out. Raises
  // VxConnClosedGracefullyError when no socket is allocated.
  short WaitFor(short events, int msec);
  // One receive into the whole array; 0 when the peer closed, -1 when the
  // socket is non-blocking and nothing has arrived.
  int Receive(VxBytes& buffer);
  // The same without waiting: -1 when nothing has arrived yet.
  int ReceiveNow(VxBytes& buffer);
  // One send; returns the count the system accepted, -1 when the socket is
  // non-blocking and has no room.
  int Send(const VxBytes& buffer, int offset = 0, int size = -1);
  // One sendfile transfer of an open file's bytes; returns the count sent,
  // -1 when the socket is non-blocking and has no room.
  int64_t SendFile(int fileHandle, int64_t offset, int64_t count);
  // Makes the socket's receives and sends wait for the network or not; a
  // new socket waits. Only a change costs a system call. Raises as Send.
  void SetBlocking(bool blocking);
  // Shuts down and closes the socket; harmless when already closed. May be
  // called from another thread than the socket's user.
  void CloseSocket();
  // Answers `use` given the descriptor, which stays this socket's until
  // `use` returns (a CloseSocket meanwhile only shuts it down); false, without
  // calling `use`, when no socket is allocated.
  bool WithHandle(const std::function<bool(VxStackSocketHandle handle)>& use);
  // Closes the socket; with resetLocal also clears IP, Port and IPVersion.
  // PeerIP and PeerPort are always cleared.
  void Reset(bool resetLocal = true);
  void SetSockOpt(int level, int optionName, int value);
  int GetSockOpt(int level, int optionName);
  void UpdateBindingLocal();
  void UpdateBindingPeer();

  VxStackSocketHandle Handle() const { return FHandle.load(); }
  bool HandleAllocated() const { return FHandleAllocated.load(); }

  const String& IP() const { return FIP; }
  void SetIP(const String& value) { FIP = value; }
  VxPort Port() const { return FPort; }
  void SetPort(VxPort value) { FPort = value; }
  VxIPVersion IPVersion() const { return FIPVersion; }
  // Raises VxCannotSetIPVersionWhenConnectedError when a change is asked while a
  // socket is allocated.
  void SetIPVersion(VxIPVersion value);
  const String& PeerIP() const { return FPeerIP; }
  VxPort PeerPort() const { return FPeerPort; }
  VxReuseSocket ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(VxReuseSocket value) { FReuseSocket = value; }
  bool UseNagle() const { return FUseNagle; }
  // False sets the no-delay option on an allocated stream socket.
  void SetUseNagle(bool value);
  // The socket's type (1 for a stream socket), 0 without a socket.
  int SocketType() const { return FSocketType; }

  VxSocketHandles* Collection() const { return FCollection; }

 private:
  friend class VxSocketHandles;
  void TakeHandle(VxStackSocketHandle handle);
  // Counts a user of the descriptor; false (no use taken) when no socket is allocated.
  bool BeginUse(VxStackSocketHandle& handle);
  // Ends a use; releases a descriptor whose close came meanwhile.
  void EndUse();
  struct UseGuard {
    VxSocketHandle* self;
    ~UseGuard() { self->EndUse(); }
  };

  VxSocketHandles* FCollection;
  std::atomic<VxStackSocketHandle> FHandle{Vx_INVALID_SOCKET};
  std::atomic<bool> FHandleAllocated{false};
  String FIP;
  VxPort FPort = 0;
  VxIPVersion FIPVersion = Vx_IPv4;
  String FPeerIP;
  VxPort FPeerPort = 0;
  VxReuseSocket FReuseSocket = rsOSDependent;
  bool FUseNagle = true;
  int FSocketType = 0;
  // Whether the allocated socket was made non-blocking; written by its user,
  // and cleared when a new socket is taken.
  std::atomic<bool> FNonBlocking{false};
  VxSocketList FReadSocketList;  // exactly this socket's handle while allocated

  // Serialises closing against the socket's users.
  std::mutex FConnectionHandleLock;
  int FUsers = 0;                                         // guarded by FConnectionHandleLock
  VxStackSocketHandle FPendingClose = Vx_INVALID_SOCKET;  // guarded by FConnectionHandleLock
};

// The owned collection of bindings of a server. Not thread-safe: changed only
// by the thread that configures or activates the server.
class VxSocketHandles {
 public:
  VxSocketHandles() = default;
  VxSocketHandles(const VxSocketHandles&) = delete;
  VxSocketHandles& operator=(const VxSocketHandles&) = delete;

  // A new item with Port = DefaultPort; the collection owns it.
  VxSocketHandle* Add();
  int Count() const { return static_cast<int>(FItems.size()); }
  VxSocketHandle* Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  VxSocketHandle* operator[](int index) const { return Items(index); }
  // Frees the item at index (closing its socket).
  void Delete(int index);
  // Frees every item.
  void Clear() { FItems.clear(); }
  // The item whose Handle matches, searching from the last; null when none.
  VxSocketHandle* BindingByHandle(VxStackSocketHandle handle) const;

  VxPort DefaultPort() const { return FDefaultPort; }
  // Only items created later start with this port.
  void SetDefaultPort(VxPort value) { FDefaultPort = value; }

 private:
  std::vector<std::unique_ptr<VxSocketHandle>> FItems;
  VxPort FDefaultPort = 0;
};
