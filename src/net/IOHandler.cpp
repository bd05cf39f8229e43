#include "net/IOHandler.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <typeinfo>
#include <utility>

#include "core/DateTime.h"
#include "core/TextEncoding.h"
#include "net/Buffer.h"
#include "net/Exceptions.h"
#include "net/PendingOutput.h"

namespace {

// Buffered bytes of an unterminated line past which ReadLn stops waiting for
// the terminator and applies MaxLineAction, in bytes. Only when a positive
// line limit applies; it keeps one peer from growing the buffer without bound.
constexpr int kMaxPendingLineBytes = 1024 * 1024;

constexpr StringView kMsgReadTimeout = u"Délai de lecture.";
constexpr StringView kMsgClosedSocket = u"Déconnecté.";
constexpr StringView kMsgMaxLineLengthExceeded = u"Longueur de ligne maximale dépassée.";
constexpr StringView kMsgMaxCaptureLineExceeded =
    u"Le nombre de lignes maximal autorisé a été dépassé";
constexpr StringView kMsgStreamDataTooLarge = u"Les données sont trop grandes pour le flux";
constexpr StringView kMsgRequiresLargeStream =
    u"Définissez LargeStream sur True pour envoyer des flux supérieurs à 2 Go";
constexpr StringView kMsgNoDataToRead = u"Pas de données pour la lecture.";

std::shared_ptr<VxTextEncoding> ChooseEncoding(const std::shared_ptr<VxTextEncoding>& given,
                                               const std::shared_ptr<VxTextEncoding>& fallback) {
  return FirstEncodingOf(given, fallback, tekASCII);
}

void AppendLine(VxStringList& dest, const String& line, const std::shared_ptr<VxTextEncoding>&) {
  dest.Add(line);
}

void AppendLine(VxStream& dest, const String& line,
                const std::shared_ptr<VxTextEncoding>& encoding) {
  WriteTextToStream(dest, line + u"\r\n", -1, encoding);
}

// Scratch arrays for single receives, lent for the duration of one receive
// and taken back right after. A connection waiting for input holds none, so
// idle connections cost no RecvBufferSize bytes each; the pool keeps a few
// for reuse so a busy connection does not allocate and clear one per receive.
// Any thread.
class ReceiveScratchPool {
 public:
  // Most arrays kept for reuse; more are freed when given back.
  static constexpr size_t kMaxKept = 16;

  // An array of exactly `size` bytes (contents unspecified).
  VxBytes Take(size_t size) {
    VxBytes scratch;
    {
      std::lock_guard lock(FMutex);
      if (!FKept.empty()) {
        scratch = std::move(FKept.back());
        FKept.pop_back();
      }
    }
    scratch.resize(size);
    return scratch;
  }
  void Give(VxBytes scratch) {
    std::lock_guard lock(FMutex);
    if (FKept.size() < kMaxKept) FKept.push_back(std::move(scratch));
  }

 private:
  std::mutex FMutex;
  std::vector<VxBytes> FKept;  // guarded by FMutex
};

ReceiveScratchPool& ReceiveScratch() {
  static ReceiveScratchPool pool;  // lives until the process ends
  return pool;
}

}  // namespace

VxIOHandler::VxIOHandler()
    : FInputBuffer(std::make_unique<VxBuffer>()), FDefStringEncoding(EncodingOfKind(tekASCII)) {}

VxIOHandler::~VxIOHandler() {
  CloseHandlerState();
}

bool VxIOHandler::InputBufferIsEmpty() const {
  return FInputBuffer->Size() == 0;
}

// --- receiving ---------------------------------------------------------------

