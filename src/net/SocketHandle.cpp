/*
 * Wraps one socket descriptor so that a thread can close it while another is blocked in a call on
 * it. Waiting, receiving and sending are bracketed by BeginUse and EndUse, which count users under
 * a lock. CloseSocket looks at that count and either closes at once or only shuts down, leaving
 * the descriptor to the last EndUse. TakeHandle installs or drops a descriptor together with the
 * state derived from it. A listener goes through AllocateSocket, Bind and Listen in that order; a
 * connection is filled in by Accept.
 */
#include "net/SocketHandle.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/Exceptions.h"
#include "net/SocketErrors.h"
#include "net/Stack.h"

namespace {

// Usable only between a handle's IncUsage and its DecUsage; outside that span the shared pointer
// may be null.
VxStack& Stack() {
  return *SharedStack();
}

}  // namespace

// The stack stays alive as long as any socket handle exists, so a handle
// never outlives the operations it needs.
VxSocketHandle::VxSocketHandle(VxSocketHandles* collection) : FCollection(collection) {
  VxStack::IncUsage();
  if (collection != nullptr) FPort = collection->DefaultPort();
}

VxSocketHandle::~VxSocketHandle() {
  CloseSocket();
  {
    std::lock_guard<std::mutex> guard(FConnectionHandleLock);
    if (FPendingClose != Vx_INVALID_SOCKET) ::close(FPendingClose);
    FPendingClose = Vx_INVALID_SOCKET;
  }
  // Must come last: CloseSocket still calls the stack, and the final DecUsage destroys it.
  VxStack::DecUsage();
}

void VxSocketHandle::AllocateSocket(int socketType, int protocol) {
  CloseSocket();
  TakeHandle(Stack().NewSocketHandle(socketType, protocol, FIPVersion));
}

// Takes a new descriptor, or the invalid value to forget the current one. It does not close the
// old descriptor; the caller has already closed it or left it in FPendingClose.
void VxSocketHandle::TakeHandle(VxStackSocketHandle handle) {
  VxStackSocketHandle old = FHandle.load();
  if (old != Vx_INVALID_SOCKET) FReadSocketList.Remove(old);
  FHandle.store(handle);
  FHandleAllocated.store(handle != Vx_INVALID_SOCKET);
  if (handle == Vx_INVALID_SOCKET) {
    FSocketType = 0;
    return;
  }
  FReadSocketList.Add(handle);
  // The stack creates and accepts sockets in blocking mode, so the flag has to start out false
  // again.
  FNonBlocking.store(false);
  FSocketType = Stack().GetSocketOption(handle, SOL_SOCKET, SO_TYPE);
  if (FSocketType == SOCK_STREAM) {
    // The option is the reverse of the field: TCP_NODELAY at 0 means Nagle is on.
    FUseNagle = Stack().GetSocketOption(handle, IPPROTO_TCP, TCP_NODELAY) == 0;
  }
}

void VxSocketHandle::Bind() {
  // On Linux address reuse only lets a port be bound again while closed
  // connections linger in TIME_WAIT; it never lets a second listener take an
  // active one. Without it a server cannot restart on its port for a minute
  // after it closed connections, so the system-dependent choice is on here.
  SetSockOpt(SOL_SOCKET, SO_REUSEADDR, FReuseSocket == rsFalse ? 0 : 1);
  Stack().Bind(FHandle.load(), FIP, FPort, FIPVersion);
  // With port 0 the system picks a free port, which can only be learned after the bind.
  UpdateBindingLocal();
}

void VxSocketHandle::Listen(int queueCount) {
  Stack().Listen(FHandle.load(), queueCount);
}

bool VxSocketHandle::Accept(VxStackSocketHandle listeningHandle) {
  // Clears the old addresses first, so a failed accept leaves no trace of an earlier peer.
  Reset();
  String peerIP;
  VxPort peerPort = 0;
  VxIPVersion ipVersion = Vx_IPv4;
  VxStackSocketHandle accepted = Stack().Accept(listeningHandle, peerIP, peerPort, ipVersion);
  if (accepted == Vx_INVALID_SOCKET) return false;
  TakeHandle(accepted);
  FIPVersion = ipVersion;
  UpdateBindingLocal();
  UpdateBindingPeer();
  return true;
}

