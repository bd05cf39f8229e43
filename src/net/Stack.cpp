#include "net/Stack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "net/DescriptorLimit.h"
#include "net/Exceptions.h"
#include "net/LocalAddressQuery.h"
#include "net/PipeSignal.h"
#include "net/SocketErrors.h"
#include "net/StackLocalAddress.h"

namespace {

// A non-blocking socket's answer when the call would have to wait.
bool WouldWait(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

std::unique_ptr<VxStack> NewPosixStack() {
  return std::make_unique<VxStack>();
}

// The process-wide stack state: lock, usage count, registered class and instance.
struct StackState {
  std::mutex lock;
  int usageCount = 0;                                 // guarded by lock
  VxStack::VxStackClass stackClass = &NewPosixStack;  // guarded by lock
  std::unique_ptr<VxStack> owned;                     // guarded by lock
  std::atomic<VxStack*> instance{nullptr};            // readable without the lock
};

StackState& State() {
  // Never destroyed, so components freed during static destruction still find it.
  static StackState* state = new StackState;
  return *state;
}

// A socket address of either family with its length.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = sizeof(sockaddr_storage);
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// Reads family, address text and port from a system address.
void ReadSocketAddress(const sockaddr_storage& storage, String& ip, VxPort& port,
                       VxIPVersion& ipVersion) {
  VxInAddrBytes bytes{};
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    std::memcpy(bytes.data(), &v4.sin_addr, 4);
    ipVersion = Vx_IPv4;
    ip = net::AddressToText(bytes, Vx_IPv4);
    port = ntohs(v4.sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    std::memcpy(bytes.data(), &v6.sin6_addr, 16);
    ipVersion = Vx_IPv6;
    ip = net::AddressToText(bytes, Vx_IPv6);
    port = ntohs(v6.sin6_port);
  } else {
    VxIPVersionUnsupportedError::Toss(
        u"La famille IPVersion / Adresse demandée n'est pas supportée.");
  }
}

uint64_t SwapIfLittleEndian(uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(value);
  return value;
}

ssize_t SendFileOnce(int socket, int file, int64_t offset, int64_t count) {
  off_t position = static_cast<off_t>(offset);
  ssize_t sent;
  do {
    sent = ::sendfile(socket, file, &position, static_cast<size_t>(count));
  } while (sent < 0 && errno == EINTR);
  return sent;
}

// Only a failed (not merely refused for want of room) or short send can have
// raised SIGPIPE (a send cut short by the peer's reset returns its partial
// count and still raises the signal).
bool MayHaveRaisedPipeSignal(ssize_t sent, int sendError, int64_t count) {
  return sent < 0 ? !WouldWait(sendError) : sent < count;
}

// In a thread that holds SIGPIPE back for its life: no mask change, and a
// SIGPIPE the send raised is taken back. Keeps errno from the send.
ssize_t SendFileWithPipeSignalHeld(int socket, int file, int64_t offset, int64_t count) {
  const ssize_t sent = SendFileOnce(socket, file, offset, count);
  const int sendError = errno;
  if (MayHaveRaisedPipeSignal(sent, sendError, count)) net::TakeBackPendingPipeSignal();
  errno = sendError;
  return sent;
}

// In any other thread: SIGPIPE is held back for the call and one it raised is
// taken back; a SIGPIPE already pending for another reason is left alone.
// Keeps errno from the send.
ssize_t SendFileHoldingPipeSignalForTheCall(int socket, int file, int64_t offset, int64_t count) {
  sigset_t pipeOnly;
  sigset_t previousMask;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);
  // Only a thread that already blocked SIGPIPE can hold one undelivered.
  bool pipeWasPending = false;
  if (sigismember(&previousMask, SIGPIPE) == 1) {
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    pipeWasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
  }
  const ssize_t sent = SendFileOnce(socket, file, offset, count);
  const int sendError = errno;
  sigset_t pendingAfter;
  sigemptyset(&pendingAfter);
  if (!pipeWasPending && MayHaveRaisedPipeSignal(sent, sendError, count)) {
    sigpending(&pendingAfter);
  }
  if (sigismember(&pendingAfter, SIGPIPE) == 1) {
    const timespec noWait{};
    while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  errno = sendError;
  return sent;
}

}  // namespace

// --- process-wide life ---------------------------------------------------------

VxStack::VxStack() = default;
VxStack::~VxStack() = default;

void VxStack::IncUsage() {
  StackState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.usageCount == 0) {
    if (state.owned) VxError::Toss(u"Pile déjà créée.");
    if (state.stackClass == nullptr) VxError::Toss(u"La classe Stack n'est pas définie.");
    // POSIX sockets need no library initialisation; a stack class that
    // fails to start raises from here.
    state.owned = state.stackClass();
    state.instance.store(state.owned.get());
    // Every connection takes a descriptor: the program starts with all the
    // system lets it have.
    net::RaiseDescriptorLimit();
  }
  ++state.usageCount;
}