int VxIOHandler::FillInputBuffer(bool raiseExceptionIfDisconnected, int timeout,
                                 bool raiseExceptionOnTimeout) {
  if (timeout == VxTimeoutDefault) {
    timeout = FReadTimeout <= 0 ? VxTimeoutInfinite : FReadTimeout;
  }
  CheckForDisconnect(raiseExceptionIfDisconnected, false);
  if (!TransportAvailable()) {
    if (raiseExceptionIfDisconnected) VxNotConnectedError::Toss(String(net::kMsgNotConnected));
    return 0;
  }
  const uint64_t start = core::TickCount64();
  int wait = timeout;
  for (;;) {
    // A receive reported ready cannot wait for the network; it saves the
    // wait's system call.
    const bool ready = std::exchange(FInputReady, false);
    // No wait wanted from a transport whose receive never waits: the
    // receive itself answers what the wait would.
    const bool atOnce = !ready && wait == 0 && ReceiveNeverWaits();
    if (!ready && !atOnce && !WaitForInput(wait)) {
      if (raiseExceptionOnTimeout) VxReadTimeoutError::Toss(String(kMsgReadTimeout));
      return -1;
    }
    net::Received received = net::Received::Closed();  // unless a receive is made
    bool receivedAny = false;
    if (!FOpened) {
      if (raiseExceptionIfDisconnected) VxNotConnectedError::Toss(String(net::kMsgNotConnected));
    } else if (!TransportAvailable()) {
      if (raiseExceptionIfDisconnected) VxClosedSocketError::Toss(String(kMsgClosedSocket));
    } else {
      VxBytes scratch = ReceiveScratch().Take(static_cast<size_t>(std::max(FRecvBufferSize, 1)));
      struct GiveBack {
        VxBytes& scratch;
        ~GiveBack() { ReceiveScratch().Give(std::move(scratch)); }
      } giveBack{scratch};
      received = ReceiveRaw(scratch);
      receivedAny = true;
      FMayHoldUnreadInput = received.kind == net::Received::kBytes &&
                            received.count >= static_cast<int>(scratch.size());
      if (received.kind == net::Received::kBytes) {
        FInputBuffer->Write(scratch.data(), received.count);
      } else if (received.kind == net::Received::kClosed) {
        FClosedGracefully = true;
      }
    }
    CheckForDisconnect(raiseExceptionIfDisconnected, false);
    if (received.kind == net::Received::kBytes) return received.count;
    if (received.kind == net::Received::kNothingYet) {
      if (atOnce) {
        if (raiseExceptionOnTimeout) VxReadTimeoutError::Toss(String(kMsgReadTimeout));
        return -1;
      }
      // The transport read what it cannot hand out yet: wait again for the
      // rest, within what is left of the time-out.
      if (timeout >= 0) {
        const uint64_t elapsed = core::TickCount64() - start;
        wait = elapsed >= static_cast<uint64_t>(timeout) ? 0 : timeout - static_cast<int>(elapsed);
      }
      continue;
    }
    if (!receivedAny || !TransportAvailable()) return 0;
  }
}

bool VxIOHandler::CheckForDataOnSource(int timeout) {
  const int before = FInputBuffer->Size();
  if (timeout != 0 && before == 0 && FOpened && !FClosedGracefully && TransportAvailable()) {
    // What the connection check would find without waiting (bytes that have
    // arrived, a peer that has closed) the wait finds at once as well, so
    // the check's own probe of the socket is left out.
    return FillInputBuffer(false, timeout, false) > 0;
  }
  if (!Connected()) return false;
  // Connected may already have pulled in what had arrived.
  if (FInputBuffer->Size() > before) return true;
  return FillInputBuffer(false, timeout, false) > 0;
}

// --- reading lines --------------------------------------------------------------

String VxIOHandler::ReadLn(const std::shared_ptr<VxTextEncoding>& encoding) {
  return ReadLn(String(), VxTimeoutDefault, -1, encoding);
}

