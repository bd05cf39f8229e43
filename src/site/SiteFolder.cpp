/*
 * Holds the served folder open and swaps in a new opening when its path leads elsewhere. Each
 * opening records the device and inode it reached; while a folder is held, Get compares them with
 * a stat of the path at most once per interval. A replacement is published through an atomic
 * shared pointer, so requests still using the earlier folder keep it alive.
 */
#include "site/SiteFolder.h"

#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/FileName.h"

namespace site {
namespace {

int64_t CoarseNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

String RealPathOfOpened(int descriptor, const String& path) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target);
  // readlink cuts a long target without an error, so a result filling the whole buffer may be
  // incomplete and goes on to realpath, as does a target that is not an absolute path.
  if (length > 0 && static_cast<size_t>(length) < sizeof target && target[0] == '/') {
    return core::FromFileName(std::string_view(target, static_cast<size_t>(length)));
  }
  const std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(core::ToFileName(path).c_str(), nullptr), &std::free);
  return resolved ? core::FromFileName(resolved.get()) : String();
}

SiteFolder::SiteFolder(String path) : FPath(std::move(path)) {
  const std::string bytes = core::ToFileName(FPath);
  FFolder = FileDescriptor(::open(bytes.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  // Without its device and inode the folder could not be recognised later by Is, so it is held as
  // missing.
  if (FFolder.Valid() && ::fstat(FFolder.Get(), &status) != 0) FFolder.Reset();
  if (!FFolder.Valid()) {
    FRealPath = FPath;
    return;
  }
  FDevice = status.st_dev;
  FInode = status.st_ino;
  FRealPath = RealPathOfOpened(FFolder.Get(), FPath);
  if (FRealPath.empty()) FRealPath = FPath;
}

bool SiteFolder::Is(const struct stat& status) const {
  return !Missing() && S_ISDIR(status.st_mode) && status.st_dev == FDevice &&
         status.st_ino == FInode;
}

CurrentSiteFolder::CurrentSiteFolder(String path)
    : FPath(std::move(path)),
      FPathBytes(core::ToFileName(FPath)),
      FFolder(std::make_shared<const SiteFolder>(FPath)),
      FNextLook(CoarseNanoseconds() + std::chrono::nanoseconds(kSiteFolderLookInterval).count()) {}

std::shared_ptr<const SiteFolder> CurrentSiteFolder::Get() const {
  std::shared_ptr<const SiteFolder> folder = FFolder.load(std::memory_order_acquire);
  if (!folder->Missing()) {
    // One thread looks; the others keep the folder they have meanwhile.
    const int64_t now = CoarseNanoseconds();
    int64_t next = FNextLook.load(std::memory_order_relaxed);
    if (now < next || !FNextLook.compare_exchange_strong(
                          next, now + std::chrono::nanoseconds(kSiteFolderLookInterval).count(),
                          std::memory_order_relaxed)) {
      return folder;
    }
    struct stat status {};
    // A failed stat goes on too: a folder that has vanished is replaced by one held as missing.
    if (::stat(FPathBytes.c_str(), &status) == 0 && folder->Is(status)) return folder;
  }
  auto fresh = std::make_shared<const SiteFolder>(FPath);
  // Still missing: the object already published says the same, so nothing is stored.
  if (fresh->Missing() && folder->Missing()) return folder;
  FFolder.store(fresh, std::memory_order_release);
  return fresh;
}

}  // namespace site
