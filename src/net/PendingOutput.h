// Output a connection wrote that its transport could not take yet, kept in
// order until it can: bytes in memory up to a bound, past it in an unnamed
// temporary file, and parts of files as (descriptor, offset, count) so a
// large file waiting costs a descriptor, not its size in memory.
//
// Used by one thread at a time (the one that uses the connection's I/O
// handler).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "core/Bytes.h"

namespace net {

class PendingOutput {
 public:
  // Written bytes kept in memory per connection; past it they go to the
  // temporary file.
  static constexpr int64_t kMemoryBound = int64_t{256} * 1024;  // bytes
  // Small writes are gathered into memory parts of up to this size.
  static constexpr size_t kGatherSize = size_t{16} * 1024;  // bytes
  // A file part read through memory (a transport without a file path) is
  // read in pieces of this size.
  static constexpr int kReadPieceSize = 32 * 1024;  // bytes
  // What a transport's send returns when it has no room now.
  static constexpr int64_t kWouldBlock = -2;
  // What a transport's file send returns when it has no file path.
  static constexpr int64_t kNoFilePath = -1;

  // How the parts reach the transport; each call sends what it can without waiting.
  class Transport {
   public:
    virtual ~Transport() = default;
    // Sends from `buffer`; the count sent (above 0), or kWouldBlock. Raises
    // when the peer is gone.
    virtual int SendBytes(const VxBytes& buffer, int offset, int length) = 0;
    // Sends up to `count` bytes of the file from `offset`; the count sent,
    // 0 when the file ended early, kWouldBlock, or kNoFilePath.
    virtual int64_t SendFile(int fileHandle, int64_t offset, int64_t count) = 0;
  };

  PendingOutput() = default;
  // Closes the descriptors it holds (the temporary file goes with it).
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  bool Empty() const { return FParts.empty(); }
  // Bytes still to send.
  int64_t Size() const { return FSize; }
  // Bytes held in memory.
  int64_t MemoryBytes() const { return FMemoryBytes; }
  // Whether `length` more bytes would go to the temporary file.
  bool WouldSpill(int64_t length) const { return FMemoryBytes + length > kMemoryBound; }

  // Appends bytes: to memory within the bound, else to the temporary file.
  // Raises VxTemporaryFolderFullError when the folder has no room, EFOpenError
  // when the file cannot be made, EStreamError when it cannot be written;
  // nothing of `data` is kept then.
  void AppendBytes(const uint8_t* data, int64_t length);
  // Appends `count` bytes of the open file `fileHandle` from `offset`; the
  // descriptor is duplicated, so the caller may close its own. Raises
  // EFOpenError when the system refuses a descriptor.
  void AppendFile(int fileHandle, int64_t offset, int64_t count);

  // Sends from the front until everything went (true) or the transport has
  // no room (false); `sent` grows by the bytes sent. Raises what the
  // transport raises, and VxNoDataToReadError when a file ended before its
  // part was sent (the part stays where it ended).
  bool Send(Transport& transport, int64_t& sent);

 private:
  struct Part {
    VxBytes bytes;          // a memory part's bytes; empty for a file part
    int file = -1;          // a file part's descriptor; -1 for a memory part
    bool ownsFile = false;  // closed with the part (not the temporary file)
    int64_t next = 0;       // the next byte to send: index in bytes, or file offset
    int64_t end = 0;        // past the last byte: bytes.size(), or file offset
  };

  void AppendToMemory(const uint8_t* data, int64_t length);
  void AppendToSpill(const uint8_t* data, int64_t length);
  // Sends some of a file part through memory (a transport without a file
  // path): the count sent, or kWouldBlock.
  static int64_t SendFileThroughMemory(Transport& transport, const Part& part);
  void PopFront();

  std::deque<Part> FParts;
  int64_t FSize = 0;         // bytes still to send, all parts
  int64_t FMemoryBytes = 0;  // bytes of the memory parts
  int FSpill = -1;           // the temporary file; -1 before it is needed
  int64_t FSpillEnd = 0;     // where the next spilled byte goes
  std::string FSpillFolder;  // where the temporary file was made
};

}  // namespace net