String VxIOHandler::ReadLn(const String& terminator, int timeout, int maxLineLength,
                           const std::shared_ptr<VxTextEncoding>& encoding) {
  std::shared_ptr<VxTextEncoding> textEncoding = ChooseEncoding(encoding, FDefStringEncoding);
  if (maxLineLength < 0) maxLineLength = FMaxLineLength;
  const String lineEnd = terminator.empty() ? String(u"\n") : terminator;
  const VxBytes terminatorBytes = TextToBytes(lineEnd, textEncoding);
  const int terminatorLength = static_cast<int>(terminatorBytes.size());
  FReadLnSplit = false;
  FReadLnTimedOut = false;
  const uint64_t start = core::TickCount64();
  int searchPosition = 0;
  int terminatorPosition = -1;
  for (;;) {
    const int buffered = FInputBuffer->Size();
    if (buffered > 0) {
      terminatorPosition =
          searchPosition < buffered ? FInputBuffer->IndexOf(terminatorBytes, searchPosition) : -1;
      // Restart just before the end, so a terminator split across two
      // receives is still found.
      searchPosition = std::max(buffered - terminatorLength + 1, 0);
    }
    const bool tooLong =
        maxLineLength > 0 &&
        (terminatorPosition > maxLineLength ||
         (terminatorPosition < 0 &&
          buffered > std::max(kMaxPendingLineBytes, maxLineLength + terminatorLength)));
    if (tooLong) {
      if (FMaxLineAction == maException) {
        VxReadLnMaxLineLengthExceededError::Toss(String(kMsgMaxLineLengthExceeded));
      }
      FReadLnSplit = true;
      return FInputBuffer->ExtractToString(maxLineLength, textEncoding);
    }
    if (terminatorPosition >= 0) break;

    // A peer that closed with a partial line pending ends the read here.
    CheckForDisconnect(true, true);
    int received = FillInputBuffer(true, timeout, false);
    FReadLnTimedOut = received == -1 || (timeout >= 0 && core::TickCount64() - start >=
                                                             static_cast<uint64_t>(timeout));
    if (FReadLnTimedOut) return String();
  }

  VxBytes line;
  FInputBuffer->ExtractToBytes(line, terminatorPosition, false);
  line.resize(static_cast<size_t>(terminatorPosition));
  FInputBuffer->Remove(terminatorLength);
  if (lineEnd == u"\n" && !line.empty() && line.back() == '\r') line.pop_back();
  return BytesToText(line, textEncoding);
}

bool VxIOHandler::ReadLnBuffered(String& line, int& searchFrom) {
  const int buffered = FInputBuffer->Size();
  const int position =
      searchFrom < buffered ? FInputBuffer->IndexOf(VxBytes{'\n'}, searchFrom) : -1;
  const bool tooLong =
      FMaxLineLength > 0 &&
      (position > FMaxLineLength ||
       (position < 0 && buffered > std::max(kMaxPendingLineBytes, FMaxLineLength + 1)));
  FReadLnSplit = false;
  if (tooLong) {
    if (FMaxLineAction == maException) {
      VxReadLnMaxLineLengthExceededError::Toss(String(kMsgMaxLineLengthExceeded));
    }
    FReadLnSplit = true;
    searchFrom = 0;
    line = FInputBuffer->ExtractToString(FMaxLineLength, FDefStringEncoding);
    return true;
  }
  if (position < 0) {
    searchFrom = buffered;
    return false;
  }
  searchFrom = 0;
  // Its end is buffered: ReadLn receives nothing.
  line = ReadLn();
  return true;
}

template <class TLines>
void VxIOHandler::CaptureLines(TLines& dest, const String& delimiter, bool usesDotTransparency,
                               const std::shared_ptr<VxTextEncoding>& encoding) {
  std::shared_ptr<VxTextEncoding> textEncoding = ChooseEncoding(encoding, FDefStringEncoding);
  int lineCount = 0;
  for (;;) {
    String line = ReadLn(String(), VxTimeoutDefault, -1, textEncoding);
    // A timed-out read is no line: taken for an empty delimiter, it would end
    // a block the peer has not finished.
    if (FReadLnTimedOut) VxReadTimeoutError::Toss(String(kMsgReadTimeout));
    if (line == delimiter) return;
    if (FMaxCapturedLines > 0 && lineCount > FMaxCapturedLines) {
      VxMaxCaptureLineExceededError::Toss(String(kMsgMaxCaptureLineExceeded));
    }
    if (usesDotTransparency && line.size() >= 2 && line[0] == u'.' && line[1] == u'.') {
      line.erase(0, 1);
    }
    ++lineCount;
    AppendLine(dest, line, textEncoding);
  }
}

void VxIOHandler::Capture(VxStringList& dest, const String& delimiter, bool usesDotTransparency,
                          const std::shared_ptr<VxTextEncoding>& encoding) {
  CaptureLines(dest, delimiter, usesDotTransparency, encoding);
}

void VxIOHandler::Capture(VxStream& dest, const String& delimiter, bool usesDotTransparency,
                          const std::shared_ptr<VxTextEncoding>& encoding) {
  CaptureLines(dest, delimiter, usesDotTransparency, encoding);
}

// --- reading bytes ----------------------------------------------------------------

