// Buffered connection I/O: line, byte, integer and stream reads over an input
// buffer, and writes that go straight to the transport or through an
// optional write buffer.
//
// An I/O handler is used by one connection thread at a time. The only
// cross-thread call is closing its socket (see VxSocketHandle), after which
// the connection thread's next wait or receive raises.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/Bytes.h"
#include "core/Stream.h"
#include "core/StringList.h"
#include "core/Text.h"
#include "net/Component.h"
#include "net/StackConsts.h"

class VxTextEncoding;
class VxBuffer;
namespace net {
class PendingOutput;
}  // namespace net

// What ReadLn does with a line longer than the limit.
enum VxMaxLineAction { maException, maSplit };

namespace net {
// What one receive from a transport brought. A plain socket only ever
// brings bytes or its end; a transport that reads more than it hands out (a
// TLS layer waiting for the rest of a record) may bring nothing yet, which
// does not end the connection.
struct Received {
  enum Kind { kBytes, kNothingYet, kClosed };
  Kind kind;
  int count;  // bytes placed at the start of the buffer; above 0 only with kBytes

  static Received Bytes(int count) { return {kBytes, count}; }
  static Received NothingYet() { return {kNothingYet, 0}; }
  static Received Closed() { return {kClosed, 0}; }
};
}  // namespace net

class VxIOHandler : public VxComponent {
 public:
  // Line limit of ReadLn, in bytes before the terminator (a CR before LF counts).
  static constexpr int kDefaultMaxLineLength = 16384;
  // Size of each receive, in bytes.
  static constexpr int kDefaultRecvBufferSize = 32768;
  // Chunk size when a stream is written, in bytes.
  static constexpr int kDefaultSendBufferSize = 32768;
  // Smallest stream size, in bytes, that needs a 64-bit length prefix.
  static constexpr int64_t kLargeStreamSize = int64_t{1} << 31;
  // The largest file part read straight into an open write buffer.
  static constexpr int64_t kStreamIntoWriteBufferLimit = int64_t{1} << 20;

  VxIOHandler();
  // Closes; frees the input and write buffers.
  ~VxIOHandler() override;

  // --- reading ----------------------------------------------------------------

