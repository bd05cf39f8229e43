#include "site/SitePaths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "core/FileName.h"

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
  const std::string bytes = core::ToFileName(path);
  // A path whose every segment exists and none is a link is its own real path.
  if (ReachableWithoutLinks(bytes)) return core::FromFileName(bytes);
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(bytes.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return String();
  return core::FromFileName(resolved.get());
}

// Whether a folder (or a link to one) exists at `path`.
bool IsFolder(const String& path) {
  struct stat status {};
  return ::stat(core::ToFileName(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

String MappedDocument(const String& document) {
  return document == u"/" ? String(kIndexDocument) : document;
}

bool IsHiddenName(StringView name, bool atRoot) {
  if (name.empty() || name.front() != u'.') return false;
  return !(atRoot && name == kWellKnownFolder);
}

std::optional<SiteTarget> ResolveInSite(StringView document, StringView siteFolder) {
  if (document.empty() || !IsSeparator(document.front())) return std::nullopt;
  if (document.find(u'\0') != StringView::npos) return std::nullopt;

  // Each kept segment is written as "/segment"; ".." takes the last one off.
  SiteTarget target;
  String& resolved = target.document;
  resolved.reserve(document.size());
  size_t start = 1;
  while (start <= document.size()) {
    size_t end = start;
    while (end < document.size() && !IsSeparator(document[end])) ++end;
    const StringView segment = document.substr(start, end - start);
    const bool last = end >= document.size();
    if (segment.empty() || segment == u".") {
      if (last) target.folderOnly = true;
    } else if (segment == u"..") {
      if (resolved.empty()) return std::nullopt;  // above the root
      // The segment taken back was used as a folder: it has to be one.
      if (!IsFolder(String(siteFolder).append(resolved))) return std::nullopt;
      resolved.resize(resolved.rfind(u'/'));
      if (last) target.folderOnly = true;
    } else {
      if (IsHiddenName(segment, resolved.empty())) return std::nullopt;
      resolved += u'/';
      resolved += segment;
    }
    start = end + 1;
  }
  target.path.assign(siteFolder).append(resolved);
  if (resolved.empty()) resolved.push_back(u'/');
  target.realPath = RealPathOf(target.path);
  return target;
}

String FolderOf(StringView path) {
  const size_t slash = path.rfind(u'/');
  if (slash == StringView::npos) return String();
  return String(path.substr(0, slash + 1));
}

}  // namespace site
