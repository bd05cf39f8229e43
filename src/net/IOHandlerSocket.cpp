#include "net/IOHandlerSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <filesystem>

#include "net/Buffer.h"
#include "net/Exceptions.h"

VxIOHandlerSocket::VxIOHandlerSocket() = default;

VxIOHandlerSocket::~VxIOHandlerSocket() {
  // The base destructor cannot reach this class's Close any more.
  if (FBinding) FBinding->CloseSocket();
}

void VxIOHandlerSocket::Open() {
  VxIOHandler::Open();
  if (!FBinding) {
    FBinding = std::make_unique<VxSocketHandle>();
  } else {
    FBinding->Reset(true);
  }
}

void VxIOHandlerSocket::Close() {
  if (FBinding) FBinding->CloseSocket();
  VxIOHandler::Close();
}

bool VxIOHandlerSocket::TransportAvailable() {
  return FBinding && FBinding->HandleAllocated();
}

void VxIOHandlerSocket::CheckForDisconnect(bool raiseExceptionIfDisconnected, bool ignoreBuffer) {
  bool disconnected;
  if (FClosedGracefully) {
    if (TransportAvailable()) Close();
    disconnected = true;
  } else {
    disconnected = !TransportAvailable();
  }
  if (disconnected && raiseExceptionIfDisconnected && (ignoreBuffer || InputBuffer().Size() == 0)) {
    VxConnClosedGracefullyError::Toss(String(net::kMsgConnClosedGracefully));
  }
}

bool VxIOHandlerSocket::Connected() {
  // Pull in what has already arrived, without waiting.
  FillInputBuffer(false, 0, false);
  return (TransportAvailable() && FOpened && !FClosedGracefully) || InputBuffer().Size() > 0;
}

bool VxIOHandlerSocket::Readable(int msec) {
  if (!FBinding) VxConnClosedGracefullyError::Toss(String(net::kMsgConnClosedGracefully));
  return FBinding->Readable(msec);
}

net::Received VxIOHandlerSocket::ReceiveRaw(VxBytes& buffer) {
  // Never waits: after a readiness report that is no longer true, nothing
  // yet sends the caller back to its wait.
  const int count = FBinding->ReceiveNow(buffer);
  if (count < 0) return net::Received::NothingYet();
  return count > 0 ? net::Received::Bytes(count) : net::Received::Closed();
}

int VxIOHandlerSocket::SendRaw(const VxBytes& buffer, int offset, int length) {
  FBinding->SetBlocking(true);
  return FBinding->Send(buffer, offset, length);
}

int VxIOHandlerSocket::TrySendRaw(const VxBytes& buffer, int offset, int length) {
  if (!FBinding) VxNotConnectedError::Toss(String(net::kMsgNotConnected));
  FBinding->SetBlocking(false);
  const int sent = FBinding->Send(buffer, offset, length);
  return sent < 0 ? kSendWouldBlock : sent;
}

int64_t VxIOHandlerSocket::TrySendFileRaw(int fileHandle, int64_t offset, int64_t count) {
  if (!FBinding) VxNotConnectedError::Toss(String(net::kMsgNotConnected));
  FBinding->SetBlocking(false);
  const int64_t sent = FBinding->SendFile(fileHandle, offset, count);
  return sent < 0 ? kSendWouldBlock : sent;
}

VxIOHandler::TransportReady VxIOHandlerSocket::WaitForTransport(int msec, bool output, bool input) {
  if (!FBinding) VxConnClosedGracefullyError::Toss(String(net::kMsgConnClosedGracefully));
  const short events = static_cast<short>((output ? POLLOUT : 0) | (input ? POLLIN : 0));
  const short found = FBinding->WaitFor(events, msec);
  // An error or hang-up lets the next send or receive find and report it.
  const bool broken = (found & (POLLERR | POLLHUP)) != 0;
  return {output && ((found & POLLOUT) != 0 || broken), input && ((found & POLLIN) != 0 || broken)};
}

void VxIOHandlerSocket::PushOutput() {
  if (PushAfterPendingOutput()) return;
  if (!FBinding || !FBinding->HandleAllocated() || !FBinding->UseNagle()) return;
  try {
    FBinding->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, 1);
    FBinding->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, 0);
  } catch (const VxError&) {
    // A socket closed meanwhile has nothing left to push; the connection's
    // next read or write reports the close.
  }
}

int64_t VxIOHandlerSocket::SendFileRaw(int fileHandle, int64_t offset, int64_t count) {
  if (!FBinding) VxNotConnectedError::Toss(String(net::kMsgNotConnected));
  FBinding->SetBlocking(true);
  return FBinding->SendFile(fileHandle, offset, count);
}

int64_t VxIOHandlerSocket::WriteFile(const String& fileName, bool) {
  std::error_code error;
  const std::filesystem::path path(core::ToUtf8(fileName));
  if (!std::filesystem::exists(path, error) || std::filesystem::is_directory(path, error)) {
    return 0;
  }
  // Write(stream) picks the system's transfer (SendFileRaw) when it can.
  return VxIOHandler::WriteFile(fileName);
}