void VxIOHandler::ReadBytes(VxBytes& buffer, int count, bool append) {
  if (count > 0) {
    while (FInputBuffer->Size() < count) {
      int received = FillInputBuffer(false, VxTimeoutDefault, true);
      if (received <= 0 || FInputBuffer->Size() < count) CheckForDisconnect(true, true);
      // Nothing can arrive on a handler that is not open.
      if (received == 0) VxNotConnectedError::Toss(String(net::kMsgNotConnected));
    }
    FInputBuffer->ExtractToBytes(buffer, count, append);
  } else if (count < 0) {
    FillInputBuffer(false, VxTimeoutDefault, false);
    CheckForDisconnect(true, true);
    FInputBuffer->ExtractToBytes(buffer, -1, append);
  }
}

void VxIOHandler::ReadStream(VxStream& stream, int64_t byteCount, bool readUntilDisconnect) {
  if (byteCount == -1 && !readUntilDisconnect) {
    byteCount = FLargeStream ? ReadInt64() : ReadLongInt();
  }
  const bool untilDisconnect = byteCount < 0;
  if (!untilDisconnect) {
    const int64_t position = stream.Position();
    if (position > std::numeric_limits<int64_t>::max() - byteCount) {
      VxIOHandlerStreamDataTooLargeError::Toss(String(kMsgStreamDataTooLarge));
    }
    // The stream grows as the bytes arrive, never from the announced count
    // alone: a peer's count must not decide how much memory is taken.
  }

  struct Finish {
    VxStream& stream;
    ~Finish() {
      // Nothing past what was read stays in the stream.
      int64_t position = stream.Position();
      if (stream.Size() > position) stream.SetSize(position);
    }
  } finish{stream};

  int64_t remaining = byteCount;
  const int64_t buffered = FInputBuffer->Size();
  const int64_t first = untilDisconnect ? buffered : std::min(byteCount, buffered);
  if (first > 0) {
    FInputBuffer->ExtractToStream(stream, static_cast<int>(first));
    remaining -= first;
  }

  const int chunkSize = std::max(FRecvBufferSize, 1);
  VxBytes chunk(static_cast<size_t>(chunkSize));
  for (;;) {
    int size =
        untilDisconnect ? chunkSize : static_cast<int>(std::min<int64_t>(chunkSize, remaining));
    if (size <= 0) break;
    try {
      ReadBytes(chunk, size, false);
    } catch (const std::exception& error) {
      // Keep what did arrive before the end or the failure.
      const int left = std::min(size, FInputBuffer->Size());
      if (left > 0) FInputBuffer->ExtractToStream(stream, left);
      if (untilDisconnect && dynamic_cast<const VxConnClosedGracefullyError*>(&error) != nullptr) {
        return;
      }
      throw;
    }
    stream.WriteBuffer(chunk.data(), size);
    if (!untilDisconnect) remaining -= size;
  }
}

int64_t VxIOHandler::ReadIntegerBytes(int size, bool convert) {
  VxBytes bytes;
  ReadBytes(bytes, size, false);
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    // Network order puts the high byte first; otherwise the machine's
    // (little-endian) order puts it last.
    const int index = convert ? i : size - 1 - i;
    value = (value << 8) | bytes[static_cast<size_t>(index)];
  }
  return static_cast<int64_t>(value);
}

uint8_t VxIOHandler::ReadByte() {
  return static_cast<uint8_t>(ReadIntegerBytes(1, false));
}
uint16_t VxIOHandler::ReadWord(bool convert) {
  return static_cast<uint16_t>(ReadIntegerBytes(2, convert));
}
int16_t VxIOHandler::ReadSmallInt(bool convert) {
  return static_cast<int16_t>(ReadIntegerBytes(2, convert));
}
int32_t VxIOHandler::ReadLongInt(bool convert) {
  return static_cast<int32_t>(ReadIntegerBytes(4, convert));
}
uint32_t VxIOHandler::ReadLongWord(bool convert) {
  return static_cast<uint32_t>(ReadIntegerBytes(4, convert));
}
int64_t VxIOHandler::ReadInt64(bool convert) {
  return ReadIntegerBytes(8, convert);
}

