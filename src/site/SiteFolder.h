// The site folder as serving holds it: a descriptor of the folder taken
// once, which every document is opened relative to, so that no request
// walks the folder's own path again, links on it included.
//
// CurrentSiteFolder keeps that descriptor in step with the folder's path:
// a folder that was missing is looked for again at every request, and one
// that is moved away, replaced, or reached through a link turned elsewhere
// is seen within kSiteFolderLookInterval; until then requests keep the
// folder they had, whole.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Text.h"
#include "site/FileDescriptor.h"

namespace site {

// How long a folder held may go without its path being looked at again.
inline constexpr std::chrono::milliseconds kSiteFolderLookInterval{1000};

// One opening of the site folder. Never changes once made; any thread.
// The real path of what `descriptor` has open, reached from `path`: the
// name the system gives the descriptor, else (no /proc) realpath(3) of the
// path; empty when neither tells.
String RealPathOfOpened(int descriptor, const String& path);

class SiteFolder {
 public:
  // Opens the folder at `path` (without a final "/"), links followed; held
  // as missing when no folder can be opened there.
  explicit SiteFolder(String path);

  // The folder as its setting names it.
  const String& Path() const { return FPath; }
  // The same with every link followed (the path itself when missing).
  const String& RealPath() const { return FRealPath; }
  // A descriptor of the folder (O_PATH) to open documents relative to; -1
  // when missing.
  int Descriptor() const { return FFolder.Get(); }
  bool Missing() const { return !FFolder.Valid(); }
  // Whether `status`, of what the path names now, is this folder.
  bool Is(const struct stat& status) const;

 private:
  const String FPath;
  FileDescriptor FFolder;
  String FRealPath;
  dev_t FDevice = 0;
  ino_t FInode = 0;
};

// The site folder a handler serves. Any thread; several at once.
class CurrentSiteFolder {
 public:
  explicit CurrentSiteFolder(String path);
  CurrentSiteFolder(const CurrentSiteFolder&) = delete;
  CurrentSiteFolder& operator=(const CurrentSiteFolder&) = delete;

  // The folder for one request, kept by the caller for the request's life.
  // Costs no system call while the folder is held and was looked at less
  // than kSiteFolderLookInterval ago; otherwise one status call of the
  // path, or one opening when the folder is missing or has changed.
  std::shared_ptr<const SiteFolder> Get() const;

 private:
  const String FPath;
  const std::string FPathBytes;
  mutable std::atomic<std::shared_ptr<const SiteFolder>> FFolder;
  // When the path is next looked at: nanoseconds of the coarse monotonic
  // clock, which the C library reads without a system call.
  mutable std::atomic<int64_t> FNextLook;
};

}  // namespace site
