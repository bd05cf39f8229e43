/*
 * Keeps a byte queue in one array: bytes are appended at the end and taken from the front by
 * moving a head index, so small removals need not shift the rest. The live bytes are the FSize
 * ones starting at FHeadIndex. Both Write forms go through Append, and the extracting methods
 * finish in Remove, which tells OnBytesRemoved. CompactHead moves the live bytes back to index 0
 * wherever code needs them to start there.
 */
#include "net/IdBuffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "net/IdStack.h"
#include "net/IdTextEncoding.h"

TIdBuffer::TIdBuffer() : TIdBuffer(nullptr) {}

// The default constructor delegates here, so each construction counts one stack usage, which the
// destructor gives back.
TIdBuffer::TIdBuffer(TIdBufferBytesRemoved onBytesRemoved)
    : OnBytesRemoved(std::move(onBytesRemoved)) {
  TIdStack::IncUsage();
}

TIdBuffer::~TIdBuffer() { TIdStack::DecUsage(); }

void TIdBuffer::CheckRoomFor(int length) const {
  // Subtracting from the maximum avoids the overflow that FSize + length could cause.
  if (kMaxSize - length < FSize) {
    EIdTooMuchDataInBuffer::Toss(u"Trop de données dans le tampon.");
  }
}

void TIdBuffer::CheckAvailable(int count) const {
  if (count > FSize) {
    EIdNotEnoughDataInBuffer::Toss(u"Pas assez de données dans le tampon. (" +
                                   core::IntToStr(count) + u"/" + core::IntToStr(FSize) + u")");
  }
}

void TIdBuffer::Write(const TIdBytes& bytes, int length, int offset) {
  const auto arrayLength = static_cast<int64_t>(bytes.size());
  if (offset < 0 || offset >= arrayLength) return;
  // -1 takes all that follow the offset; a longer length is cut to what the
  // array holds rather than read past it.
  const int64_t available = arrayLength - offset;
  const int64_t count = length < 0 ? available : std::min<int64_t>(length, available);
  if (count <= 0) return;
  // Checked while the count is still 64-bit, before the cast to int could cut it.
  if (count > kMaxSize) EIdTooMuchDataInBuffer::Toss(u"Trop de données dans le tampon.");
  Append(bytes.data() + offset, static_cast<int>(count));
}

void TIdBuffer::Write(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return;
  Append(data, length);
}

void TIdBuffer::Append(const uint8_t* data, int length) {
  CheckRoomFor(length);
  if (FSize == 0) {
    // An empty buffer takes the block as its whole storage, without spare room.
    FBytes.assign(data, data + length);
    FHeadIndex = 0;
    FSize = length;
    return;
  }
  // The room test and the copy below both take FSize as the end of the data, which holds only with
  // the head at 0.
  CompactHead(false);
  if (Capacity() - FSize < length) {
    // Summed in 64 bits, then capped at kMaxSize; the cap still leaves enough room because
    // CheckRoomFor has passed.
    const int64_t grown = int64_t{FSize} + length + FGrowthFactor;
    FBytes.resize(static_cast<size_t>(std::min<int64_t>(grown, kMaxSize)));
  }
  std::memcpy(FBytes.data() + FSize, data, static_cast<size_t>(length));
  FSize += length;
}

void TIdBuffer::ExtractToBytes(TIdBytes& destination, int count, bool append) {
  if (count == -1) count = FSize;
  if (count <= 0) return;
  CheckAvailable(count);
  const uint8_t* source = FBytes.data() + FHeadIndex;
  if (append) {
    destination.insert(destination.end(), source, source + count);
  } else {
    // Without append, bytes land at the start and a longer destination keeps its tail: 4 bytes
    // into an array of 10 leave indexes 4 to 9 as they were.
    if (destination.size() < static_cast<size_t>(count)) destination.resize(static_cast<size_t>(count));
    std::memcpy(destination.data(), source, static_cast<size_t>(count));
  }
  Remove(count);
}

String TIdBuffer::ExtractToString(int count, const std::shared_ptr<IIdTextEncoding>& encoding) {
  if (count == -1) count = FSize;
  if (count < 1) return {};
  TIdBytes bytes;
  ExtractToBytes(bytes, count, true);
  return BytesToText(bytes, FirstEncodingOf(encoding, FByteEncoding, tekDefault));
}

void TIdBuffer::ExtractToStream(TStream& stream, int count) {
  if (count == -1) count = FSize;
  if (count <= 0) return;
  CheckAvailable(count);
  CompactHead(true);
  stream.WriteBuffer(FBytes.data(), count);
  // Removed only after the write, so an exception from the stream leaves the bytes in the buffer.
  Remove(count);
}

void TIdBuffer::Remove(int count) {
  if (count <= 0) return;
  if (count >= FSize) {
    Clear();
  } else {
    FHeadIndex += count;
    FSize -= count;
    if (FHeadIndex > FGrowthFactor) CompactHead(true);
  }
  // Called last, so the handler sees the updated size; it receives the requested count, even one
  // above what was held.
  if (OnBytesRemoved) OnBytesRemoved(*this, count);
}

int TIdBuffer::IndexOf(const TIdBytes& sequence, int startPosition) const {
  if (FSize == 0) return -1;
  if (sequence.empty()) {
    EIdException::Toss(u"Le terminateur du tampon doit être spécifié.");
  }
  if (startPosition < 0 || startPosition >= FSize) {
    EIdException::Toss(u"La position de début du tampon est incorrecte.");
  }
  const auto sequenceLength = static_cast<int64_t>(sequence.size());
  if (startPosition + sequenceLength > FSize) return -1;
  const uint8_t* head = FBytes.data() + FHeadIndex;
  // Positions count from the head, not the array's start. With 10 bytes and a sequence of 3, the
  // last start tried is 7.
  const int lastStart = FSize - static_cast<int>(sequenceLength);
  for (int position = startPosition; position <= lastStart; ++position) {
    if (std::memcmp(head + position, sequence.data(), sequence.size()) == 0) return position;
  }
  return -1;
}

uint8_t TIdBuffer::PeekByte(int position) const {
  if (FSize == 0) EIdException::Toss(u"No bytes in buffer.");
  if (position < 0 || position >= FSize) EIdException::Toss(u"Index out of bounds.");
  return FBytes[static_cast<size_t>(FHeadIndex + position)];
}

void TIdBuffer::Clear() {
  // Swapping with an empty array releases the storage, which clear() would keep.
  TIdBytes().swap(FBytes);
  FHeadIndex = 0;
  FSize = 0;
}

void TIdBuffer::CompactHead(bool canShrink) {
  if (FHeadIndex > 0) {
    // The two ranges may overlap, hence memmove.
    std::memmove(FBytes.data(), FBytes.data() + FHeadIndex, static_cast<size_t>(FSize));
    FHeadIndex = 0;
  }
  if (canShrink && Capacity() - FSize > FGrowthFactor) {
    FBytes.resize(static_cast<size_t>(FSize + FGrowthFactor));
    FBytes.shrink_to_fit();
  }
}

void TIdBuffer::SetCapacity(int capacity) {
  if (capacity < FSize) EIdException::Toss(u"Capacity cannot be smaller than Size");
  CompactHead(false);
  FBytes.resize(static_cast<size_t>(capacity));
}

void TIdBuffer::SetByteEncoding(std::shared_ptr<IIdTextEncoding> encoding) {
  FByteEncoding = std::move(encoding);
}