bool VxSocketHandle::Readable(int msec) {
  if (msec == VxTimeoutDefault) msec = VxTimeoutInfinite;
  if (!HandleAllocated()) {
    VxConnClosedGracefullyError::Toss(String(net::kMsgConnClosedGracefully));
  }
  return Select(msec);
}

bool VxSocketHandle::Select(int msec) {
  VxStackSocketHandle handle;
  // BeginUse takes the lock that CloseSocket holds while it empties the list, so a refusal here
  // means there is nothing to wait on and the wait raises 10022.
  if (!BeginUse(handle)) return FReadSocketList.SelectRead(msec);  // empty: raises
  UseGuard endUse{this};
  return FReadSocketList.SelectRead(msec);
}

int VxSocketHandle::Receive(VxBytes& buffer) {
  VxStackSocketHandle handle;
  // Raised before any system call, so a descriptor number that now belongs to something else is
  // not touched.
  if (!BeginUse(handle)) net::RaiseSocketError(net::kNotASocket);
  // Created only after BeginUse succeeded; it gives the use back on every way out, exceptions
  // included.
  UseGuard endUse{this};
  return Stack().Receive(handle, buffer);
}

int VxSocketHandle::ReceiveNow(VxBytes& buffer) {
  VxStackSocketHandle handle;
  if (!BeginUse(handle)) net::RaiseSocketError(net::kNotASocket);
  UseGuard endUse{this};
  return Stack().ReceiveNow(handle, buffer);
}

int VxSocketHandle::Send(const VxBytes& buffer, int offset, int size) {
  VxStackSocketHandle handle;
  if (!BeginUse(handle)) net::RaiseSocketError(net::kNotASocket);
  UseGuard endUse{this};
  return Stack().Send(handle, buffer, offset, size);
}

short VxSocketHandle::WaitFor(short events, int msec) {
  VxStackSocketHandle handle;
  if (!BeginUse(handle)) VxConnClosedGracefullyError::Toss(String(net::kMsgConnClosedGracefully));
  UseGuard endUse{this};
  pollfd entry{handle, events, 0};
  int ready;
  do ready = ::poll(&entry, 1, msec < 0 ? -1 : msec);
  while (ready < 0 && errno == EINTR);
  if (ready < 0) Stack().RaiseLastSocketError();
  // The result can also hold POLLERR or POLLHUP, which poll reports without being asked, so
  // non-zero does not prove that one of `events` occurred.
  return ready == 0 ? short{0} : entry.revents;
}

void VxSocketHandle::SetBlocking(bool blocking) {
  // The two flags are opposites, so differing values mean the mode is already right: a new socket
  // (false) asked to block (true) returns here.
  if (FNonBlocking.load() != blocking) return;
  VxStackSocketHandle handle;
  if (!BeginUse(handle)) net::RaiseSocketError(net::kNotASocket);
  UseGuard endUse{this};
  Stack().SetBlocking(handle, blocking);
  // Stored after the system call, so that a raise leaves the flag matching the socket.
  FNonBlocking.store(!blocking);
}

int64_t VxSocketHandle::SendFile(int fileHandle, int64_t offset, int64_t count) {
  VxStackSocketHandle handle;
  if (!BeginUse(handle)) net::RaiseSocketError(net::kNotASocket);
  UseGuard endUse{this};
  return Stack().SendFile(handle, fileHandle, offset, count);
}

bool VxSocketHandle::WithHandle(const std::function<bool(VxStackSocketHandle handle)>& use) {
  VxStackSocketHandle handle;
  if (!BeginUse(handle)) return false;
  UseGuard endUse{this};
  // Runs without the lock, so `use` may block, or call CloseSocket itself, without a deadlock.
  return use(handle);
}

