// Byte streams: the base with Position, Size, Read, Write, Seek and SetSize,
// a memory stream and a file stream.
//
// A stream belongs to one owner at a time and is not safe for concurrent use.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "core/Text.h"

enum class VxSeekOrigin { soBeginning, soCurrent, soEnd };

class VxStream {
 public:
  virtual ~VxStream() = default;
  VxStream() = default;
  VxStream(const VxStream&) = delete;
  VxStream& operator=(const VxStream&) = delete;

  // Reads up to `count` bytes at the position; returns the bytes read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes at the position, growing the stream; returns the bytes written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(int64_t offset, VxSeekOrigin origin) = 0;
  virtual void SetSize(int64_t size) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, VxSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, VxSeekOrigin::soBeginning); }

  // Read or write exactly `count` bytes; raise EStreamError when the stream
  // cannot ("Erreur de lecture de flux" / "Erreur d'écriture de flux").
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
};

// A stream over a growable block of memory.
class VxMemoryStream : public VxStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, VxSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }

  void Clear();
  const uint8_t* Memory() const { return FData.data(); }
  uint8_t* Memory() { return FData.data(); }
  const std::vector<uint8_t>& Bytes() const { return FData; }

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// File opening modes.
enum VxFileMode : unsigned {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyWrite = 0x0020,  // others may still read (shared-read opening)
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,  // create or truncate, read-write
};

// A stream over a file; the descriptor is close-on-exec. Raises EFOpenError
// ("Impossible d'ouvrir le fichier \"%s\". %s" / "Impossible de créer le
// fichier \"%s\". %s") when the file cannot be opened.
class VxFileStream : public VxStream {
 public:
  VxFileStream(const String& fileName, unsigned mode);
  // Takes over `handle`, a file open for reading at its start, whose status
  // an fstat of it read as `status`; `fileName` names it.
  VxFileStream(int handle, String fileName, const struct stat& status);
  ~VxFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, VxSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override;

  const String& FileName() const { return FFileName; }
  // The descriptor, for transfers the system can do itself (sendfile). They
  // must leave its file offset alone (pass their own), or the position this
  // stream keeps would no longer match it.
  int Handle() const { return FHandle; }
  // The file's status as the opening read it (kind, size, times, inode):
  // false when the system could not tell.
  bool StatusAtOpen(struct stat& status) const;

 private:
  String FFileName;
  int FHandle = -1;
  struct stat FStatusAtOpen {};
  bool FHasStatusAtOpen = false;
  // The descriptor's file offset, kept here so that asking for the position,
  // or moving to where the stream already is, needs no system call.
  int64_t FPosition = 0;
};
