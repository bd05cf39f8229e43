/*
 * Owns one socket descriptor from creation or accept through bind, listen, transfer and close,
 * with most system calls going through the shared stack. Waits, receives and sends register as
 * users under FConnectionHandleLock, so a close from another thread can shut the socket down at
 * once yet put off giving up the descriptor until the last of them returns. FHandle is replaced
 * through TakeHandle, which keeps the allocated flag, the read list and the socket type in step
 * with it. The collection at the end owns its handles and hands out plain pointers to them.
 */
#include "net/IdSocketHandle.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/IdExceptions.h"
#include "net/IdSocketErrors.h"
#include "net/IdStack.h"

namespace {

// Number raised for a receive or send on a socket that was closed meanwhile.
constexpr int kNotASocket = 10038;

TIdStack& Stack() { return *SharedStack(); }

// "<prefix>(%d - %d)" filled with the range.
String PortRangeText(StringView prefix, TIdPort minimum, TIdPort maximum) {
  return String(prefix) + u"(" + core::IntToStr(minimum) + u" - " + core::IntToStr(maximum) + u")";
}

}  // namespace

// The stack stays alive as long as any socket handle exists, so a handle
// never outlives the operations it needs.
TIdSocketHandle::TIdSocketHandle(TIdSocketHandles* collection) : FCollection(collection) {
  TIdStack::IncUsage();
  if (collection != nullptr) FPort = collection->DefaultPort();
}

TIdSocketHandle::~TIdSocketHandle() {
  CloseSocket();
  {
    std::lock_guard<std::mutex> guard(FConnectionHandleLock);
    // A descriptor parked by CloseSocket is still open if no EndUse has released it.
    if (FPendingClose != Id_INVALID_SOCKET) ::close(FPendingClose);
    FPendingClose = Id_INVALID_SOCKET;
  }
  // Comes last because CloseSocket above may still need the stack to disconnect.
  TIdStack::DecUsage();
}

void TIdSocketHandle::AllocateSocket(int socketType, int protocol) {
  // Lets a handle that already has a socket be allocated again. FIPVersion must be set by now,
  // since the new socket is created for it.
  CloseSocket();
  TakeHandle(Stack().NewSocketHandle(socketType, protocol, FIPVersion));
}

void TIdSocketHandle::TakeHandle(TIdStackSocketHandle handle) {
  TIdStackSocketHandle old = FHandle.load();
  if (old != Id_INVALID_SOCKET) FReadSocketList.Remove(old);
  FHandle.store(handle);
  FHandleAllocated.store(handle != Id_INVALID_SOCKET);
  if (handle == Id_INVALID_SOCKET) {
    FSocketType = 0;
    return;
  }
  FReadSocketList.Add(handle);
  FSocketType = Stack().GetSocketOption(handle, SOL_SOCKET, SO_TYPE);
  if (FSocketType == SOCK_STREAM) {
    // Read back from the socket with the sense inverted: TCP_NODELAY 0 gives FUseNagle true. A
    // choice made before the stream socket was taken is replaced here, so callers set theirs
    // afterwards.
    FUseNagle = Stack().GetSocketOption(handle, IPPROTO_TCP, TCP_NODELAY) == 0;
  }
}

void TIdSocketHandle::Bind() {
  // On Linux address reuse only lets a port be bound again while closed
  // connections linger in TIME_WAIT; it never lets a second listener take an
  // active one. Without it a server cannot restart on its port for a minute
  // after it closed connections, so the system-dependent choice is on here.
  SetSockOpt(SOL_SOCKET, SO_REUSEADDR, FReuseSocket == rsFalse ? 0 : 1);
  // The range is tried from the top: 5000 to 5002 tries 5002, 5001, then 5000. If either bound is
  // 0, port 0 goes to the system, which picks a free port.
  if (FPort == 0 && FClientPortMin != 0 && FClientPortMax != 0) {
    if (FClientPortMax < FClientPortMin) {
      EIdInvalidPortRange::Toss(
          PortRangeText(u"Etendue du port non valide ", FClientPortMin, FClientPortMax));
    }
    for (int port = FClientPortMax; port >= FClientPortMin; --port) {
      if (TryBindPort(static_cast<TIdPort>(port))) return;
    }
    EIdCanNotBindPortInRange::Toss(PortRangeText(u"Liaison impossible dans l'étendue du port ",
                                                 FClientPortMin, FClientPortMax));
  }
  Stack().Bind(FHandle.load(), FIP, FPort, FIPVersion);
  // Reads the address back, so FPort holds the real port when 0 was asked for.
  UpdateBindingLocal();
}

