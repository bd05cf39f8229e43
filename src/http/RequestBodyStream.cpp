/*
 * Keeps a body's bytes in FMemory while FFile is -1 and in the temporary file afterwards; reads,
 * writes, seeks and sizing branch on that. The first write or resize past the limit goes through
 * MoveToFile, and nothing moves the bytes back. From then on FPosition is the stream's position,
 * handed to pread and pwrite, so the descriptor's own offset no longer matters.
 */
#include "http/RequestBodyStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/Exception.h"

namespace {

[[noreturn]] void TossFolderFull(const std::string& folder) {
  VxTemporaryFolderFullError::Toss(
      u"Le dossier temporaire \"" + core::FromUtf8(folder) +
      u"\" est plein : le corps de la requête n'a pas pu y être écrit.");
}

[[noreturn]] void TossCannotCreate(const std::string& folder, int error) {
  if (core::MeansNoRoom(error)) TossFolderFull(folder);
  EFOpenError::Toss(u"Impossible de créer le fichier temporaire dans \"" + core::FromUtf8(folder) +
                    u"\". " + core::FromUtf8(std::strerror(error)));
}

// A file without a name in `folder`, readable and writable by this process
// only.
int OpenUnnamedFile(const std::string& folder) {
  const int file = core::OpenUnnamedFile(folder);
  if (file < 0) TossCannotCreate(folder, errno);
  return file;
}

}  // namespace

namespace http {

RequestBodyStream::RequestBodyStream(int64_t memoryLimit, int64_t announcedSize,
                                     SpoolFileOpener openFile)
    : FMemoryLimit(memoryLimit), FOpenFile(std::move(openFile)) {
  if (announcedSize > memoryLimit) FFile = OpenFile();
}

RequestBodyStream::~RequestBodyStream() {
  if (FFile >= 0) ::close(FFile);
}

int64_t RequestBodyStream::Read(void* buffer, int64_t count) {
  if (FFile < 0) return FMemory.Read(buffer, count);
  if (count <= 0) return 0;
  ssize_t read;
  do read = ::pread(FFile, buffer, static_cast<size_t>(count), FPosition);
  while (read < 0 && errno == EINTR);
  if (read <= 0) return 0;
  FPosition += read;
  return read;
}

int64_t RequestBodyStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (FFile < 0) {
    // Counts from the position, not the size: with a limit of 100 and the position at 90, 10 bytes
    // stay in memory and 11 cause the move.
    if (FMemory.Position() + count <= FMemoryLimit) return FMemory.Write(buffer, count);
    MoveToFile();
  }
  ssize_t written;
  do written = ::pwrite(FFile, buffer, static_cast<size_t>(count), FPosition);
  while (written < 0 && errno == EINTR);
  if (written < 0) CheckRoom(errno);
  // A failure other than lack of room reports 0 bytes; a short write reports fewer than `count`,
  // and the position advances by just that many.
  if (written <= 0) return 0;
  FPosition += written;
  return written;
}

int64_t RequestBodyStream::Seek(int64_t offset, VxSeekOrigin origin) {
  if (FFile < 0) return FMemory.Seek(offset, origin);
  int64_t base = 0;
  if (origin == VxSeekOrigin::soCurrent) base = FPosition;
  if (origin == VxSeekOrigin::soEnd) base = Size();
  // Stops at 0 but not at the end: in a 10-byte file, -15 from the end gives 0, and +5 gives 15,
  // where Read returns 0.
  FPosition = std::max<int64_t>(0, base + offset);
  return FPosition;
}

void RequestBodyStream::SetSize(int64_t size) {
  if (FFile < 0) {
    if (size <= FMemoryLimit) {
      FMemory.SetSize(size);
      return;
    }
    MoveToFile();
  }
  if (::ftruncate(FFile, std::max<int64_t>(0, size)) != 0) {
    EStreamError::Toss(u"Erreur d'écriture de flux");
  }
  // Shrinking pulls the position back to the new end; growing leaves it alone.
  FPosition = std::min(FPosition, std::max<int64_t>(0, size));
}

int64_t RequestBodyStream::Size() {
  if (FFile < 0) return FMemory.Size();
  struct stat status {};
  return ::fstat(FFile, &status) == 0 ? status.st_size : 0;
}

int RequestBodyStream::OpenFile() {
  // Read when a body first needs the file, as the environment says then.
  FFolder = core::TemporaryFolder();
  return FOpenFile ? FOpenFile(FFolder) : OpenUnnamedFile(FFolder);
}

void RequestBodyStream::CheckRoom(int error) const {
  if (core::MeansNoRoom(error)) TossFolderFull(FFolder);
}

void RequestBodyStream::MoveToFile() {
  const int file = OpenFile();
  const std::vector<uint8_t>& bytes = FMemory.Bytes();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(file, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(file);
      CheckRoom(written < 0 ? error : 0);
      EStreamError::Toss(u"Erreur d'écriture de flux");
    }
    done += static_cast<size_t>(written);
  }
  // Set only after every byte is copied, so a failed move leaves the stream in memory with its
  // contents intact.
  FFile = file;
  // Must be taken before Clear, so that the next read or write continues where the memory stream
  // stood.
  FPosition = FMemory.Position();
  FMemory.Clear();
}

}  // namespace http