void VxStack::DecUsage() {
  StackState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.usageCount <= 0) return;
  if (--state.usageCount == 0) {
    state.instance.store(nullptr);
    state.owned.reset();
  }
}

int VxStack::UsageCount() {
  StackState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.usageCount;
}

void VxStack::SetStackClass(VxStackClass stackClass) {
  StackState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.stackClass = stackClass;
}

VxStack* SharedStack() {
  return State().instance.load();
}

// --- sockets ---------------------------------------------------------------------

VxStackSocketHandle VxStack::NewSocketHandle(int socketType, int protocol, VxIPVersion ipVersion) {
  int family = ipVersion == Vx_IPv6 ? AF_INET6 : AF_INET;
  int handle = ::socket(family, socketType | SOCK_CLOEXEC, protocol);
  if (handle < 0) RaiseLastSocketError();
  if (ipVersion == Vx_IPv6) {
    // An IPv4 and an IPv6 listener share a port only when the IPv6 one
    // leaves IPv4 alone.
    int on = 1;
    if (::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
      int error = WSGetLastError();
      ::close(handle);
      RaiseSocketError(error);
    }
  }
  return handle;
}

void VxStack::Bind(VxStackSocketHandle handle, const String& ip, VxPort port,
                   VxIPVersion ipVersion) {
  SocketAddress address;
  VxInAddrBytes bytes{};
  if (!ip.empty() && !TranslateStringToTInAddr(ip, bytes, ipVersion)) {
    VxCouldNotBindSocketError::Toss(String(net::kMsgCouldNotBindSocket));
  }
  if (ipVersion == Vx_IPv6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&v6.sin6_addr, bytes.data(), 16);  // all zero: the any-address
    address.length = sizeof(sockaddr_in6);
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&v4.sin_addr, bytes.data(), 4);
    address.length = sizeof(sockaddr_in);
  }
  if (::bind(handle, address.Get(), address.length) != 0) {
    VxCouldNotBindSocketError::Toss(String(net::kMsgCouldNotBindSocket));
  }
}

void VxStack::Listen(VxStackSocketHandle handle, int backlog) {
  CheckForSocketError(::listen(handle, backlog));
}