String VxIOHandler::ReadString(int byteCount, const std::shared_ptr<VxTextEncoding>& encoding) {
  if (byteCount <= 0) return String();
  VxBytes bytes;
  ReadBytes(bytes, byteCount, false);
  return BytesToText(bytes, ChooseEncoding(encoding, FDefStringEncoding));
}

String VxIOHandler::ReadChar(const std::shared_ptr<VxTextEncoding>& encoding) {
  std::shared_ptr<VxTextEncoding> textEncoding = ChooseEncoding(encoding, FDefStringEncoding);
  VxBytes bytes;
  for (;;) {
    ReadBytes(bytes, 1, true);
    String text = BytesToText(bytes, textEncoding);
    if (!text.empty() && text[0] != u'\xFFFD') return text;
  }
}

// --- writing ------------------------------------------------------------------

void VxIOHandler::Write(const String& text, const std::shared_ptr<VxTextEncoding>& encoding) {
  if (text.empty()) return;
  Write(TextToBytes(text, ChooseEncoding(encoding, FDefStringEncoding)));
}

void VxIOHandler::WriteLn(const String& text, const std::shared_ptr<VxTextEncoding>& encoding) {
  Write(text + u"\r\n", encoding);
}

void VxIOHandler::Write(const VxBytes& buffer, int length, int offset) {
  const int available = std::max(static_cast<int>(buffer.size()) - std::max(offset, 0), 0);
  if (length < 0 || length > available) length = available;
  if (length < 1) return;
  {
    std::unique_lock<std::mutex> guard(FWriteBufferLock);
    if (FWriteBuffer) {
      FWriteBuffer->Write(buffer, length, offset);
      const int threshold = FWriteBufferThreshold;
      bool flush = threshold > 0 && FWriteBuffer->Size() >= threshold;
      guard.unlock();
      while (flush) {
        WriteBufferFlush(threshold);
        std::lock_guard<std::mutex> again(FWriteBufferLock);
        flush = FWriteBuffer && FWriteBuffer->Size() >= threshold;
      }
      return;
    }
  }
  WriteDirect(buffer, length, offset);
}

void VxIOHandler::WriteDirect(const VxBytes& buffer, int length, int offset) {
  if (length < 0) length = static_cast<int>(buffer.size()) - offset;
  // Writing to a connection the peer closed raises at once.
  CheckForDisconnect(true, true);
  if (FDeferredOutput) {
    WriteDeferred(buffer, offset, length);
    return;
  }
  SendAllPendingOutput();
  int position = offset;
  int remaining = length;
  while (remaining > 0) {
    const int sent = SendRaw(buffer, position, remaining);
    if (sent == 0) FClosedGracefully = true;
    CheckForDisconnect(true, false);
    position += sent;
    remaining -= sent;
  }
}

void VxIOHandler::Write(VxStream& stream, int64_t size, bool writeByteCount) {
  if (size < 0) {
    size = stream.Size() - stream.Position();
  } else if (size == 0) {
    stream.SetPosition(0);
    size = stream.Size();
  }
  if (writeByteCount) {
    if (FLargeStream) {
      Write(size);
    } else {
      if (size >= kLargeStreamSize) {
        VxIOHandlerRequiresLargeStreamError::Toss(String(kMsgRequiresLargeStream));
      }
      Write(static_cast<int32_t>(size));
    }
  }
  // Only the plain class: a derived stream may change what Read delivers.
  if (size > 0 && typeid(stream) == typeid(VxFileStream) && !WriteBufferingActive() &&
      SendFileStream(static_cast<VxFileStream&>(stream), size)) {
    return;
  }
  if (size > 0 && AppendStreamToWriteBuffer(stream, size)) return;
  // No larger than the stream part itself: a small body needs no full-size chunk.
  const int chunkSize = static_cast<int>(std::min<int64_t>(std::max(FSendBufferSize, 1), size));
  VxBytes chunk(static_cast<size_t>(std::max(chunkSize, 0)));
  while (size > 0) {
    const int64_t wanted = std::min<int64_t>(chunkSize, size);
    const int64_t read = stream.Read(chunk.data(), wanted);
    if (read <= 0) VxNoDataToReadError::Toss(String(kMsgNoDataToRead));
    Write(chunk, static_cast<int>(read));
    size -= read;
  }
}

int64_t VxIOHandler::SendFileRaw(int, int64_t, int64_t) {
  return -1;
}

