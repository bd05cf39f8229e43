#include "site/SitePaths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace site {
namespace {

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

// Whether an absolute path without "." or ".." segments names something
// reachable without following a single link, in one system call; realpath(3)
// spends one per segment to find the same.
bool ReachableWithoutLinks(const std::string& path) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd < 0) return false;
  ::close(static_cast<int>(fd));
  return true;
}

// realpath(3) of a path; empty when it cannot be resolved (missing,
// unreadable, too long).
String RealPathOf(StringView path) {
  const std::string bytes = core::ToUtf8(path);
  // A normalized path whose every segment exists and none is a link is its
  // own real path.
  if (ReachableWithoutLinks(bytes)) return core::FromUtf8(bytes);
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(bytes.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return String();
  return core::FromUtf8(resolved.get());
}

}  // namespace

String MappedDocument(const String& document) {
  return document == u"/" ? String(kIndexDocument) : document;
}

String MappedPath(StringView executableFolder, StringView mappedDocument) {
  String path(executableFolder);
  path += u'/';
  path += kSiteFolderName;
  path += u'/';
  path += mappedDocument;
  return path;
}

String MendedPath(StringView path) {
  String forward(path);
  for (char16_t& c : forward) {
    if (c == u'\\') c = u'/';
  }
  String mended;
  mended.reserve(forward.size());
  for (size_t i = 0; i < forward.size(); ++i) {
    mended += forward[i];
    if (forward[i] == u'/' && i + 1 < forward.size() && forward[i + 1] == u'/') ++i;
  }
  return mended;
}

String LexicallyNormalized(StringView path) {
  if (path.empty() || !IsSeparator(path.front())) return String();
  if (path.find(u'\0') != StringView::npos) return String();
  // Each kept segment is written as "/segment"; ".." takes the last one off.
  String normalized;
  normalized.reserve(path.size());
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const StringView segment = path.substr(start, end - start);
    if (segment == u"..") {
      const size_t slash = normalized.rfind(u'/');
      if (slash != String::npos) normalized.resize(slash);
    } else if (!segment.empty() && segment != u".") {
      normalized += u'/';
      normalized += segment;
    }
    start = end + 1;
  }
  if (normalized.empty()) return u"/";
  return normalized;
}

bool IsWithinFolder(StringView path, StringView folder) {
  if (folder == u"/") return !path.empty() && path.front() == u'/';
  if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || path[folder.size()] == u'/';
}

std::optional<SiteTarget> ResolveInSite(StringView mappedPath, StringView siteFolder) {
  const String folder = LexicallyNormalized(siteFolder);
  SiteTarget target;
  target.path = LexicallyNormalized(mappedPath);
  if (folder.empty() || target.path.empty() || !IsWithinFolder(target.path, folder)) {
    return std::nullopt;
  }
  target.folderOnly = IsSeparator(mappedPath.back());
  target.realPath = RealPathOf(target.path);
  // A real path is free of links, so one that lies under the folder as
  // written proves the folder is its own real path. Otherwise the folder
  // itself may sit behind a link; what counts is where its contents really
  // are.
  if (!target.realPath.empty() && !IsWithinFolder(target.realPath, folder)) {
    const String realFolder = RealPathOf(folder);
    if (realFolder.empty() || !IsWithinFolder(target.realPath, realFolder)) return std::nullopt;
  }
  return target;
}

String FolderOf(StringView path) {
  const size_t slash = path.rfind(u'/');
  if (slash == StringView::npos) return String();
  return String(path.substr(0, slash + 1));
}

}  // namespace site
