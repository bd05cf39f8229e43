/*
 * Keeps the unconsumed bytes as one block of FSize bytes starting at FHeadIndex inside FBytes.
 * Appending first moves that block to the front, so all free room lies behind it; extracting reads
 * from the head and ends in Remove, which advances the head or frees everything. Counts are
 * checked before bytes are moved.
 */
#include "net/Buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/TextEncoding.h"
#include "net/Stack.h"

VxBuffer::VxBuffer() {
  VxStack::IncUsage();
}

VxBuffer::~VxBuffer() {
  VxStack::DecUsage();
}

void VxBuffer::CheckRoomFor(int length) const {
  // Written as a subtraction because FSize + length could overflow an int.
  if (kMaxSize - length < FSize) {
    VxTooMuchDataInBufferError::Toss(u"Trop de données dans le tampon.");
  }
}

void VxBuffer::CheckAvailable(int count) const {
  if (count > FSize) {
    VxNotEnoughDataInBufferError::Toss(u"Pas assez de données dans le tampon. (" +
                                       core::IntToStr(count) + u"/" + core::IntToStr(FSize) + u")");
  }
}

void VxBuffer::Write(const VxBytes& bytes, int length, int offset) {
  const auto arrayLength = static_cast<int64_t>(bytes.size());
  if (offset < 0 || offset >= arrayLength) return;
  // -1 takes all that follow the offset; a longer length is cut to what the
  // array holds rather than read past it.
  const int64_t available = arrayLength - offset;
  const int64_t count = length < 0 ? available : std::min<int64_t>(length, available);
  if (count <= 0) return;
  // Must come before the cast below, which would otherwise cut a larger count.
  if (count > kMaxSize) VxTooMuchDataInBufferError::Toss(u"Trop de données dans le tampon.");
  Append(bytes.data() + offset, static_cast<int>(count));
}

void VxBuffer::Write(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return;
  Append(data, length);
}

// Expects a positive length and data outside FBytes, since compacting moves the storage and
// growing may free it.
void VxBuffer::Append(const uint8_t* data, int length) {
  CheckRoomFor(length);
  if (FSize == 0) {
    FHeadIndex = 0;
    FSize = length;
    if (Capacity() >= length) {
      // Room made ahead of time (SetCapacity) is used as it is.
      std::memcpy(FBytes.data(), data, static_cast<size_t>(length));
      return;
    }
    // An empty buffer takes the block as its whole storage, without spare room.
    FBytes.assign(data, data + length);
    return;
  }
  CompactHead(false);
  if (Capacity() - FSize < length) {
    // Summed in 64 bits and capped. Example: 100 bytes held, 50 added and a factor of 2048 give a
    // capacity of 2198. The cap still leaves enough room, as CheckRoomFor has passed.
    const int64_t grown = int64_t{FSize} + length + FGrowthFactor;
    FBytes.resize(static_cast<size_t>(std::min<int64_t>(grown, kMaxSize)));
  }
  std::memcpy(FBytes.data() + FSize, data, static_cast<size_t>(length));
  FSize += length;
}

void VxBuffer::ExtractToBytes(VxBytes& destination, int count, bool append) {
  if (count == -1) count = FSize;
  if (count <= 0) return;
  CheckAvailable(count);
  const uint8_t* source = FBytes.data() + FHeadIndex;
  if (append) {
    destination.insert(destination.end(), source, source + count);
  } else {
    // A longer destination keeps its length and the bytes after `count`.
    if (destination.size() < static_cast<size_t>(count))
      destination.resize(static_cast<size_t>(count));
    std::memcpy(destination.data(), source, static_cast<size_t>(count));
  }
  // Comes last, since it may free or move the storage `source` points into.
  Remove(count);
}

String VxBuffer::ExtractToString(int count, const std::shared_ptr<VxTextEncoding>& encoding) {
  String text;
  ExtractToString(count, encoding, text);
  return text;
}

void VxBuffer::ExtractToString(int count, const std::shared_ptr<VxTextEncoding>& encoding,
                               String& destination) {
  if (count == -1) count = FSize;
  // Cleared before the checks, so the destination is empty even when CheckAvailable raises.
  destination.clear();
  if (count < 1) return;
  CheckAvailable(count);
  // Decoded where the bytes lie, into the destination's own memory.
  const std::shared_ptr<VxTextEncoding> chosen =
      FirstEncodingOf(encoding, FByteEncoding, tekDefault);
  const uint8_t* source = FBytes.data() + FHeadIndex;
  const int charCount = chosen->GetCharCount(source, count);
  if (charCount > 0) {
    destination.resize(static_cast<size_t>(charCount));
    const int written = chosen->GetChars(source, count, destination.data(), charCount);
    // The decoder may write fewer characters than were counted; the surplus is cut off.
    destination.resize(static_cast<size_t>(std::max(written, 0)));
  }
  Remove(count);
}