bool VxIOHandler::SendFileStream(VxFileStream& file, int64_t size) {
  // Writing to a connection the peer closed raises at once, as WriteDirect does.
  CheckForDisconnect(true, true);
  if (FDeferredOutput) return SendFileDeferred(file, size);
  SendAllPendingOutput();
  const int64_t start = file.Position();
  int64_t done = 0;
  while (done < size) {
    const int64_t sent = SendFileRaw(file.Handle(), start + done, size - done);
    if (sent < 0) return false;  // only the first call can answer this
    if (sent == 0) {
      file.SetPosition(start + done);
      VxNoDataToReadError::Toss(String(kMsgNoDataToRead));  // the file shrank
    }
    done += sent;
  }
  NoteOutputProgress();
  // The stream ends where reading it would have left it.
  file.SetPosition(start + size);
  return true;
}

// --- deferred output ----------------------------------------------------------

// Deferred output's sends through the handler's transport. A send the peer
// answers by closing raises as a write does; every send that took bytes
// counts as progress.
class VxIOHandler::PendingTransport final : public net::PendingOutput::Transport {
 public:
  explicit PendingTransport(VxIOHandler& handler) : FHandler(handler) {}

  int SendBytes(const VxBytes& buffer, int offset, int length) override {
    const int sent = FHandler.TrySendRaw(buffer, offset, length);
    if (sent == kSendWouldBlock) return static_cast<int>(net::PendingOutput::kWouldBlock);
    Took(sent);
    return sent;
  }
  int64_t SendFile(int fileHandle, int64_t offset, int64_t count) override {
    const int64_t sent = FHandler.TrySendFileRaw(fileHandle, offset, count);
    if (sent == kSendWouldBlock) return net::PendingOutput::kWouldBlock;
    if (sent < 0) return net::PendingOutput::kNoFilePath;
    if (sent > 0) Took(sent);
    return sent;
  }

 private:
  void Took(int64_t sent) {
    if (sent == 0) FHandler.FClosedGracefully = true;
    FHandler.CheckForDisconnect(true, false);
    FHandler.NoteOutputProgress();
  }

  VxIOHandler& FHandler;
};

int VxIOHandler::TrySendRaw(const VxBytes& buffer, int offset, int length) {
  return SendRaw(buffer, offset, length);
}

int64_t VxIOHandler::TrySendFileRaw(int fileHandle, int64_t offset, int64_t count) {
  return SendFileRaw(fileHandle, offset, count);
}

VxIOHandler::TransportReady VxIOHandler::WaitForTransport(int msec, bool output, bool input) {
  if (output) return {true, input && Readable(0)};
  return {false, input && Readable(msec)};
}

bool VxIOHandler::HasPendingOutput() const {
  return FPending != nullptr && !FPending->Empty();
}

void VxIOHandler::NoteOutputProgress() {
  FOutputProgressTick.store(core::TickCount64(), std::memory_order_relaxed);
}

net::PendingOutput& VxIOHandler::Pending() {
  if (!FPending) {
    FPending = std::make_unique<net::PendingOutput>();
    NoteOutputProgress();  // the wait for the transport starts now
  }
  return *FPending;
}

bool VxIOHandler::SendPendingOutput() {
  if (!HasPendingOutput()) return true;
  bool allSent = false;
  try {
    // A connection closed meanwhile, by the peer or here, raises at once.
    CheckForDisconnect(true, true);
    PendingTransport transport(*this);
    int64_t sent = 0;
    allSent = FPending->Send(transport, sent);
  } catch (...) {
    // The bytes that follow the failure point can never go in order.
    FPending.reset();
    FPushAfterPending = false;
    Close();
    throw;
  }
  if (!allSent) return false;
  FPending.reset();
  if (std::exchange(FPushAfterPending, false)) PushOutput();
  return true;
}

void VxIOHandler::SendAllPendingOutput() {
  while (!SendPendingOutput()) WaitForTransport(VxTimeoutInfinite, true, false);
}

bool VxIOHandler::PushAfterPendingOutput() {
  if (!HasPendingOutput()) return false;
  FPushAfterPending = true;
  return true;
}

