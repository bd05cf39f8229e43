/*
 * Queues output as a deque of parts, each a memory buffer or a range of a file, and sends them
 * strictly from the front. Appending extends the last part where it can, else adds a new one, so
 * the order of writes holds even when memory, spilled and file parts alternate. All spilled parts
 * share one temporary file, which is closed once the queue is empty.
 */
#include "net/PendingOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/TemporaryFile.h"
#include "net/Exceptions.h"

namespace net {

namespace {

constexpr StringView kMsgNoDataToRead = u"Pas de données pour la lecture.";

[[noreturn]] void TossSpillFailed(const std::string& folder, int error) {
  if (core::MeansNoRoom(error)) {
    VxTemporaryFolderFullError::Toss(u"Le dossier temporaire \"" + core::FromUtf8(folder) +
                                     u"\" est plein : la réponse n'a pas pu y être écrite.");
  }
  EStreamError::Toss(u"Erreur d'écriture de la réponse dans le dossier temporaire \"" +
                     core::FromUtf8(folder) + u"\". " + core::FromUtf8(std::strerror(error)));
}

}  // namespace

PendingOutput::~PendingOutput() {
  for (const Part& part : FParts) {
    // Spilled parts share FSpill, which is closed once below.
    if (part.ownsFile) ::close(part.file);
  }
  if (FSpill >= 0) ::close(FSpill);
}

void PendingOutput::AppendBytes(const uint8_t* data, int64_t length) {
  if (length <= 0) return;
  // With 260000 bytes in memory, 1000 more stay there (261000), while 4096 more would make 264096,
  // past the bound of 262144, and are spilled whole.
  if (WouldSpill(length)) {
    AppendToSpill(data, length);
  } else {
    AppendToMemory(data, length);
  }
  FSize += length;
}

void PendingOutput::AppendToMemory(const uint8_t* data, int64_t length) {
  const auto size = static_cast<size_t>(length);
  if (!FParts.empty()) {
    Part& last = FParts.back();
    // A last part of 16000 bytes takes 300 more (16300 of 16384), but 400 more start a new part. A
    // single larger write gets a part of its own.
    if (last.file < 0 && last.bytes.size() + size <= kGatherSize) {
      last.bytes.insert(last.bytes.end(), data, data + size);
      last.end = static_cast<int64_t>(last.bytes.size());
      FMemoryBytes += length;
      return;
    }
  }
  Part part;
  part.bytes.assign(data, data + size);
  part.end = length;
  FParts.push_back(std::move(part));
  FMemoryBytes += length;
}

void PendingOutput::AppendToSpill(const uint8_t* data, int64_t length) {
  if (FSpill < 0) {
    FSpillFolder = core::TemporaryFolder();
    FSpill = core::OpenUnnamedFile(FSpillFolder);
    if (FSpill < 0) {
      // Saved before later calls can change errno.
      const int error = errno;
      if (core::MeansNoRoom(error)) TossSpillFailed(FSpillFolder, error);
      EFOpenError::Toss(u"Impossible de créer le fichier temporaire dans \"" +
                        core::FromUtf8(FSpillFolder) + u"\". " +
                        core::FromUtf8(std::strerror(error)));
    }
    FSpillEnd = 0;
  }
  int64_t done = 0;
  while (done < length) {
    const ssize_t written = ::pwrite(FSpill, data + done, static_cast<size_t>(length - done),
                                     static_cast<off_t>(FSpillEnd + done));
    if (written < 0 && errno == EINTR) continue;
    // A file that takes nothing more is as full as one that says so.
    if (written <= 0) TossSpillFailed(FSpillFolder, written < 0 ? errno : ENOSPC);
    done += written;
  }
  // Moved on only after the whole write succeeded: on a failure no part covers the bytes already
  // written, and the next spill overwrites them.
  const int64_t start = FSpillEnd;
  FSpillEnd += length;
  if (!FParts.empty()) {
    Part& last = FParts.back();
    // Extends the last part when the new bytes follow it directly: 0 to 100 plus 50 bytes becomes
    // 0 to 150. A memory or file part in between forces a new part, to keep the order.
    if (last.file == FSpill && last.end == start) {
      last.end = FSpillEnd;
      return;
    }
  }
  Part part;
  part.file = FSpill;
  part.next = start;
  part.end = FSpillEnd;
  FParts.push_back(std::move(part));
}

void PendingOutput::AppendFile(int fileHandle, int64_t offset, int64_t count) {
  if (count <= 0) return;
  const int copy = ::fcntl(fileHandle, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    EFOpenError::Toss(u"Impossible de garder le fichier à envoyer. " +
                      core::FromUtf8(std::strerror(errno)));
  }
  Part part;
  part.file = copy;
  part.ownsFile = true;
  part.next = offset;
  part.end = offset + count;
  FParts.push_back(std::move(part));
  FSize += count;
}

bool PendingOutput::Send(Transport& transport, int64_t& sent) {
  while (!FParts.empty()) {
    Part& part = FParts.front();
    const int64_t left = part.end - part.next;
    int64_t count;
    if (part.file < 0) {
      // The casts to int lose nothing, as a memory part never exceeds kMemoryBound.
      count = transport.SendBytes(part.bytes, static_cast<int>(part.next), static_cast<int>(left));
    } else {
      count = transport.SendFile(part.file, part.next, left);
      if (count == kNoFilePath) count = SendFileThroughMemory(transport, part);
      // The file is shorter than when it was written: what follows would not
      // be the answer's bytes.
      if (count == 0) VxNoDataToReadError::Toss(String(kMsgNoDataToRead));
    }
    // Tested before the counters change, since kWouldBlock is negative; the part keeps its
    // position and the next Send resumes there.
    if (count == kWouldBlock) return false;
    part.next += count;
    FSize -= count;
    sent += count;
    if (part.next >= part.end) PopFront();
  }
  // Nothing waits any more: the temporary file's room goes back to the system.
  if (FSpill >= 0) {
    ::close(FSpill);
    // The next spill then makes a new file and writes from offset 0.
    FSpill = -1;
    FSpillEnd = 0;
  }
  return true;
}

int64_t PendingOutput::SendFileThroughMemory(Transport& transport, const Part& part) {
  const int64_t wanted = std::min<int64_t>(part.end - part.next, kReadPieceSize);
  VxBytes piece(static_cast<size_t>(wanted));
  ssize_t read;
  do read = ::pread(part.file, piece.data(), piece.size(), static_cast<off_t>(part.next));
  while (read < 0 && errno == EINTR);
  // A read error counts as an early end of file, so Send raises for both.
  if (read <= 0) return 0;
  // The transport may take less than was read; Send advances by the count taken, and the rest is
  // read again.
  return transport.SendBytes(piece, 0, static_cast<int>(read));
}

void PendingOutput::PopFront() {
  Part& part = FParts.front();
  if (part.ownsFile) ::close(part.file);
  // Subtracted only when the whole part is gone, so a partly sent part still counts in full
  // against the memory bound.
  if (part.file < 0) FMemoryBytes -= static_cast<int64_t>(part.bytes.size());
  FParts.pop_front();
}

}  // namespace net