VxStackSocketHandle VxStack::Accept(VxStackSocketHandle handle, String& ip, VxPort& port,
                                    VxIPVersion& ipVersion) {
  SocketAddress address;
  int accepted;
  do {
    address.length = sizeof(sockaddr_storage);
    accepted = ::accept4(handle, address.Get(), &address.length, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  if (accepted < 0) return Vx_INVALID_SOCKET;
  try {
    ReadSocketAddress(address.storage, ip, port, ipVersion);
  } catch (...) {
    ::close(accepted);
    throw;
  }
  return accepted;
}

void VxStack::GetSocketName(VxStackSocketHandle handle, String& ip, VxPort& port,
                            VxIPVersion& ipVersion) {
  SocketAddress address;
  CheckForSocketError(::getsockname(handle, address.Get(), &address.length));
  ReadSocketAddress(address.storage, ip, port, ipVersion);
}

void VxStack::GetPeerName(VxStackSocketHandle handle, String& ip, VxPort& port,
                          VxIPVersion& ipVersion) {
  SocketAddress address;
  CheckForSocketError(::getpeername(handle, address.Get(), &address.length));
  ReadSocketAddress(address.storage, ip, port, ipVersion);
}

int VxStack::Receive(VxStackSocketHandle handle, VxBytes& buffer) {
  ssize_t received;
  do {
    received = ::recv(handle, buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0 && WouldWait(errno)) return -1;
  return CheckForSocketError(static_cast<int>(received));
}

int VxStack::ReceiveNow(VxStackSocketHandle handle, VxBytes& buffer) {
  ssize_t received;
  do {
    received = ::recv(handle, buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
  return CheckForSocketError(static_cast<int>(received));
}

int VxStack::Send(VxStackSocketHandle handle, const VxBytes& buffer, int offset, int size) {
  int available = static_cast<int>(buffer.size()) - offset;
  if (offset < 0 || available < 0) available = 0;
  if (size < 0 || size > available) size = available;
  const uint8_t* data = size > 0 ? buffer.data() + offset : nullptr;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL: a closed peer gives EPIPE instead of killing the process.
    sent = ::send(handle, data, static_cast<size_t>(size), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 && WouldWait(errno)) return -1;
  return CheckForSocketError(static_cast<int>(sent));
}

int64_t VxStack::SendFile(VxStackSocketHandle handle, int fileHandle, int64_t offset,
                          int64_t count) {
  // sendfile has no MSG_NOSIGNAL: a closed peer must give EPIPE here as it
  // does for Send, not end the process with SIGPIPE.
  const ssize_t sent = net::PipeSignalHeldForThisThread()
                           ? SendFileWithPipeSignalHeld(handle, fileHandle, offset, count)
                           : SendFileHoldingPipeSignalForTheCall(handle, fileHandle, offset, count);
  const int sendError = errno;
  if (sent < 0 && WouldWait(sendError)) return -1;
  if (sent < 0) RaiseLastSocketError();
  return sent;
}

void VxStack::SetBlocking(VxStackSocketHandle handle, bool blocking) {
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0) RaiseLastSocketError();
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (wanted != flags) CheckForSocketError(::fcntl(handle, F_SETFL, wanted));
}

void VxStack::Disconnect(VxStackSocketHandle handle) {
  // A socket that never connected (a listener) refuses the shutdown; it is
  // closed all the same.
  ::shutdown(handle, SHUT_WR);
  ::close(handle);
}

void VxStack::SetSocketOption(VxStackSocketHandle handle, int level, int optionName, int value) {
  CheckForSocketError(::setsockopt(handle, level, optionName, &value, sizeof value));
}

int VxStack::GetSocketOption(VxStackSocketHandle handle, int level, int optionName) {
  int value = 0;
  socklen_t length = sizeof value;
  CheckForSocketError(::getsockopt(handle, level, optionName, &value, &length));
  return value;
}

bool VxStack::SupportsIPv6() {
  int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

// --- errors ------------------------------------------------------------------

int VxStack::WSGetLastError() {
  return net::SocketErrorNumberOf(errno);
}

int VxStack::CheckForSocketError(int result) {
  if (result == -1) RaiseLastSocketError();
  return result;
}

int VxStack::CheckForSocketError(int result, std::initializer_list<int> ignore) {
  if (result != -1) return result;
  int error = WSGetLastError();
  for (int tolerated : ignore) {
    if (tolerated == error) return error;
  }
  RaiseSocketError(error);
}

void VxStack::RaiseLastSocketError() {
  RaiseSocketError(WSGetLastError());
}

void VxStack::RaiseSocketError(int errorNumber) {
  net::RaiseSocketError(errorNumber);
}

String VxStack::WSTranslateSocketErrorMsg(int errorNumber) {
  return net::SocketErrorMessage(errorNumber);
}

// --- addresses ------------------------------------------------------------------

bool VxStack::TranslateStringToTInAddr(const String& ip, VxInAddrBytes& address,
                                       VxIPVersion ipVersion) {
  return net::TextToAddress(ip, address, ipVersion);
}

uint16_t VxStack::HostToNetwork(uint16_t value) {
  return htons(value);
}
uint32_t VxStack::HostToNetwork(uint32_t value) {
  return htonl(value);
}
uint64_t VxStack::HostToNetwork(uint64_t value) {
  return SwapIfLittleEndian(value);
}
uint16_t VxStack::NetworkToHost(uint16_t value) {
  return ntohs(value);
}
uint32_t VxStack::NetworkToHost(uint32_t value) {
  return ntohl(value);
}
uint64_t VxStack::NetworkToHost(uint64_t value) {
  return SwapIfLittleEndian(value);
}

// --- the machine's own addresses --------------------------------------------------

void VxStack::GetLocalAddressList(VxStackLocalAddressList& addresses) {
  net::AddUsableAddresses(net::QueryInterfaceAddresses(), addresses);
}

String VxStack::LocalAddress() {
  VxStackLocalAddressList list;
  GetLocalAddressList(list);
  for (int i = 0; i < list.Count(); ++i) {
    if (list[i].IPVersion() == Vx_IPv4) return list[i].IPAddress();
  }
  return String();
}

const VxStringList& VxStack::LocalAddresses() {
  FLocalAddresses.Clear();
  AddLocalAddressesToList(FLocalAddresses);
  return FLocalAddresses;
}

void VxStack::AddLocalAddressesToList(VxStringList& list) {
  VxStackLocalAddressList addresses;
  GetLocalAddressList(addresses);
  for (int i = 0; i < addresses.Count(); ++i) {
    if (addresses[i].IPVersion() == Vx_IPv4) list.Add(addresses[i].IPAddress());
  }
}