void VxIOHandler::KeepBytes(const uint8_t* data, int64_t length) {
  try {
    Pending().AppendBytes(data, length);
  } catch (...) {
    FPending.reset();
    Close();
    throw;
  }
}

void VxIOHandler::KeepFile(int fileHandle, int64_t offset, int64_t count) {
  try {
    Pending().AppendFile(fileHandle, offset, count);
  } catch (...) {
    FPending.reset();
    Close();
    throw;
  }
}

void VxIOHandler::WriteDeferred(const VxBytes& buffer, int offset, int length) {
  // Before bytes go to the temporary file, a client that reads gets the
  // chance to make room for them.
  if (HasPendingOutput() && (!FPending->WouldSpill(length) || !SendPendingOutput())) {
    KeepBytes(buffer.data() + offset, length);
    return;
  }
  while (length > 0) {
    const int sent = TrySendRaw(buffer, offset, length);
    if (sent == kSendWouldBlock) {
      KeepBytes(buffer.data() + offset, length);
      return;
    }
    if (sent == 0) FClosedGracefully = true;
    CheckForDisconnect(true, false);
    NoteOutputProgress();
    offset += sent;
    length -= sent;
  }
}

bool VxIOHandler::SendFileDeferred(VxFileStream& file, int64_t size) {
  const int64_t start = file.Position();
  int64_t done = 0;
  if (!HasPendingOutput()) {
    while (done < size) {
      const int64_t sent = TrySendFileRaw(file.Handle(), start + done, size - done);
      if (sent == kSendWouldBlock) break;
      if (sent < 0) {
        // No file path: the stream goes through memory (only the first call can answer this).
        if (done == 0) return false;
        break;
      }
      if (sent == 0) {
        file.SetPosition(start + done);
        VxNoDataToReadError::Toss(String(kMsgNoDataToRead));  // the file shrank
      }
      NoteOutputProgress();
      done += sent;
    }
  }
  if (done < size) KeepFile(file.Handle(), start + done, size - done);
  file.SetPosition(start + size);
  return true;
}

bool VxIOHandler::WaitForInput(int msec) {
  if (!HasPendingOutput()) return Readable(msec);
  const uint64_t start = core::TickCount64();
  int wait = msec;
  for (;;) {
    const TransportReady ready = WaitForTransport(wait, true, true);
    if (ready.input) return true;
    if (ready.output) {
      try {
        if (SendPendingOutput()) break;
      } catch (const std::exception&) {
        // The failure closed the handler: the receive that follows reports
        // the end as its caller asked (a connection check never raises).
        return true;
      }
    }
    if (!ready.output && !ready.input) return false;  // timed out
    if (msec >= 0) {
      const uint64_t elapsed = core::TickCount64() - start;
      if (elapsed >= static_cast<uint64_t>(msec)) return false;
      wait = msec - static_cast<int>(elapsed);
    }
  }
  if (msec < 0) return Readable(msec);
  const uint64_t elapsed = core::TickCount64() - start;
  return Readable(elapsed >= static_cast<uint64_t>(msec) ? 0 : msec - static_cast<int>(elapsed));
}

void VxIOHandler::Write(const VxStringList& lines, bool writeLinesCount,
                        const std::shared_ptr<VxTextEncoding>& encoding) {
  const bool openedHere = !WriteBufferingActive();
  if (openedHere) WriteBufferOpen();
  try {
    if (writeLinesCount) Write(static_cast<int32_t>(lines.Count()));
    for (int i = 0; i < lines.Count(); ++i) WriteLn(lines[i], encoding);
    if (openedHere) WriteBufferClose();
  } catch (...) {
    if (openedHere) WriteBufferCancel();
    throw;
  }
}

void VxIOHandler::WriteIntegerBytes(uint64_t value, int size, bool convert) {
  VxBytes bytes(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) {
    const int index = convert ? size - 1 - i : i;
    bytes[static_cast<size_t>(index)] = static_cast<uint8_t>(value >> (8 * i));
  }
  Write(bytes);
}

void VxIOHandler::Write(int16_t value, bool convert) {
  WriteIntegerBytes(static_cast<uint16_t>(value), 2, convert);
}
void VxIOHandler::Write(int32_t value, bool convert) {
  WriteIntegerBytes(static_cast<uint32_t>(value), 4, convert);
}
void VxIOHandler::Write(int64_t value, bool convert) {
  WriteIntegerBytes(static_cast<uint64_t>(value), 8, convert);
}