// Checking, reading and counting form one step under the lock. Otherwise a close in between could
// release the number before the use is counted.
bool VxSocketHandle::BeginUse(VxStackSocketHandle& handle) {
  std::lock_guard<std::mutex> guard(FConnectionHandleLock);
  if (!FHandleAllocated.load()) return false;
  handle = FHandle.load();
  ++FUsers;
  return true;
}

void VxSocketHandle::EndUse() {
  std::lock_guard<std::mutex> guard(FConnectionHandleLock);
  // Only the last user closes: with two users and a close pending, 2 to 1 leaves the descriptor
  // open and 1 to 0 releases it.
  if (--FUsers == 0 && FPendingClose != Vx_INVALID_SOCKET) {
    ::close(FPendingClose);
    FPendingClose = Vx_INVALID_SOCKET;
  }
}

void VxSocketHandle::CloseSocket() {
  std::lock_guard<std::mutex> guard(FConnectionHandleLock);
  if (!FHandleAllocated.load()) return;
  FHandleAllocated.store(false);
  VxStackSocketHandle handle = FHandle.load();
  if (FUsers > 0) {
    // Another thread waits or receives on it: shutting both directions down
    // wakes it (and sends the end of stream, as a close would); the
    // descriptor goes when that call returns.
    ::shutdown(handle, SHUT_RDWR);
    FPendingClose = handle;
  } else {
    Stack().Disconnect(handle);
  }
  // Needed in both branches: afterwards a descriptor still in use is known only to FPendingClose.
  // TakeHandle must not lock, since the mutex is already held here and is not recursive.
  TakeHandle(Vx_INVALID_SOCKET);
}

void VxSocketHandle::Reset(bool resetLocal) {
  CloseSocket();
  if (resetLocal) {
    FIP.clear();
    FPort = 0;
    FIPVersion = Vx_IPv4;
  }
  FPeerIP.clear();
  FPeerPort = 0;
}

void VxSocketHandle::SetSockOpt(int level, int optionName, int value) {
  Stack().SetSocketOption(FHandle.load(), level, optionName, value);
}

int VxSocketHandle::GetSockOpt(int level, int optionName) {
  return Stack().GetSocketOption(FHandle.load(), level, optionName);
}

void VxSocketHandle::UpdateBindingLocal() {
  Stack().GetSocketName(FHandle.load(), FIP, FPort, FIPVersion);
}

void VxSocketHandle::UpdateBindingPeer() {
  // The stack writes the family it finds into this copy, so reading the peer leaves FIPVersion
  // alone.
  VxIPVersion ipVersion = FIPVersion;
  Stack().GetPeerName(FHandle.load(), FPeerIP, FPeerPort, ipVersion);
}

void VxSocketHandle::SetIPVersion(VxIPVersion value) {
  if (value == FIPVersion) return;
  // A socket's address family is fixed when it is created.
  if (HandleAllocated()) {
    VxCannotSetIPVersionWhenConnectedError::Toss(
        u"Impossible de changer IPVersion en cours de connexion");
  }
  FIPVersion = value;
}

void VxSocketHandle::SetUseNagle(bool value) {
  if (value == FUseNagle) return;
  FUseNagle = value;
  if (HandleAllocated() && FSocketType == SOCK_STREAM) {
    SetSockOpt(IPPROTO_TCP, TCP_NODELAY, value ? 0 : 1);
  }
}

// --- VxSocketHandles ---------------------------------------------------------

VxSocketHandle* VxSocketHandles::Add() {
  FItems.push_back(std::make_unique<VxSocketHandle>(this));
  // The pointer survives later additions, because the vector moves only the owning pointers and
  // not the items.
  return FItems.back().get();
}

void VxSocketHandles::Delete(int index) {
  // `index` must be from 0 to Count() - 1, as it is not checked here. Later items move down by
  // one.
  FItems.erase(FItems.begin() + index);
}

VxSocketHandle* VxSocketHandles::BindingByHandle(VxStackSocketHandle handle) const {
  // With three items the body sees 2, 1 and 0, and the loop ends without indexing below zero.
  for (size_t i = FItems.size(); i-- > 0;) {
    if (FItems[i]->Handle() == handle) return FItems[i].get();
  }
  return nullptr;
}
