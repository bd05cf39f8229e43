#include "net/IOHandlerTLS.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/DateTime.h"
#include "net/Exceptions.h"
#include "net/SocketErrors.h"
#include "net/TCPConnection.h"
#include "net/TlsContext.h"

VxIOHandlerTLS::VxIOHandlerTLS(std::shared_ptr<const net::TlsContext> context)
    : FContext(std::move(context)) {}

VxIOHandlerTLS::~VxIOHandlerTLS() {
  // The socket goes first (the base destructor would find no session):
  // nothing of TLS is said at the end of a handler being freed.
  FreeSession();
}

void VxIOHandlerTLS::FreeSession() {
  if (FSession != nullptr) SSL_free(FSession);
  FSession = nullptr;
  FStoppedFull = false;
  FRetryRecord.clear();
  FCommittedAhead = 0;
  FPeerEnded = false;
}

void VxIOHandlerTLS::Open() {
  FreeSession();
  VxIOHandlerStack::Open();
}

void VxIOHandlerTLS::Close() {
  // The thread check first: only the session's own thread may look at it.
  if (FSessionThread.load() == std::this_thread::get_id() && FSession != nullptr &&
      FRetryRecord.empty() && Binding() != nullptr && SSL_is_init_finished(FSession)) {
    // One attempt, without waiting: a close_notify that finds no room is
    // left out, as the peer is not read any more.
    Binding()->WithHandle([this](int) {
      ERR_clear_error();
      SSL_shutdown(FSession);
      ERR_clear_error();
      return true;
    });
  }
  VxIOHandlerStack::Close();
}

SSL* VxIOHandlerTLS::Session() {
  FSessionThread.store(std::this_thread::get_id());
  if (FSession != nullptr) return FSession;
  VxSocketHandle* binding = Binding();
  if (binding == nullptr || !binding->HandleAllocated()) {
    VxClosedSocketError::Toss(String(net::kMsgNotConnected));
  }
  SSL* session = SSL_new(FContext->Native());
  if (session == nullptr) {
    VxTlsError::Toss(core::FromUtf8(net::TlsErrorText("Session TLS")));
  }
  // The library reads and writes the descriptor only within a use of it
  // (WithHandle), so a close from another thread cannot hand its number
  // to another socket meanwhile.
  if (SSL_set_fd(session, binding->Handle()) != 1) {
    SSL_free(session);
    VxTlsError::Toss(core::FromUtf8(net::TlsErrorText("Session TLS")));
  }
  SSL_set_accept_state(session);
  // Nothing of the library ever waits on the socket.
  binding->SetBlocking(false);
  FSession = session;
  return session;
}

bool VxIOHandlerTLS::HasPendingInput() const {
  return !InputBufferIsEmpty() || HeldInput();
}

bool VxIOHandlerTLS::HeldInput() const {
  // Records read ahead stay in the library only when the last receive
  // stopped because its array was full: otherwise it read until the
  // socket had nothing more.
  return FSession != nullptr && (SSL_pending(FSession) > 0 || FStoppedFull);
}

bool VxIOHandlerTLS::HandshakeDone() const {
  return FSession != nullptr && SSL_is_init_finished(FSession);
}

std::string VxIOHandlerTLS::ProtocolVersion() const {
  return FSession != nullptr ? SSL_get_version(FSession) : "";
}

std::string VxIOHandlerTLS::NegotiatedProtocol() const {
  if (FSession == nullptr) return {};
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(FSession, &name, &length);
  return name != nullptr ? std::string(reinterpret_cast<const char*>(name), length) : std::string();
}

bool VxIOHandlerTLS::KernelSends() const {
  return FSession != nullptr && BIO_get_ktls_send(SSL_get_wbio(FSession));
}

bool VxIOHandlerTLS::Readable(int msec) {
  if (HeldInput()) return true;
  return VxIOHandlerStack::Readable(msec);
}

// ---- receiving ----------------------------------------------------------------