// --- write buffering -----------------------------------------------------------

bool VxIOHandler::AppendStreamToWriteBuffer(VxStream& stream, int64_t size) {
  std::lock_guard<std::mutex> guard(FWriteBufferLock);
  // Only a buffer flushed as a whole at its close: read straight into it.
  // A plain file only: reading it cannot wait on anyone, so the lock may be held.
  if (typeid(stream) != typeid(VxFileStream) || !FWriteBuffer || FWriteBufferThreshold > 0 ||
      size > kStreamIntoWriteBufferLimit) {
    return false;
  }
  while (size > 0) {
    const int64_t read = FWriteBuffer->AppendFromStream(stream, static_cast<int>(size));
    if (read <= 0) VxNoDataToReadError::Toss(String(kMsgNoDataToRead));
    size -= read;
  }
  return true;
}

bool VxIOHandler::WriteBufferingActive() const {
  std::lock_guard<std::mutex> guard(FWriteBufferLock);
  return FWriteBuffer != nullptr;
}

void VxIOHandler::WriteBufferOpen(int threshold, int expectedBytes) {
  std::lock_guard<std::mutex> guard(FWriteBufferLock);
  if (FWriteBuffer) {
    FWriteBuffer->Clear();
  } else if (FSpareWriteBuffer) {
    FWriteBuffer = std::move(FSpareWriteBuffer);
  } else {
    FWriteBuffer = std::make_unique<VxBuffer>();
  }
  if (expectedBytes > 0) FWriteBuffer->SetCapacity(expectedBytes);
  FWriteBufferThreshold = threshold;
}

void VxIOHandler::WriteBufferClose() {
  struct Free {
    VxIOHandler* handler;
    ~Free() {
      std::lock_guard<std::mutex> guard(handler->FWriteBufferLock);
      if (handler->FWriteBuffer) {
        // Its storage goes; the object stays for the next buffering.
        handler->FWriteBuffer->Clear();
        handler->FSpareWriteBuffer = std::move(handler->FWriteBuffer);
      }
    }
  } freeBuffer{this};
  WriteBufferFlush(-1);
}

void VxIOHandler::WriteBufferCancel() {
  WriteBufferClear();
  WriteBufferClose();
}

void VxIOHandler::WriteBufferClear() {
  std::lock_guard<std::mutex> guard(FWriteBufferLock);
  if (FWriteBuffer) FWriteBuffer->Clear();
}

void VxIOHandler::WriteBufferFlush(int byteCount) {
  VxBytes bytes;
  {
    std::lock_guard<std::mutex> guard(FWriteBufferLock);
    if (!FWriteBuffer || FWriteBuffer->Size() == 0) return;
    const int size = FWriteBuffer->Size();
    if (byteCount < 0 || byteCount > size) byteCount = size;
    if (byteCount == size) {
      FWriteBuffer->ExtractAllInto(bytes);  // the storage itself, no copy
    } else {
      FWriteBuffer->ExtractToBytes(bytes, byteCount, false);
    }
  }
  // Sent without the lock: a Close from another thread must not wait for a
  // send to a peer that does not read.
  WriteDirect(bytes, static_cast<int>(bytes.size()), 0);
}

// --- files --------------------------------------------------------------------

int64_t VxIOHandler::WriteFile(const String& fileName, bool) {
  std::error_code error;
  const std::filesystem::path path(core::ToUtf8(fileName));
  if (!std::filesystem::exists(path, error) || std::filesystem::is_directory(path, error)) {
    VxFileNotFoundError::Toss(u"Fichier \"" + fileName + u"\" introuvable");
  }
  VxFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  const int64_t size = file.Size();
  Write(file, 0, false);
  return size;
}

// --- state ---------------------------------------------------------------------

void VxIOHandler::Open() {
  FOpened = false;
  FClosedGracefully = false;
  FPending.reset();
  FPushAfterPending = false;
  NoteOutputProgress();
  WriteBufferClear();
  FInputBuffer->Clear();
  FOpened = true;
}

void VxIOHandler::Close() {
  CloseHandlerState();
}

void VxIOHandler::CloseHandlerState() {
  FOpened = false;
  WriteBufferClear();
}