bool TIdSocketHandle::TryBindPort(TIdPort port) {
  try {
    Stack().Bind(FHandle.load(), FIP, port, FIPVersion);
  } catch (const EIdCouldNotBindSocket&) {
    // Only a failed bind moves the scan on to the next port; another kind of exception leaves
    // Bind. FPort is still unchanged here.
    return false;
  }
  FPort = port;
  UpdateBindingLocal();
  return true;
}

void TIdSocketHandle::Listen(int queueCount) { Stack().Listen(FHandle.load(), queueCount); }

bool TIdSocketHandle::Accept(TIdStackSocketHandle listeningHandle) {
  Reset();
  String peerIP;
  TIdPort peerPort = 0;
  TIdIPVersion ipVersion = Id_IPv4;
  TIdStackSocketHandle accepted = Stack().Accept(listeningHandle, peerIP, peerPort, ipVersion);
  if (accepted == Id_INVALID_SOCKET) return false;
  // Must precede the two address updates, which query FHandle.
  TakeHandle(accepted);
  FIPVersion = ipVersion;
  UpdateBindingLocal();
  UpdateBindingPeer();
  return true;
}

bool TIdSocketHandle::Readable(int msec) {
  // No configured default is looked up here, so -1 and -2 both wait without limit.
  if (msec == IdTimeoutDefault) msec = IdTimeoutInfinite;
  if (!HandleAllocated()) {
    EIdConnClosedGracefully::Toss(String(net::kMsgConnClosedGracefully));
  }
  return Select(msec);
}

bool TIdSocketHandle::Select(int msec) {
  TIdStackSocketHandle handle;
  if (!BeginUse(handle)) return FReadSocketList.SelectRead(msec);  // empty: raises
  UseGuard endUse{this};
  return FReadSocketList.SelectRead(msec);
}

int TIdSocketHandle::Receive(TIdBytes& buffer) {
  TIdStackSocketHandle handle;
  if (!BeginUse(handle)) net::RaiseSocketError(kNotASocket);
  // Being counted as a user keeps the descriptor from being closed, and its number from being
  // reused for another socket, while the call below runs.
  UseGuard endUse{this};
  return Stack().Receive(handle, buffer);
}

int TIdSocketHandle::Send(const TIdBytes& buffer, int offset, int size) {
  TIdStackSocketHandle handle;
  if (!BeginUse(handle)) net::RaiseSocketError(kNotASocket);
  UseGuard endUse{this};
  return Stack().Send(handle, buffer, offset, size);
}

int64_t TIdSocketHandle::SendFile(int fileHandle, int64_t offset, int64_t count) {
  TIdStackSocketHandle handle;
  if (!BeginUse(handle)) net::RaiseSocketError(kNotASocket);
  UseGuard endUse{this};
  return Stack().SendFile(handle, fileHandle, offset, count);
}

bool TIdSocketHandle::BeginUse(TIdStackSocketHandle& handle) {
  // Test and count are one step as seen by CloseSocket: either it finds this user and defers the
  // close, or the flag is already down and the caller gets false. Each true result needs one
  // EndUse.
  std::lock_guard<std::mutex> guard(FConnectionHandleLock);
  if (!FHandleAllocated.load()) return false;
  handle = FHandle.load();
  ++FUsers;
  return true;
}