net::Received VxIOHandlerTLS::ReceiveRaw(VxBytes& buffer) {
  if (FPeerEnded) return net::Received::Closed();
  SSL* session = Session();
  const int capacity = static_cast<int>(buffer.size());
  int taken = 0;
  bool ended = false;
  bool plainHttp = false;
  const uint64_t start = core::TickCount64();
  // Taken until the array is full or the socket has nothing more: a
  // connection watched edge-triggered is only reported again for new bytes.
  const bool used = Binding()->WithHandle([&](int) {
    while (taken < capacity) {
      ERR_clear_error();
      const int got = SSL_read(session, buffer.data() + taken, capacity - taken);
      if (got > 0) {
        taken += got;
        continue;
      }
      const int error = SSL_get_error(session, got);
      if (error == SSL_ERROR_WANT_READ) return true;
      if (error == SSL_ERROR_WANT_WRITE) {
        // The handshake's own output (or a reply the protocol owes) found
        // no room: a bounded wait, never met in practice.
        const uint64_t waited = core::TickCount64() - start;
        if (waited < static_cast<uint64_t>(kHandshakeSendWait) &&
            WaitFor(kWantWrite, kHandshakeSendWait - static_cast<int>(waited))) {
          continue;
        }
        ended = true;
        return true;
      }
      if (error == SSL_ERROR_SSL && !SSL_is_init_finished(session) &&
          ERR_GET_REASON(ERR_peek_error()) == SSL_R_HTTP_REQUEST) {
        plainHttp = true;
      }
      // The end (close_notify, or the socket's end), the peer gone, or a
      // protocol failure: nothing more comes on this connection.
      ERR_clear_error();
      ended = true;
      return true;
    }
    return true;
  });
  if (!used) return net::Received::Closed();
  FStoppedFull = taken == capacity;
  if (plainHttp) AnswerPlainHttp();
  if (ended) {
    if (taken == 0) return net::Received::Closed();
    FPeerEnded = true;
  }
  return taken > 0 ? net::Received::Bytes(taken) : net::Received::NothingYet();
}