  // One line without its terminator (empty: LF; a CR before a LF terminator
  // is dropped). `timeout` -1 means ReadTimeout; a negative `maxLineLength`
  // means MaxLineLength. On time-out returns "" with ReadLnTimedOut set.
  // Raises VxReadLnMaxLineLengthExceededError (maException), VxConnClosedGracefullyError.
  String ReadLn(const String& terminator = String(), int timeout = VxTimeoutDefault,
                int maxLineLength = -1, const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
  String ReadLn(const std::shared_ptr<VxTextEncoding>& encoding);
  // One line as ReadLn reads it (LF terminator, default encoding, MaxLineLength and
  // MaxLineAction), taken only when its end is buffered already: false, taking nothing,
  // when the line goes on past the buffered bytes. Never receives. `searchFrom`: where
  // the search for the line's end goes on (0 for a new line), kept between calls.
  bool ReadLnBuffered(String& line, int& searchFrom);
  // Appends lines to `dest` up to the `delimiter` line (consumed, not stored).
  // Raises VxMaxCaptureLineExceededError past MaxCapturedLines, and
  // VxReadTimeoutError ("Délai de lecture.") when a line times out, the
  // lines read before it kept in `dest`.
  void Capture(VxStringList& dest, const String& delimiter, bool usesDotTransparency,
               const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
  // Same, each line written to `dest` followed by CR LF.
  void Capture(VxStream& dest, const String& delimiter, bool usesDotTransparency,
               const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
  // Exactly `count` bytes (appended to or replacing the start of `buffer`);
  // count < 0: whatever is available after one wait; 0: nothing.
  void ReadBytes(VxBytes& buffer, int count, bool append = true);
  // Copies `byteCount` bytes into `stream` (-1 without readUntilDisconnect:
  // a length prefix is read first; negative with it: until the peer closes).
  void ReadStream(VxStream& stream, int64_t byteCount = -1, bool readUntilDisconnect = false);
  // False when not Connected; true when new bytes arrived within `timeout`.
  bool CheckForDataOnSource(int timeout = 0);
  bool InputBufferIsEmpty() const;
  // Whether bytes are there to read without waiting for the network: in the
  // input buffer or, for a transport that holds some itself, inside it. A
  // connection with pending input is served on, never parked to wait for
  // its socket. By default: the input buffer is not empty.
  virtual bool HasPendingInput() const { return !InputBufferIsEmpty(); }
  // The transport was just reported readable (bytes or its end are there,
  // and nobody else reads it): the next receive goes ahead without first
  // waiting for input. That receive clears it.
  void NoteInputReady() { FInputReady = true; }
  // The last receive filled its whole array: the transport may hold more
  // input, which it will not report as ready again until more arrives.
  bool MayHoldUnreadInput() const { return FMayHoldUnreadInput; }

  uint8_t ReadByte();
  uint16_t ReadWord(bool convert = true);
  int16_t ReadSmallInt(bool convert = true);
  int32_t ReadLongInt(bool convert = true);
  uint32_t ReadLongWord(bool convert = true);
  int64_t ReadInt64(bool convert = true);
  // `byteCount` bytes decoded; 0 or less gives "".
  String ReadString(int byteCount, const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
  // One character (a surrogate pair gives two units).
  String ReadChar(const std::shared_ptr<VxTextEncoding>& encoding = nullptr);

  // The single place where bytes are received: waits up to `timeout` ms
  // (-1: ReadTimeout) and appends what arrives to the input buffer. A
  // receive that brings nothing yet waits again within the same time-out.
  // Returns the count, 0 when nothing can come, -1 on a time-out without
  // raising. `timeout` 0 makes one receive without any wait when the
  // transport's receive never waits (ReceiveNeverWaits).
  int FillInputBuffer(bool raiseExceptionIfDisconnected = true, int timeout = VxTimeoutDefault,
                      bool raiseExceptionOnTimeout = true);

  // --- writing ----------------------------------------------------------------

  // Encodes with `encoding`, else the connection's default (7-bit ASCII);
  // "" writes nothing.
  void Write(const String& text, const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
  void WriteLn(const String& text = String(),
               const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
  // `length` bytes (-1: to the end) from `offset`; to the write buffer when
  // open, else to the transport.
  void Write(const VxBytes& buffer, int length = -1, int offset = 0);
  // size < 0: from the position to the end; 0: the whole stream; else `size`
  // bytes from the position. With writeByteCount a length prefix goes first.
  // A plain VxFileStream goes out through the system's send-file path when no
  // write buffer is open and the transport has one (same bytes, no copies).
  void Write(VxStream& stream, int64_t size = 0, bool writeByteCount = false);
  // Each line with WriteLn, buffered for the call.
  void Write(const VxStringList& lines, bool writeLinesCount = false,
             const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
  void Write(int16_t value, bool convert = true);
  void Write(int32_t value, bool convert = true);
  void Write(int64_t value, bool convert = true);

  // Starts buffering writes (clearing an open buffer); `threshold` > 0
  // flushes in pieces of that size whenever the buffer reaches it.
  // `expectedBytes` > 0 makes room for that many bytes at once.
  void WriteBufferOpen(int threshold = -1, int expectedBytes = 0);
  // Flushes everything, then ends buffering (even when the flush raised).
  void WriteBufferClose();
  // Ends buffering without sending anything.
  void WriteBufferCancel();
  // Drops the buffered bytes; buffering stays open.
  void WriteBufferClear();
  // Sends `byteCount` buffered bytes (-1: all).
  void WriteBufferFlush(int byteCount = -1);
  bool WriteBufferingActive() const;
  // With write buffering open (and flushed only whole), reads `size` bytes
  // of a plain file stream straight into the buffer; false when it does not
  // apply and nothing was read.
  bool AppendStreamToWriteBuffer(VxStream& stream, int64_t size);

  // Asks the transport to send at once what it still holds back of the
  // bytes written so far (a socket with Nagle's rule keeps a last partial
  // segment until the peer acknowledges the previous ones, which a peer
  // delays). Changes no setting and never raises; nothing to do by default.
  virtual void PushOutput() {}

  // --- deferred output ----------------------------------------------------------

  // Deferred output: writes never wait for the transport; what it cannot take at once is
  // kept, in order, and sent by SendPendingOutput. Off by default (every write waits
  // until the transport took all of it). Kept: bytes in memory up to
  // net::PendingOutput::kMemoryBound, past it in an unnamed temporary file;
  // files as a duplicated descriptor with offset and count. Switched off
  // while output is pending, the next write first waits until it went.
  void SetDeferredOutput(bool on) { FDeferredOutput = on; }
  bool DeferredOutput() const { return FDeferredOutput; }
  // Written but not yet sent (deferred output only).
  virtual bool HasPendingOutput() const;
  // Sends what is pending without waiting: true when all of it has gone, false when the
  // transport would block. Raises as a write does when the peer is gone, and
  // VxNoDataToReadError when a pending file shrank; after a raise nothing
  // is pending and the handler is closed (its output lost bytes). A push
  // asked for while output was pending (PushOutput) is made once all went.
  virtual bool SendPendingOutput();
  // When output last made progress (core::TickCount64 ms): the send time-out counts from it.
  // Moved by every send that took bytes, and when output starts to wait
  // (pending output appears). Any thread.
  uint64_t OutputProgressTick() const {
    return FOutputProgressTick.load(std::memory_order_relaxed);
  }

  // Sends a whole file with Write(stream); returns its size. Raises
  // VxFileNotFoundError ("Fichier \"%s\" introuvable") when it does not exist.
  virtual int64_t WriteFile(const String& fileName, bool enableTransfer = false);

  // --- connection state -------------------------------------------------------

  virtual void Open();
  // Closes the transport; unsent buffered bytes are dropped, and so is
  // pending output (freed with the handler or its next Open).
  virtual void Close();
  virtual bool Connected() = 0;
  // Raises VxConnClosedGracefullyError when disconnected and (ignoreBuffer or
  // nothing is buffered) and `raiseExceptionIfDisconnected`.
  virtual void CheckForDisconnect(bool raiseExceptionIfDisconnected = true,
                                  bool ignoreBuffer = false) = 0;
  // Called by the server factory once a connection was accepted.
  virtual void AfterAccept() {}

  // --- properties ---------------------------------------------------------------

  VxBuffer& InputBuffer() { return *FInputBuffer; }
  const VxBuffer& InputBuffer() const { return *FInputBuffer; }
  int WriteBufferThreshold() const { return FWriteBufferThreshold; }
  // The encoding of text reads and writes that name none (7-bit ASCII).
  const std::shared_ptr<VxTextEncoding>& DefStringEncoding() const { return FDefStringEncoding; }
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int value) { FMaxLineLength = value; }
  VxMaxLineAction MaxLineAction() const { return FMaxLineAction; }
  void SetMaxLineAction(VxMaxLineAction value) { FMaxLineAction = value; }
  int MaxCapturedLines() const { return FMaxCapturedLines; }
  void SetMaxCapturedLines(int value) { FMaxCapturedLines = value; }
  // Milliseconds per wait for input; -1 and 0 mean no limit.
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int value) { FReadTimeout = value; }
  int RecvBufferSize() const { return FRecvBufferSize; }
  void SetRecvBufferSize(int value) { FRecvBufferSize = value; }
  int SendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(int value) { FSendBufferSize = value; }
  bool LargeStream() const { return FLargeStream; }
  void SetLargeStream(bool value) { FLargeStream = value; }
  bool Opened() const { return FOpened; }
  bool ClosedGracefully() const { return FClosedGracefully; }
  bool ReadLnSplit() const { return FReadLnSplit; }
  bool ReadLnTimedOut() const { return FReadLnTimedOut; }

 protected:
  // Transport operations the socket classes supply.
  // One receive of up to buffer.size() bytes, after Readable said yes (or
  // the transport was reported readable): bytes, nothing yet, or the end.
  virtual net::Received ReceiveRaw(VxBytes& buffer) = 0;
  // One send of `length` bytes from `offset`; returns the count sent.
  virtual int SendRaw(const VxBytes& buffer, int offset, int length) = 0;
  // The transport exists and has an open socket.
  virtual bool TransportAvailable() = 0;
  // Waits up to `msec` ms (negative: no limit) for input; true at once when
  // the transport holds received input itself.
  virtual bool Readable(int msec) = 0;
  // Whether ReceiveRaw answers at once, nothing yet when nothing came, so that a receive
  // that must not wait needs no Readable(0) first. By default: no.
  virtual bool ReceiveNeverWaits() const { return false; }
  // Every file sent goes through here (Write of a plain file stream, and so
  // WriteFile): sends up to `count` bytes of the open file `fileHandle` from
  // `offset` without passing them through memory; returns the count sent (0:
  // the file ended early), or -1 when the transport has no such path (the
  // default), and the file then goes through SendRaw in chunks.
  virtual int64_t SendFileRaw(int fileHandle, int64_t offset, int64_t count);

  // Sends bytes straight to the transport (no write buffer involved); with
  // deferred output, behind what is pending.
  void WriteDirect(const VxBytes& buffer, int length = -1, int offset = 0);

  // What TrySendRaw and TrySendFileRaw return when the transport has no room now.
  static constexpr int kSendWouldBlock = -2;
  // Deferred output's sends, which never wait. One send of `length` bytes
  // from `offset`: the count sent, or kSendWouldBlock. By default SendRaw
  // (a transport without such a send waits).
  virtual int TrySendRaw(const VxBytes& buffer, int offset, int length);
  // As SendFileRaw (the count sent, 0 when the file ended early, -1 when the
  // transport has no file path), or kSendWouldBlock. By default SendFileRaw.
  virtual int64_t TrySendFileRaw(int fileHandle, int64_t offset, int64_t count);
  // Waits up to `msec` ms (negative: no limit) until the transport has room
  // to send (`output`) or input, or its end, has arrived (`input`); answers
  // what it found (nothing: the time-out). By default room is there at once
  // and input is what Readable says.
  struct TransportReady {
    bool output;  // room to send
    bool input;   // input or its end has arrived
  };
  virtual TransportReady WaitForTransport(int msec, bool output, bool input);
  // For a PushOutput: while output is pending, the push is remembered and
  // made once that output has gone (true: nothing to do now).
  bool PushAfterPendingOutput();

  // Atomic: Close may run on another thread than the connection's.
  std::atomic<bool> FClosedGracefully{false};
  std::atomic<bool> FOpened{false};

  // Clears Opened and the buffered output; safe from another thread.
  void CloseHandlerState();

 private:
  template <class TLines>
  void CaptureLines(TLines& dest, const String& delimiter, bool usesDotTransparency,
                    const std::shared_ptr<VxTextEncoding>& encoding);
  // The send-file path of Write(VxStream&): false, having sent nothing, when
  // the transport has none.
  bool SendFileStream(VxFileStream& file, int64_t size);
  // Deferred output's part of WriteDirect and SendFileStream.
  void WriteDeferred(const VxBytes& buffer, int offset, int length);
  bool SendFileDeferred(VxFileStream& file, int64_t size);
  // Keeps what the transport did not take; closes the handler when it cannot.
  void KeepBytes(const uint8_t* data, int64_t length);
  void KeepFile(int fileHandle, int64_t offset, int64_t count);
  // Made on the first part kept; the progress tick starts the wait.
  net::PendingOutput& Pending();
  // A send took bytes.
  void NoteOutputProgress();
  // Waits (no time-out, as a blocking write) until nothing is pending: a
  // write with deferred output switched off while output was pending.
  void SendAllPendingOutput();
  // Readable, letting pending output go while it waits: a read never waits
  // for a peer that itself waits for output kept here.
  bool WaitForInput(int msec);
  int64_t ReadIntegerBytes(int size, bool convert);
  void WriteIntegerBytes(uint64_t value, int size, bool convert);

  std::unique_ptr<VxBuffer> FInputBuffer;
  // Guards the write buffer, so a Close from another thread can drop its
  // bytes while the connection thread appends. Never held while sending.
  mutable std::mutex FWriteBufferLock;
  std::unique_ptr<VxBuffer> FWriteBuffer;  // guarded; present while write buffering is open
  // guarded; the buffer of the last buffering, kept (without storage) for
  // the next one
  std::unique_ptr<VxBuffer> FSpareWriteBuffer;
  int FWriteBufferThreshold = -1;
  // The connection's default text encoding: request, header and status
  // lines are 7-bit ASCII.
  std::shared_ptr<VxTextEncoding> FDefStringEncoding;
  int FMaxLineLength = kDefaultMaxLineLength;
  VxMaxLineAction FMaxLineAction = maException;
  int FMaxCapturedLines = -1;
  int FReadTimeout = VxTimeoutDefault;
  int FRecvBufferSize = kDefaultRecvBufferSize;
  int FSendBufferSize = kDefaultSendBufferSize;
  bool FLargeStream = false;
  bool FReadLnSplit = false;
  bool FReadLnTimedOut = false;
  bool FInputReady = false;
  // What deferred output keeps; null while nothing is pending. Used only by
  // the thread that uses the handler (never by Close from another one).
  class PendingTransport;
  std::unique_ptr<net::PendingOutput> FPending;
  std::atomic<bool> FDeferredOutput{false};
  std::atomic<uint64_t> FOutputProgressTick{0};
  bool FPushAfterPending = false;  // a push waits for the pending output
  bool FMayHoldUnreadInput = false;
};
