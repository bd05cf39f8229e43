#include "site/SitePaths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/FileName.h"

namespace site {
namespace {

bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

// Opened for reading without waiting: a pipe placed in the site must not
// hold the thread, and no device becomes the process's terminal.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

EntryKind KindOf(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return EntryKind::kRegularFile;
  if (S_ISDIR(status.st_mode)) return EntryKind::kFolder;
  // Pipes, sockets and devices: reading one could block or never end.
  return EntryKind::kOther;
}

// Opens `relative` (no dot segments, no empty segments; "." for the folder
// itself) below `site` into `target`, whose document is set.
void OpenInSite(const SiteFolder& site, const std::string& relative, SiteTarget& target) {
  // Without a link on the way: one call, and the real path is known.
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long opened = ::syscall(SYS_openat2, site.Descriptor(), relative.c_str(), &how, sizeof how);
  bool linked = false;
  if (opened < 0 && (errno == ELOOP || errno == ENOSYS)) {
    linked = true;
    opened = ::openat(site.Descriptor(), relative.c_str(), kOpenFlags);
  }
  if (opened >= 0) {
    target.opened = FileDescriptor(static_cast<int>(opened));
    if (::fstat(target.opened.Get(), &target.status) != 0) {
      target.opened.Reset();
      target.status = {};
      return;
    }
  } else {
    // Nothing there, or nothing reachable (a link loop, a file on the
    // way): missing. Anything else exists but did not open (permissions,
    // a device that refuses): what it is and where still count.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG ||
        errno == EBADF) {
      return;
    }
    const FileDescriptor place(::openat(site.Descriptor(), relative.c_str(), O_PATH | O_CLOEXEC));
    if (!place.Valid() || ::fstat(place.Get(), &target.status) != 0) {
      target.status = {};
      return;
    }
    target.realPath = RealPathOfOpened(place.Get(), target.path);
    if (target.realPath.empty()) {
      target.status = {};
      return;
    }
    target.kind = KindOf(target.status);
    return;
  }
  if (linked) {
    // Where the links lead decides whether a script runs.
    target.realPath = RealPathOfOpened(target.opened.Get(), target.path);
    if (target.realPath.empty()) {
      target.opened.Reset();
      target.status = {};
      return;
    }
  } else {
    const bool root = target.document == u"/";
    target.realPath.reserve(site.RealPath().size() + (root ? 0 : target.document.size()));
    target.realPath.assign(site.RealPath());
    if (!root) target.realPath.append(target.document);
  }
  target.kind = KindOf(target.status);
  if (target.kind == EntryKind::kOther) target.opened.Reset();
}

}  // namespace

String MappedDocument(const String& document) {
  return document == u"/" ? String(kIndexDocument) : document;
}

bool IsHiddenName(StringView name, bool atRoot) {
  if (name.empty() || name.front() != u'.') return false;
  return !(atRoot && name == kWellKnownFolder);
}

std::optional<SiteTarget> ResolveInSite(StringView document, const SiteFolder& site) {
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
      struct stat status {};
      if (::fstatat(site.Descriptor(), core::ToFileName(resolved.substr(1)).c_str(), &status, 0) !=
              0 ||
          !S_ISDIR(status.st_mode)) {
        return std::nullopt;
      }
      resolved.resize(resolved.rfind(u'/'));
      if (last) target.folderOnly = true;
    } else {
      if (IsHiddenName(segment, resolved.empty())) return std::nullopt;
      resolved += u'/';
      resolved += segment;
    }
    start = end + 1;
  }
  target.path.reserve(site.Path().size() + resolved.size());
  target.path.assign(site.Path()).append(resolved);
  const std::string relative =
      resolved.empty() ? std::string(".") : core::ToFileName(StringView(resolved).substr(1));
  if (resolved.empty()) resolved.push_back(u'/');
  OpenInSite(site, relative, target);
  return target;
}

String FolderOf(StringView path) {
  const size_t slash = path.rfind(u'/');
  if (slash == StringView::npos) return String();
  return String(path.substr(0, slash + 1));
}

}  // namespace site