void VxIOHandlerTLS::AnswerPlainHttp() {
  Binding()->WithHandle([](int handle) {
    // One send without waiting: the socket is empty, the answer small.
    (void)::send(handle, kPlainHttpAnswer, std::strlen(kPlainHttpAnswer),
                 MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
  });
}

// ---- sending --------------------------------------------------------------------

int VxIOHandlerTLS::WantOf(int error) {
  if (error == SSL_ERROR_WANT_WRITE) return kWantWrite;
  if (error == SSL_ERROR_WANT_READ) return kWantRead;
  return 0;
}

bool VxIOHandlerTLS::WaitFor(int want, int msec) {
  const short events = want == kWantRead ? POLLIN : POLLOUT;
  return Binding() != nullptr && Binding()->WaitFor(events, msec) != 0;
}

void VxIOHandlerTLS::RaiseSessionError(int result, int error) {
  const int systemError = errno;
  ERR_clear_error();
  if (error == SSL_ERROR_ZERO_RETURN) {
    VxConnClosedGracefullyError::Toss(String(net::kMsgConnClosedGracefully));
  }
  if (error == SSL_ERROR_SYSCALL && result < 0 && systemError != 0) {
    net::RaiseSocketError(net::SocketErrorNumberOf(systemError));
  }
  // A protocol failure or an end without a word: the connection is over
  // as if the peer had reset it.
  net::RaiseSocketError(net::SocketErrorNumberOf(ECONNRESET));
}

int VxIOHandlerTLS::SendSome(const uint8_t* data, int length) {
  if (FSession == nullptr || !SSL_is_init_finished(FSession)) {
    // Nothing is written before the client's handshake, nor on the
    // accepting thread (a connection refused at once is only closed).
    VxClosedSocketError::Toss(String(net::kMsgNotConnected));
  }
  SSL* session = Session();
  int result = 0;
  const bool used = Binding()->WithHandle([&](int) {
    if (!FRetryRecord.empty()) {
      ERR_clear_error();
      const int sent =
          SSL_write(session, FRetryRecord.data(), static_cast<int>(FRetryRecord.size()));
      if (sent <= 0) {
        const int error = SSL_get_error(session, sent);
        result = WantOf(error);
        if (result == 0) RaiseSessionError(sent, error);
        return true;
      }
      FCommittedAhead = static_cast<int>(FRetryRecord.size());
      FRetryRecord.clear();
    }
    if (FCommittedAhead > 0) {
      result = std::min(length, FCommittedAhead);
      FCommittedAhead -= result;
      return true;
    }
    int taken = 0;
    while (taken < length) {
      const int record = std::min(kRecordSize, length - taken);
      ERR_clear_error();
      const int sent = SSL_write(session, data + taken, record);
      if (sent > 0) {
        taken += sent;
        continue;
      }
      const int error = SSL_get_error(session, sent);
      const int want = WantOf(error);
      if (want == 0) RaiseSessionError(sent, error);
      // The library holds the record now and must be given it again.
      FRetryRecord.assign(data + taken, data + taken + record);
      result = taken > 0 ? taken : want;
      return true;
    }
    result = taken;
    return true;
  });
  if (!used) VxClosedSocketError::Toss(String(net::kMsgNotConnected));
  return result;
}

void VxIOHandlerTLS::SendAll(const uint8_t* data, int length) {
  int done = 0;
  while (done < length) {
    const int sent = SendSome(data + done, length - done);
    if (sent < 0) {
      WaitFor(sent, VxTimeoutInfinite);
      continue;
    }
    done += sent;
  }
}

int VxIOHandlerTLS::SendRaw(const VxBytes& buffer, int offset, int length) {
  SendAll(buffer.data() + offset, length);
  return length;
}

int VxIOHandlerTLS::TrySendRaw(const VxBytes& buffer, int offset, int length) {
  const int sent = SendSome(buffer.data() + offset, length);
  return sent < 0 ? kSendWouldBlock : sent;
}

int64_t VxIOHandlerTLS::SendFileSome(int fileHandle, int64_t offset, int64_t count) {
  SSL* session = Session();  // KernelSends: the handshake is done
  int64_t result = 0;
  const bool used = Binding()->WithHandle([&](int) {
    ERR_clear_error();
    const ossl_ssize_t sent = SSL_sendfile(session, fileHandle, static_cast<off_t>(offset),
                                           static_cast<size_t>(count), 0);
    if (sent >= 0) {
      result = sent;
      return true;
    }
    const int error = SSL_get_error(session, static_cast<int>(sent));
    const int want = WantOf(error);
    if (want == 0) RaiseSessionError(static_cast<int>(sent), error);
    result = want;
    return true;
  });
  if (!used) VxClosedSocketError::Toss(String(net::kMsgNotConnected));
  return result;
}

int64_t VxIOHandlerTLS::SendFileThroughMemory(int fileHandle, int64_t offset, int64_t count) {
  // A record held from the last call is the start of this part: it goes
  // first, and counts for the bytes it holds without reading them again.
  if (!FRetryRecord.empty() || FCommittedAhead > 0) {
    return SendSome(nullptr, static_cast<int>(std::min<int64_t>(count, kFileChunkSize)));
  }
  const int wanted = static_cast<int>(std::min<int64_t>(count, kFileChunkSize));
  VxBytes chunk(static_cast<size_t>(wanted));
  ssize_t read = 0;
  do read = ::pread(fileHandle, chunk.data(), chunk.size(), static_cast<off_t>(offset));
  while (read < 0 && errno == EINTR);
  if (read < 0) net::RaiseSocketError(net::SocketErrorNumberOf(errno));
  if (read == 0) return 0;  // the file ended early
  return SendSome(chunk.data(), static_cast<int>(read));
}

int64_t VxIOHandlerTLS::SendFileRaw(int fileHandle, int64_t offset, int64_t count) {
  for (;;) {
    const int64_t sent = KernelSends() && FRetryRecord.empty() && FCommittedAhead == 0
                             ? SendFileSome(fileHandle, offset, count)
                             : SendFileThroughMemory(fileHandle, offset, count);
    if (sent >= 0) return sent;
    WaitFor(static_cast<int>(sent), VxTimeoutInfinite);
  }
}

int64_t VxIOHandlerTLS::TrySendFileRaw(int fileHandle, int64_t offset, int64_t count) {
  const int64_t sent = KernelSends() && FRetryRecord.empty() && FCommittedAhead == 0
                           ? SendFileSome(fileHandle, offset, count)
                           : SendFileThroughMemory(fileHandle, offset, count);
  return sent < 0 ? kSendWouldBlock : sent;
}

bool net::SpeaksTls(const VxTCPConnection* connection) {
  return connection != nullptr &&
         dynamic_cast<const VxIOHandlerTLS*>(connection->IOHandler()) != nullptr;
}
