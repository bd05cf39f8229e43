#include "site/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "site/HtmlText.h"
#include "site/SitePaths.h"

namespace site {

bool IsListedEntry(StringView name, mode_t mode, bool atSiteRoot) {
  if (name == u"." || name == u"..") return false;
  if (IsHiddenName(name, atSiteRoot)) return false;
  // The well-known folder is the one dot name left: it counts as marked.
  const bool marked = !name.empty() && name.front() == u'.';
  const bool readOnly = (mode & S_IWUSR) == 0;
  const bool plainFolder = S_ISDIR(mode) && !marked && !readOnly;
  return !plainFolder;
}

std::vector<String> ListedEntries(const String& folder, bool atSiteRoot) {
  std::vector<String> names;
  const std::string path = core::ToUtf8(folder);
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(path.c_str()));
  if (!dir) return names;
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    // Only a folder's own mode bits decide whether it is listed: an entry
    // the system already reports as a file, link or other non-folder is
    // taken without a status call of its own (one per row otherwise).
    mode_t mode = DTTOIF(entry->d_type);
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      mode = status.st_mode;
    }
    String name = core::FromUtf8(entry->d_name);
    if (IsListedEntry(name, mode, atSiteRoot)) names.push_back(std::move(name));
  }
  return names;
}

String ListingRow(StringView folderDocument, StringView name) {
  String linkPath(folderDocument);
  if (linkPath.empty() || linkPath.back() != u'/') linkPath += u'/';
  linkPath += name;
  String row;
  row.reserve(48 + 2 * linkPath.size() + name.size());
  row += u"<tr><td><a href=\"";
  AppendHtmlEscaped(row, LinkPathEncode(linkPath));
  row += u"\">";
  AppendHtmlEscaped(row, name);
  row += u"</a></td></tr>";
  return row;
}

String ListingPage(const std::vector<String>& rows) {
  static constexpr StringView kHead =
      u"<html><head><title>VELANOX : Liste des fichiers</title></head><body><b>VELANOX</b><hr>"
      u"Liste des fichiers :<br><br><table>";
  static constexpr StringView kTail = u"</table></body></html>";
  size_t length = kHead.size() + kTail.size();
  for (const String& row : rows) length += row.size() + 2;
  String page;
  page.reserve(length);
  page += kHead;
  for (const String& row : rows) {
    page += row;
    page += u"\r\n";
  }
  page += kTail;
  return page;
}

}  // namespace site
