#include "site/FolderArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/FileName.h"
#include "site/FileDescriptor.h"
#include "site/FolderListing.h"
#include "site/Route.h"
#include "site/SiteFolder.h"
#include "site/SitePaths.h"

namespace site {
namespace {

// Stored, and named in UTF-8: the library sets the zip's UTF-8 flag on
// names that are not ASCII.
constexpr const char* kArchiveOptions = "zip:compression=store,zip:hdrcharset=UTF-8";
constexpr int kFilePermissions = 0644;
constexpr int kFolderPermissions = 0755;

// The library converts names from the thread's locale to the header's
// charset: while an archive is written, the thread reads UTF-8, whatever
// the program's locale (the names handed over are always UTF-8). Other
// threads keep theirs.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() {
    static const locale_t kUtf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{});
    if (kUtf8 != locale_t{}) FPrevious = ::uselocale(kUtf8);
  }
  ~Utf8ThreadLocale() {
    if (FPrevious != locale_t{}) ::uselocale(FPrevious);
  }
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  locale_t FPrevious{};
};

struct ArchiveFree {
  void operator()(archive* a) const { ::archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { ::archive_entry_free(e); }
};

// What the write callback reaches.
struct SinkState {
  const ArchiveSink* sink = nullptr;
  // The sink's exception: no C++ exception may cross the library's frames.
  std::exception_ptr failure;
};

la_ssize_t WriteBlock(archive* /*a*/, void* data, const void* buffer, size_t length) {
  auto& state = *static_cast<SinkState*>(data);
  if (state.failure) return -1;
  try {
    (*state.sink)(static_cast<const uint8_t*>(buffer), length);
  } catch (...) {
    state.failure = std::current_exception();
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

bool Inside(const std::string& path, const std::string& base) {
  if (base.empty()) return false;
  if (base == "/") return true;
  return path.size() >= base.size() && path.compare(0, base.size(), base) == 0 &&
         (path.size() == base.size() || path[base.size()] == '/');
}

// An entry's name in the archive: its shown text in UTF-8 (bytes that are
// not UTF-8 become U+FFFD).
std::string ArchiveName(const std::string& bytes) {
  return core::ToUtf8(core::ShownFileName(core::FromFileName(bytes)));
}

class ArchiveWriter {
 public:
  ArchiveWriter(const SiteFolder& site, const SiteTarget& folder, const ArchiveSink& sink,
                const ArchiveStop& stop)
      : FStop(stop),
        FSiteReal(core::ToFileName(site.RealPath())),
        FRootReal(core::ToFileName(folder.realPath)),
        FBlock(kArchiveBlockSize) {
    FState.sink = &sink;
  }

  void Write(const SiteTarget& folder) {
    const Utf8ThreadLocale utf8;
    FArchive.reset(::archive_write_new());
    if (!FArchive) FolderArchiveError::Toss(u"Archive impossible : mémoire insuffisante.");
    archive* a = FArchive.get();
    Check(::archive_write_set_format_zip(a));
    Check(::archive_write_set_options(a, kArchiveOptions));
    Check(::archive_write_set_bytes_per_block(a, static_cast<int>(kArchiveBlockSize)));
    // No padding after the last byte: a zip ends with its directory.
    Check(::archive_write_set_bytes_in_last_block(a, 1));
    Check(::archive_write_open(a, &FState, nullptr, &WriteBlock, nullptr));

    const std::string top = ArchiveName(core::ToFileName(ArchiveFileName(folder.document)));
    // "docs.zip" holds "docs/": the name without ".zip".
    const std::string prefix = top.substr(0, top.size() - 4) + "/";
    struct stat status = folder.status;
    AddEntry(prefix, status, AE_IFDIR);
    FAncestors.emplace_back(status.st_dev, status.st_ino);
    AddFolder(folder.opened.Get(), prefix, FRootReal, folder.document == u"/");
    Check(::archive_write_close(a));
  }

 private:
  // Raises the sink's exception, else the library's error, when `result`
  // is a failure (a warning is not).
  void Check(int result) {
    if (result >= ARCHIVE_WARN) return;
    if (FState.failure) std::rethrow_exception(FState.failure);
    const char* message = ::archive_error_string(FArchive.get());
    FolderArchiveError::Toss(u"Archive impossible : " +
                             core::FromUtf8(message != nullptr ? message : "erreur inconnue"));
  }

  void CheckStop() {
    if (FStop && FStop()) FolderArchiveError::Toss(u"Archive interrompue (arrêt du serveur).");
  }

  void AddEntry(const std::string& name, const struct stat& status, unsigned type) {
    const std::unique_ptr<archive_entry, EntryFree> entry(::archive_entry_new());
    if (!entry) FolderArchiveError::Toss(u"Archive impossible : mémoire insuffisante.");
    ::archive_entry_set_pathname(entry.get(), name.c_str());
    ::archive_entry_set_filetype(entry.get(), type);
    ::archive_entry_set_perm(entry.get(), type == AE_IFDIR ? kFolderPermissions : kFilePermissions);
    ::archive_entry_set_size(entry.get(), type == AE_IFDIR ? 0 : status.st_size);
    ::archive_entry_set_mtime(entry.get(), status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    Check(::archive_write_header(FArchive.get(), entry.get()));
  }

  void AddFile(const std::string& name, int descriptor, const struct stat& status) {
    AddEntry(name, status, AE_IFREG);
    int64_t remaining = status.st_size;
    while (remaining > 0) {
      CheckStop();
      const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kArchiveBlockSize));
      const ssize_t got = ::read(descriptor, FBlock.data(), want);
      if (got < 0 && errno == EINTR) continue;
      // Shorter than it was: the entry holds what it had.
      if (got <= 0) break;
      if (::archive_write_data(FArchive.get(), FBlock.data(), static_cast<size_t>(got)) != got) {
        Check(ARCHIVE_FATAL);
      }
      remaining -= got;
    }
    Check(::archive_write_finish_entry(FArchive.get()));
  }

  // The folder open as `descriptor`, whose real path is `realPath`, below
  // `prefix` ("docs/a/") in the archive.
  void AddFolder(int descriptor, const std::string& prefix, const std::string& realPath,
                 bool atSiteRoot) {
    for (const std::string& name : NamesIn(descriptor)) {
      CheckStop();
      if (!IsListedName(core::FromFileName(name), atSiteRoot)) continue;
      struct stat own {};
      if (::fstatat(descriptor, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const bool link = S_ISLNK(own.st_mode);
      if (!link && !S_ISREG(own.st_mode) && !S_ISDIR(own.st_mode)) continue;
      const FileDescriptor opened(
          ::openat(descriptor, name.c_str(),
                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW)));
      struct stat status {};
      if (!opened.Valid() || ::fstat(opened.Get(), &status) != 0) continue;
      std::string real;
      if (link) {
        // Where the link leads, which must stay in the site (or in the
        // folder archived, itself reached through a link of the site).
        real = core::ToFileName(RealPathOfOpened(opened.Get(), String()));
        if (!Inside(real, FSiteReal) && !Inside(real, FRootReal)) continue;
      } else {
        real.append(realPath).append("/").append(name);
      }
      const std::string entryName = prefix + ArchiveName(name);
      if (S_ISREG(status.st_mode)) {
        if (IsScriptPath(core::FromFileName(real))) continue;
        AddFile(entryName, opened.Get(), status);
      } else if (S_ISDIR(status.st_mode)) {
        const std::pair<dev_t, ino_t> id(status.st_dev, status.st_ino);
        // A link back up to a folder being archived would never end.
        if (std::find(FAncestors.begin(), FAncestors.end(), id) != FAncestors.end()) continue;
        AddEntry(entryName + "/", status, AE_IFDIR);
        FAncestors.push_back(id);
        AddFolder(opened.Get(), entryName + "/", real, false);
        FAncestors.pop_back();
      }
    }
  }

  // The names in a folder, in byte order, without "." and "..".
  static std::vector<std::string> NamesIn(int descriptor) {
    std::vector<std::string> names;
    struct CloseDir {
      void operator()(DIR* d) const { ::closedir(d); }
    };
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(copy));
    if (!dir) {
      ::close(copy);
      return names;
    }
    // The copy shares the descriptor's position, which an earlier reading
    // may have left at the end.
    ::rewinddir(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name(entry->d_name);
      if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const ArchiveStop& FStop;
  const std::string FSiteReal;
  const std::string FRootReal;
  SinkState FState;
  std::unique_ptr<archive, ArchiveFree> FArchive;
  std::vector<uint8_t> FBlock;
  // The folders being archived, from the top down: (device, inode).
  std::vector<std::pair<dev_t, ino_t>> FAncestors;
};

}  // namespace

void WriteFolderArchive(const SiteFolder& site, const SiteTarget& folder, const ArchiveSink& sink,
                        const ArchiveStop& stop) {
  if (!folder.opened.Valid()) FolderArchiveError::Toss(u"Archive impossible : dossier illisible.");
  ArchiveWriter writer(site, folder, sink, stop);
  writer.Write(folder);
}

String ArchiveFileName(StringView folderDocument) {
  StringView name = folderDocument;
  while (!name.empty() && name.back() == u'/') name.remove_suffix(1);
  name = name.substr(name.rfind(u'/') + 1);
  // The site root has no name of its own.
  return String(name.empty() ? StringView(u"site") : name) + u".zip";
}

String AttachmentDisposition(StringView fileName) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  String ascii;
  for (const char16_t c : core::ShownFileName(fileName)) {
    ascii += (c < 0x20 || c >= 0x7F || c == u'"' || c == u'\\') ? u'_' : c;
  }
  String encoded;
  for (const char byte : core::ToUtf8(core::ShownFileName(fileName))) {
    const auto b = static_cast<unsigned char>(byte);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       b == '.' || b == '-' || b == '_';
    if (plain) {
      encoded += static_cast<char16_t>(b);
    } else {
      encoded += u'%';
      encoded += kHex[b >> 4];
      encoded += kHex[b & 15];
    }
  }
  return u"attachment; filename=\"" + ascii + u"\"; filename*=UTF-8''" + encoded;
}

}  // namespace site
