// A growable first-in first-out byte store: bytes are appended at the tail
// and consumed from the head. Consuming moves a head index; the storage is
// compacted only after more than GrowthFactor bytes were consumed, and given
// back only when more than GrowthFactor bytes of it are free.
//
// Not thread-safe: a buffer belongs to one I/O handler and is used by one
// connection thread at a time. Every failure raises and leaves the buffer
// unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "core/Bytes.h"
#include "core/Exception.h"
#include "core/Stream.h"
#include "core/Text.h"

class VxTextEncoding;

// Appending would take the buffer past 2^31 - 1 bytes.
VELANOX_DECLARE_EXCEPTION(VxTooMuchDataInBufferError, VxError);
// An extraction asked for more bytes than the buffer holds.
VELANOX_DECLARE_EXCEPTION(VxNotEnoughDataInBufferError, VxError);

class VxBuffer {
 public:
  // Spare room added when growing, and the wasted space tolerated before
  // compacting or shrinking, in bytes.
  static constexpr int kDefaultGrowthFactor = 2048;
  // Largest number of unconsumed bytes, in bytes.
  static constexpr int kMaxSize = 0x7FFFFFFF;

  // Counts as a user of the process-wide network stack while it lives.
  VxBuffer();
  ~VxBuffer();
  VxBuffer(const VxBuffer&) = delete;
  VxBuffer& operator=(const VxBuffer&) = delete;

  // Appends `length` bytes of `bytes` from `offset` (-1: all that follow).
  // Raises VxTooMuchDataInBufferError ("Trop de données dans le tampon.").
  void Write(const VxBytes& bytes, int length = -1, int offset = 0);
  // Appends `length` bytes from raw memory (the receive path).
  void Write(const uint8_t* data, int length);

  // Removes `count` bytes (-1: all) from the head into `destination`: at its
  // end with `append`, else at its start (the destination is made at least
  // `count` long). Raises VxNotEnoughDataInBufferError
  // ("Pas assez de données dans le tampon. (%d/%d)").
  void ExtractToBytes(VxBytes& destination, int count = -1, bool append = true);
  // Removes `count` bytes (-1: all) and decodes them with `encoding`, else
  // ByteEncoding(), else EncodingOfKind(tekDefault).
  String ExtractToString(int count = -1, const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
  // The same into `destination`, replacing its text and reusing its memory.
  void ExtractToString(int count, const std::shared_ptr<VxTextEncoding>& encoding,
                       String& destination);
  // Removes `count` bytes (-1: all) and writes them to `stream`.
  void ExtractToStream(VxStream& stream, int count = -1);
  // Hands every unconsumed byte over to `destination` (its whole length)
  // without copying them: the storage itself moves, the buffer is left
  // empty without storage.
  void ExtractAllInto(VxBytes& destination);
  // Appends up to `count` bytes read from `stream` straight into the
  // storage; the bytes read (0 at its end, as the stream's Read says).
  // Raises VxTooMuchDataInBufferError as Write does.
  int64_t AppendFromStream(VxStream& stream, int count);
  // Drops `count` bytes from the head (all when count >= Size()).
  void Remove(int count);

  // Position from the head of the first `sequence` at or after
  // `startPosition`, or -1. Raises VxError for an empty sequence
  // ("Le terminateur du tampon doit être spécifié.") or a start outside
  // 0..Size()-1 ("La position de début du tampon est incorrecte.").
  int IndexOf(const VxBytes& sequence, int startPosition = 0) const;
  // The byte at `position` from the head, without consuming it.
  uint8_t PeekByte(int position) const;

  // Releases the storage.
  void Clear();
  // Moves the unconsumed bytes to the front; with `canShrink`, also gives
  // back storage beyond Size() + GrowthFactor().
  void CompactHead(bool canShrink = true);

  int Size() const { return FSize; }
  int HeadIndex() const { return FHeadIndex; }
  int Capacity() const { return static_cast<int>(FBytes.size()); }
  // Raises VxError ("Capacity cannot be smaller than Size") below Size().
  void SetCapacity(int capacity);
  int GrowthFactor() const { return FGrowthFactor; }
  void SetGrowthFactor(int growthFactor) { FGrowthFactor = growthFactor; }
  const std::shared_ptr<VxTextEncoding>& ByteEncoding() const { return FByteEncoding; }
  void SetByteEncoding(std::shared_ptr<VxTextEncoding> encoding);

 private:
  void CheckRoomFor(int length) const;
  void CheckAvailable(int count) const;
  void Append(const uint8_t* data, int length);

  VxBytes FBytes;  // storage; its length is the capacity
  int FHeadIndex = 0;
  int FSize = 0;
  int FGrowthFactor = kDefaultGrowthFactor;
  std::shared_ptr<VxTextEncoding> FByteEncoding;
};
