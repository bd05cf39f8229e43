/*
 * Moves bytes between callers and either a block of memory or a file descriptor, through one
 * position that reading and writing advance. The exact-count helpers of the base loop over the
 * virtual Read and Write, which may deliver less than asked, and turn a result of 0 into an
 * EStreamError. The file stream keeps its own copy of the descriptor's offset, so a method that
 * moves one must move the other.
 */
#include "core/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/Exception.h"
#include "core/FileName.h"

int64_t VxStream::Size() {
  const int64_t pos = Seek(0, VxSeekOrigin::soCurrent);
  const int64_t end = Seek(0, VxSeekOrigin::soEnd);
  Seek(pos, VxSeekOrigin::soBeginning);
  return end;
}

void VxStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // A short count is no error: asked for 10 bytes and given 4, the loop goes on 4 bytes further
    // with 6 left. Bytes taken before a failure stay consumed.
    const int64_t n = Read(p, count);
    if (n <= 0) EStreamError::Toss(u"Erreur de lecture de flux");
    p += n;
    count -= n;
  }
}

void VxStream::WriteBuffer(const void* buffer, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int64_t n = Write(p, count);
    if (n <= 0) EStreamError::Toss(u"Erreur d'écriture de flux");
    p += n;
    count -= n;
  }
}

int64_t VxMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition >= Size()) return 0;
  const int64_t n = std::min(count, Size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t VxMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // A seek may have left the position past the end; resize then fills the gap with zeros. With 4
  // bytes held and the position at 10, writing 2 makes 12 bytes, 4 to 9 being zero.
  if (FPosition + count > Size()) FData.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t VxMemoryStream::Seek(int64_t offset, VxSeekOrigin origin) {
  int64_t base = 0;
  if (origin == VxSeekOrigin::soCurrent) base = FPosition;
  if (origin == VxSeekOrigin::soEnd) base = Size();
  FPosition = std::max<int64_t>(0, base + offset);
  return FPosition;
}

void VxMemoryStream::SetSize(int64_t size) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
  if (FPosition > size) FPosition = size;
}

void VxMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

namespace {
String ErrnoText(int err) {
  return core::FromUtf8(std::strerror(err));
}
}  // namespace

VxFileStream::VxFileStream(const String& fileName, unsigned mode) : FFileName(fileName) {
  const std::string path = core::ToFileName(fileName);
  // Share bits may be added to fmCreate: 0xFF20 masked is still 0xFF00. This branch reads no
  // status, so StatusAtOpen returns false for a created file.
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
    FHandle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FHandle < 0)
      EFOpenError::Toss(u"Impossible de créer le fichier \"" + fileName + u"\". " +
                        ErrnoText(errno));
    return;
  }
  int flags = O_CLOEXEC;
  switch (mode & 3) {
    case fmOpenWrite:
      flags |= O_WRONLY;
      break;
    case fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  FHandle = ::open(path.c_str(), flags);
  if (FHandle >= 0) {
    FHasStatusAtOpen = ::fstat(FHandle, &FStatusAtOpen) == 0;
    // Opening a directory read-only succeeds, so it is refused here. The handle is closed by hand
    // because a throwing constructor runs no destructor; errno is set after close, which may
    // change it.
    if (FHasStatusAtOpen && S_ISDIR(FStatusAtOpen.st_mode)) {
      ::close(FHandle);
      FHandle = -1;
      errno = EISDIR;
    }
  }
  if (FHandle < 0)
    EFOpenError::Toss(u"Impossible d'ouvrir le fichier \"" + fileName + u"\". " + ErrnoText(errno));
}

VxFileStream::VxFileStream(int handle, String fileName, const struct stat& status)
    : FFileName(std::move(fileName)),
      FHandle(handle),
      FStatusAtOpen(status),
      FHasStatusAtOpen(true) {}

VxFileStream::~VxFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

bool VxFileStream::StatusAtOpen(struct stat& status) const {
  if (!FHasStatusAtOpen) return false;
  status = FStatusAtOpen;
  return true;
}

int64_t VxFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  // A call interrupted by a signal is repeated. End of file and other errors both come back as 0.
  do n = ::read(FHandle, buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  FPosition += n;
  return n;
}

int64_t VxFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do n = ::write(FHandle, buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  FPosition += n;
  return n;
}

int64_t VxFileStream::Seek(int64_t offset, VxSeekOrigin origin) {
  // A seek from the end has no such shortcut, since the file's size is not kept here.
  if ((origin == VxSeekOrigin::soCurrent && offset == 0) ||
      (origin == VxSeekOrigin::soBeginning && offset == FPosition)) {
    return FPosition;
  }
  int whence = SEEK_SET;
  if (origin == VxSeekOrigin::soCurrent) whence = SEEK_CUR;
  if (origin == VxSeekOrigin::soEnd) whence = SEEK_END;
  const off_t r = ::lseek(FHandle, offset, whence);
  if (r < 0) return -1;
  FPosition = r;
  return r;
}

void VxFileStream::SetSize(int64_t size) {
  if (::ftruncate(FHandle, size) != 0) EStreamError::Toss(u"Erreur d'écriture de flux");
  // ftruncate leaves the file offset where it was, so a position beyond the new end is pulled
  // back.
  if (Position() > size) SetPosition(size);
}

int64_t VxFileStream::Size() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return 0;
  return st.st_size;
}