void TIdSocketHandle::EndUse() {
  std::lock_guard<std::mutex> guard(FConnectionHandleLock);
  // With two threads receiving, a close parks the descriptor while FUsers is 2; the first return
  // leaves 1 and does nothing, the second reaches 0 and closes it.
  if (--FUsers == 0 && FPendingClose != Id_INVALID_SOCKET) {
    ::close(FPendingClose);
    FPendingClose = Id_INVALID_SOCKET;
  }
}

void TIdSocketHandle::CloseSocket() {
  std::lock_guard<std::mutex> guard(FConnectionHandleLock);
  // Makes a repeated close harmless.
  if (!FHandleAllocated.load()) return;
  FHandleAllocated.store(false);
  TIdStackSocketHandle handle = FHandle.load();
  if (FUsers > 0) {
    // Another thread waits or receives on it: shutting both directions down
    // wakes it (and sends the end of stream, as a close would); the
    // descriptor goes when that call returns.
    ::shutdown(handle, SHUT_RDWR);
    FPendingClose = handle;
  } else {
    Stack().Disconnect(handle);
  }
  // Also takes the handle out of the read list. A wait in progress works on its own copy of that
  // list, so it is the shutdown that ends it.
  TakeHandle(Id_INVALID_SOCKET);
}

void TIdSocketHandle::Reset(bool resetLocal) {
  CloseSocket();
  if (resetLocal) {
    FIP.clear();
    FPort = 0;
    FIPVersion = Id_IPv4;
  }
  FPeerIP.clear();
  FPeerPort = 0;
}

void TIdSocketHandle::SetSockOpt(int level, int optionName, int value) {
  Stack().SetSocketOption(FHandle.load(), level, optionName, value);
}

int TIdSocketHandle::GetSockOpt(int level, int optionName) {
  return Stack().GetSocketOption(FHandle.load(), level, optionName);
}

void TIdSocketHandle::UpdateBindingLocal() {
  Stack().GetSocketName(FHandle.load(), FIP, FPort, FIPVersion);
}

void TIdSocketHandle::UpdateBindingPeer() {
  TIdIPVersion ipVersion = FIPVersion;
  Stack().GetPeerName(FHandle.load(), FPeerIP, FPeerPort, ipVersion);
}

void TIdSocketHandle::SetIPVersion(TIdIPVersion value) {
  if (value == FIPVersion) return;
  // A socket's address family is fixed at creation, so the version can change only while there is
  // no socket.
  if (HandleAllocated()) {
    EIdCannotSetIPVersionWhenConnected::Toss(
        u"Impossible de changer IPVersion en cours de connexion");
  }
  FIPVersion = value;
}

void TIdSocketHandle::SetUseNagle(bool value) {
  if (value == FUseNagle) return;
  FUseNagle = value;
  if (HandleAllocated() && FSocketType == SOCK_STREAM) {
    SetSockOpt(IPPROTO_TCP, TCP_NODELAY, value ? 0 : 1);
  }
}

// --- TIdSocketHandles ---------------------------------------------------------

TIdSocketHandle* TIdSocketHandles::Add() {
  FItems.push_back(std::make_unique<TIdSocketHandle>(this));
  // The pointer stays valid while the list grows, since only the owning pointers move.
  return FItems.back().get();
}

void TIdSocketHandles::Delete(int index) {
  // Destroys the handle, which closes its socket; later handles move down by one index.
  FItems.erase(FItems.begin() + index);
}

TIdSocketHandle* TIdSocketHandles::BindingByHandle(TIdStackSocketHandle handle) const {
  // Goes from the last item to the first: three items give 2, 1, 0, and an empty list ends at
  // once. Looking for Id_INVALID_SOCKET would find a binding without a socket.
  for (size_t i = FItems.size(); i-- > 0;) {
    if (FItems[i]->Handle() == handle) return FItems[i].get();
  }
  return nullptr;
}
