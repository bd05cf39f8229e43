/*
 * Carries a connection's input, output and file sending over one owned socket. Open creates or
 * resets the binding, which ReceiveRaw and SendRaw need. A close on this side or by the peer ends
 * in the same disconnected test, and input already buffered can still be read after it. WriteFile
 * chooses between the base's stream path and a direct copy from file to socket.
 */
#include "net/IdIOHandlerSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <filesystem>

#include "net/IdBuffer.h"
#include "net/IdExceptions.h"

TIdIOHandlerSocket::TIdIOHandlerSocket() = default;

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  // The base destructor cannot reach this class's Close any more.
  if (FBinding) FBinding->CloseSocket();
}

void TIdIOHandlerSocket::Open() {
  TIdIOHandler::Open();
  if (!FBinding) {
    FBinding = std::make_unique<TIdSocketHandle>();
  } else {
    // Reopening reuses the object, so a pointer taken from Binding earlier stays valid.
    FBinding->Reset(true);
  }
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
}

void TIdIOHandlerSocket::Close() {
  if (FBinding) FBinding->CloseSocket();
  TIdIOHandler::Close();
}

bool TIdIOHandlerSocket::TransportAvailable() { return FBinding && FBinding->HandleAllocated(); }

void TIdIOHandlerSocket::CheckForDisconnect(bool raiseExceptionIfDisconnected,
                                            bool ignoreBuffer) {
  bool disconnected;
  if (FClosedGracefully) {
    if (TransportAvailable()) Close();
    disconnected = true;
  } else {
    disconnected = !TransportAvailable();
  }
  // Unread input defers the exception: with 10 bytes buffered and ignoreBuffer false, the call
  // returns quietly and the caller can still consume them.
  if (disconnected && raiseExceptionIfDisconnected &&
      (ignoreBuffer || InputBuffer().Size() == 0)) {
    EIdConnClosedGracefully::Toss(String(net::kMsgConnClosedGracefully));
  }
}

bool TIdIOHandlerSocket::Connected() {
  // Pull in what has already arrived, without waiting.
  FillInputBuffer(false, 0, false);
  // Tested after the fill, so bytes that came in just before the close still count as connected.
  return (TransportAvailable() && FOpened && !FClosedGracefully) || InputBuffer().Size() > 0;
}

bool TIdIOHandlerSocket::Readable(int msec) {
  if (!FBinding) EIdConnClosedGracefully::Toss(String(net::kMsgConnClosedGracefully));
  return FBinding->Readable(msec);
}

int TIdIOHandlerSocket::ReceiveRaw(TIdBytes& buffer) { return FBinding->Receive(buffer); }

int TIdIOHandlerSocket::SendRaw(const TIdBytes& buffer, int offset, int length) {
  return FBinding->Send(buffer, offset, length);
}

void TIdIOHandlerSocket::PushOutput() {
  if (!FBinding || !FBinding->HandleAllocated() || !FBinding->UseNagle()) return;
  try {
    FBinding->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, 1);
    FBinding->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, 0);
  } catch (const EIdException&) {
    // A socket closed meanwhile has nothing left to push; the connection's
    // next read or write reports the close.
  }
}

int64_t TIdIOHandlerSocket::SendFileRaw(int fileHandle, int64_t offset, int64_t count) {
  if (!FBinding) EIdNotConnected::Toss(String(net::kMsgNotConnected));
  return FBinding->SendFile(fileHandle, offset, count);
}

int64_t TIdIOHandlerSocket::WriteFile(const String& fileName, bool enableTransfer) {
  std::error_code error;
  const std::filesystem::path path(core::ToUtf8(fileName));
  // The error_code overloads do not throw, so a path that cannot be examined also returns 0.
  if (!std::filesystem::exists(path, error) || std::filesystem::is_directory(path, error)) {
    return 0;
  }
  // An open write buffer forces the stream path, because bytes sent straight to the socket would
  // overtake those still buffered.
  if (!enableTransfer || WriteBufferingActive()) return TIdIOHandler::WriteFile(fileName, false);

  // The system copies the file to the socket itself.
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  const int64_t size = file.Size();
  // Unread input is ignored because it does not help a send. Passing this check also guarantees
  // that FBinding exists for the loop.
  CheckForDisconnect(true, true);
  int64_t offset = 0;
  // One call may send only part: for 100000 bytes, if the first sends 65536, the next asks for
  // 34464 from offset 65536.
  while (offset < size) {
    const int64_t sent = FBinding->SendFile(file.Handle(), offset, size - offset);
    if (sent == 0) EIdNoDataToRead::Toss(u"Pas de données pour la lecture.");  // file shrank
    offset += sent;
    DoWork(wmWrite, sent);
  }
  return size;
}