void VxBuffer::ExtractToStream(VxStream& stream, int count) {
  if (count == -1) count = FSize;
  if (count <= 0) return;
  CheckAvailable(count);
  // Brings the head to index 0, so the write can start at FBytes.data().
  CompactHead(true);
  stream.WriteBuffer(FBytes.data(), count);
  // Follows the write, so a stream that raises leaves the bytes in the buffer.
  Remove(count);
}

void VxBuffer::ExtractAllInto(VxBytes& destination) {
  CompactHead(false);
  // Cuts off the spare room, so the length of the destination is exactly the number of bytes held.
  FBytes.resize(static_cast<size_t>(FSize));
  destination.swap(FBytes);
  // After the swap FBytes holds the destination's former content, which is released here.
  VxBytes().swap(FBytes);
  FHeadIndex = 0;
  FSize = 0;
}

int64_t VxBuffer::AppendFromStream(VxStream& stream, int count) {
  if (count <= 0) return 0;
  CheckRoomFor(count);
  CompactHead(false);
  if (Capacity() - FSize < count) FBytes.resize(static_cast<size_t>(FSize) + count);
  const int64_t read = stream.Read(FBytes.data() + FSize, count);
  // Only bytes really read count; after a short read the rest is plain spare room.
  if (read > 0) FSize += static_cast<int>(read);
  return read;
}

void VxBuffer::Remove(int count) {
  if (count <= 0) return;
  if (count >= FSize) {
    Clear();
  } else {
    FHeadIndex += count;
    FSize -= count;
    // Moving the block on every small extraction would be costly, so with a factor of 2048 it is
    // moved only once the head passes that index.
    if (FHeadIndex > FGrowthFactor) CompactHead(true);
  }
}

int VxBuffer::IndexOf(const VxBytes& sequence, int startPosition) const {
  if (FSize == 0) return -1;
  if (sequence.empty()) {
    VxError::Toss(u"Le terminateur du tampon doit être spécifié.");
  }
  if (startPosition < 0 || startPosition >= FSize) {
    VxError::Toss(u"La position de début du tampon est incorrecte.");
  }
  const auto sequenceLength = static_cast<int64_t>(sequence.size());
  if (startPosition + sequenceLength > FSize) return -1;
  const uint8_t* head = FBytes.data() + FHeadIndex;
  // The last place where the whole sequence still fits: with 10 bytes held and a sequence of 3 it
  // is head + 7.
  const uint8_t* const lastStart = head + (FSize - sequenceLength);
  // memchr finds each place the first byte is; only there is the rest compared.
  for (const uint8_t* at = head + startPosition; at <= lastStart; ++at) {
    // The length given ends the search at lastStart, so the comparison below cannot read beyond
    // the held bytes.
    at = static_cast<const uint8_t*>(
        std::memchr(at, sequence[0], static_cast<size_t>(lastStart - at) + 1));
    if (at == nullptr) return -1;
    if (std::memcmp(at + 1, sequence.data() + 1, sequence.size() - 1) == 0) {
      return static_cast<int>(at - head);
    }
  }
  return -1;
}

uint8_t VxBuffer::PeekByte(int position) const {
  if (FSize == 0) VxError::Toss(u"No bytes in buffer.");
  if (position < 0 || position >= FSize) VxError::Toss(u"Index out of bounds.");
  return FBytes[static_cast<size_t>(FHeadIndex) + static_cast<size_t>(position)];
}

void VxBuffer::Clear() {
  // Swapping with a temporary frees the memory, which clear() would keep.
  VxBytes().swap(FBytes);
  FHeadIndex = 0;
  FSize = 0;
}

void VxBuffer::CompactHead(bool canShrink) {
  if (FHeadIndex > 0) {
    // memmove, because the old and new places may overlap.
    std::memmove(FBytes.data(), FBytes.data() + FHeadIndex, static_cast<size_t>(FSize));
    FHeadIndex = 0;
  }
  // Example: 100 bytes in a capacity of 5000 leave 4900 free, more than 2048, so the capacity
  // drops to 2148.
  if (canShrink && Capacity() - FSize > FGrowthFactor) {
    FBytes.resize(static_cast<size_t>(FSize) + static_cast<size_t>(FGrowthFactor));
    FBytes.shrink_to_fit();
  }
}

void VxBuffer::SetCapacity(int capacity) {
  if (capacity < FSize) VxError::Toss(u"Capacity cannot be smaller than Size");
  // Resizing cuts at the tail, so the held bytes must first be at the front.
  CompactHead(false);
  FBytes.resize(static_cast<size_t>(capacity));
}

void VxBuffer::SetByteEncoding(std::shared_ptr<VxTextEncoding> encoding) {
  FByteEncoding = std::move(encoding);
}
