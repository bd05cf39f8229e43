// The I/O handler of a connection that speaks TLS: the socket handler with
// a TLS session between its socket and its buffers, so that the request
// loop above it reads and writes plain bytes as over any connection.
//
// Nothing of TLS happens on the thread that accepts: the session is made
// and its handshake run by the first receive, on the thread that serves
// the connection. Its socket never waits inside the library: a handshake or
// a record still incomplete is "nothing yet" (the connection waits for
// input as any other, parked when its scheduler parks connections), a
// record the socket has no room for is a send that would block. Files go
// out through SSL_sendfile when the kernel took over the encryption (kTLS),
// else read and written in records.
//
// Used by one serving thread at a time; Close may come from another thread,
// which then only closes the socket (the session is only touched by the
// thread that serves, within a use of the socket's descriptor).
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "net/IOHandlerSocket.h"

typedef struct ssl_st SSL;

namespace net {
class TlsContext;
}  // namespace net

class VxTCPConnection;

class VxIOHandlerTLS : public VxIOHandlerStack {
 public:
  // The plain answer a client gets when it speaks plain HTTP to this port.
  static constexpr const char* kPlainHttpAnswer =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 39\r\nConnection: close\r\n\r\n"
      "Ce port parle HTTPS : utilisez https://";
  // Bytes of plain text per record written.
  static constexpr int kRecordSize = 16 * 1024;
  // Bytes of a file read at once when the kernel does not encrypt (no kTLS).
  static constexpr int kFileChunkSize = 128 * 1024;
  // How long a handshake's own output may wait for room in the socket: its
  // few kilobytes always find room in a fresh connection's socket buffer.
  static constexpr int kHandshakeSendWait = 10 * 1000;  // ms

  explicit VxIOHandlerTLS(std::shared_ptr<const net::TlsContext> context);
  ~VxIOHandlerTLS() override;

  // A new socket: the session of the previous one, if any, goes.
  void Open() override;
  // On the serving thread, a close_notify is sent first when the session
  // is established (a client reading until the end then knows the answer
  // is whole); from any other thread only the socket is closed.
  void Close() override;
  // Decrypted bytes not yet taken count as input too.
  bool HasPendingInput() const override;

  // Whether the handshake has completed; the protocol chosen and ALPN's
  // answer ("" when none was agreed). The serving thread only.
  bool HandshakeDone() const;
  std::string ProtocolVersion() const;
  std::string NegotiatedProtocol() const;
  // Whether files go out through the kernel's encryption (kTLS).
  bool KernelSends() const;

 protected:
  net::Received ReceiveRaw(VxBytes& buffer) override;
  int SendRaw(const VxBytes& buffer, int offset, int length) override;
  int TrySendRaw(const VxBytes& buffer, int offset, int length) override;
  int64_t SendFileRaw(int fileHandle, int64_t offset, int64_t count) override;
  int64_t TrySendFileRaw(int fileHandle, int64_t offset, int64_t count) override;
  bool Readable(int msec) override;

 private:
  // What one attempt at sending did.
  static constexpr int kWantWrite = -2;  // no room: wait for output
  static constexpr int kWantRead = -3;   // the session needs input first

  // Decrypted bytes, or records read ahead, held inside the library.
  bool HeldInput() const;
  // The session, made on first use (on the serving thread).
  SSL* Session();
  // Sends from `data` without waiting: the count taken, or kWantWrite /
  // kWantRead. A record that found no room stays committed: its copy is
  // retried first at the next call, and the caller's next bytes (the same
  // ones, which it kept) are taken as sent by it.
  int SendSome(const uint8_t* data, int length);
  // What a failed call's error asks for (kWant*); 0 for a real failure.
  static int WantOf(int error);
  // SendSome until `length` went, waiting for the socket in between.
  void SendAll(const uint8_t* data, int length);
  // One kTLS file send without waiting: count, 0 at the file's end, or kWantWrite.
  int64_t SendFileSome(int fileHandle, int64_t offset, int64_t count);
  // The file through memory: reads a chunk, sends what it can of it.
  int64_t SendFileThroughMemory(int fileHandle, int64_t offset, int64_t count);
  // Waits up to `msec` (negative: no limit) for what a kWant* result asks.
  bool WaitFor(int want, int msec);
  // Raises the error an SSL call ended with (the peer gone, a protocol
  // failure) as a socket error.
  [[noreturn]] void RaiseSessionError(int result, int error);
  // Answers a client that spoke plain HTTP with kPlainHttpAnswer.
  void AnswerPlainHttp();
  void FreeSession();

  std::shared_ptr<const net::TlsContext> FContext;
  SSL* FSession = nullptr;
  // The thread that last used the session: a Close from it may still speak
  // TLS; from any other it may not.
  std::atomic<std::thread::id> FSessionThread{};
  // A record the socket had no room for, as the library must be given it
  // again; and how many of the caller's next bytes it already holds.
  VxBytes FRetryRecord;
  int FCommittedAhead = 0;
  bool FPeerEnded = false;
  // The last receive filled its whole array: records may wait in the library.
  bool FStoppedFull = false;  // a close_notify or the end came after bytes still handed out
};

namespace net {
// Whether `connection` (null: none) speaks TLS.
bool SpeaksTls(const VxTCPConnection* connection);
}  // namespace net
