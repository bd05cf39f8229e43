// The page that answers a request for a folder, made to be read on a phone
// as well: the folder's path as a heading whose every folder links to
// itself, then a table with a link up to the parent folder (except at the
// site root), the sub-folders, each with a final "/", then the files, both
// in the order of ListingOrder.h, with the size and the modification date
// of each entry.
//
// Any thread; several listings may be built at once.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "core/Text.h"
#include "site/FileDescriptor.h"

namespace site {

// One entry a listing shows.
struct ListedEntry {
  String name;          // as core::FromFileName reads it, so that it names the entry exactly
  bool folder = false;  // a folder, or a link to one
  int64_t size = 0;     // bytes (of the file a link leads to)
  time_t modified = 0;  // seconds since the epoch
};

// Whether an entry named `name` may appear in a listing of a folder
// (`atSiteRoot`: of the site folder itself): never "." and "..", nor a name
// hidden from the network (SitePaths.h IsHiddenName).
bool IsListedName(StringView name, bool atSiteRoot);

// The entries of `folder` that a listing shows, in the order the file
// system returns them: files and folders, links taken as what they lead
// to, under the names IsListedName lets through. What the site cannot
// serve (pipes, sockets, devices, links that lead nowhere) is left out, as
// is an entry that vanishes while it is looked at. Empty when the folder
// cannot be read (or is not open). One status call per entry.
std::vector<ListedEntry> ListedEntries(FileDescriptor folder, bool atSiteRoot);
// The same for the folder at `folder`, opened first.
std::vector<ListedEntry> ListedEntries(const String& folder, bool atSiteRoot);

// The listing page's type: always UTF-8, whatever the names.
inline constexpr StringView kListingContentType = u"text/html; charset=UTF-8";

// A size in French units: "0 o" to "1023 o", then one decimal with a
// comma, "1,0 Ko", "12,3 Ko", "4,7 Go" (powers of 1024).
String SizeText(int64_t bytes);
// A modification time as local date and time, "15/12/2026 09:14".
String DateText(time_t modified);

// The whole page for the folder named by `folderDocument` (a resolved
// document: "/" or "/a/b") holding `entries` in the order given: an HTML
// page that declares UTF-8 (kListingContentType) and a viewport as wide as
// the device, with a small style of its own, its heading the path with a
// link to each folder on it ("/", "/a/", "/a/b/"), then a link
// "Télécharger le dossier (.zip)" to the folder's address followed by
// "?zip" (its zip archive, FolderArchive.h). Each link
// is the entry's absolute path on this server, percent-encoded, with no
// scheme, host or port, so it leads to the entry whichever address the
// client came through; a folder's link ends with "/". A name's bytes that
// are not UTF-8 go into its link as they are (percent-encoded) and show as
// U+FFFD. Every inserted text is HTML-escaped; each row is followed by CR LF.
// With `uploadForm`, a form above the table sends files to the folder's own
// url (multipart/form-data POST, several files); a small script adds drag
// and drop on the whole page and a progress bar, and reloads the listing
// once sent. Without the script the form posts as it is.
String ListingPage(StringView folderDocument, const std::vector<ListedEntry>& entries,
                   bool uploadForm = false);

}  // namespace site
