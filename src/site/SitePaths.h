// Where a request's document lands in the site folder, and whether it may be
// served at all.
//
// The document is resolved as text first: its "." and ".." segments are
// applied to the document itself, before any symbolic link is followed, and
// it may never climb above the site's root. Documents name their folders
// with "/", but a percent-encoded backslash ("%5c") reaches the handler too,
// so both "/" and "\" separate segments. Symbolic links the user placed in
// the site folder are then followed wherever they lead: a client cannot make
// one, and what the client writes never leaves the folder it started in.
//
// Pure text functions except ResolveInSite, which opens what the document
// names. Any thread.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "core/Text.h"
#include "site/FileDescriptor.h"
#include "site/SiteFolder.h"

namespace site {

// The name of the site folder beside the executable.
inline constexpr StringView kSiteFolderName = u"www";
// The document that the bare "/" stands for.
inline constexpr StringView kIndexDocument = u"/index.html";
// The one folder whose name begins with "." that is served, at the root only
// (domain validation and similar well-known addresses).
inline constexpr StringView kWellKnownFolder = u".well-known";

// The document as mapped: "/" becomes kIndexDocument, anything else stays.
String MappedDocument(const String& document);

// Whether a segment is hidden from the network: it begins with ".", except
// kWellKnownFolder as the first segment below the root (`atRoot`). The dot
// segments "." and ".." are not names and are never asked about.
bool IsHiddenName(StringView name, bool atRoot);

// What is at a resolved path. A path that cannot be reached is missing.
enum class EntryKind { kMissing, kRegularFile, kFolder, kOther };

// What a document names in the site folder, opened.
struct SiteTarget {
  // The document with its dot segments applied and empty segments gone:
  // "/" for the root, otherwise "/a/b" without a final "/".
  String document;
  // The site folder's path followed by `document` (the folder itself for
  // "/"): what the program hands on (the interpreter's script path and
  // folder) and names in its log.
  String path;
  // The same with every symbolic link followed; empty when nothing exists
  // there (or it cannot be reached).
  String realPath;
  // The document ends with a separator or a dot segment, so only a folder
  // may answer it ("/sub/", "/page.html/.").
  bool folderOnly = false;
  // What is there, as it was opened.
  EntryKind kind = EntryKind::kMissing;
  // The file or folder itself, open for reading (non-blocking, which files
  // and folders ignore): what it is served from. Not open when it is
  // neither, or could not be opened (no permission); `kind` still tells
  // what it is then.
  FileDescriptor opened;
  // Its status when it was opened (kind, size, times, inode); zero when
  // missing.
  struct stat status {};
};

// Resolves `document` (as mapped, beginning with a separator) in `site` and
// opens what it names there. Nothing (the 404 answer) when the document
// climbs above the root, holds U+0000, names a hidden segment
// (IsHiddenName), or passes through something that is not a folder on its
// way: a segment that a ".." takes back must be a folder, as the system's
// own lookup would demand ("/index.html/.." is refused, "/sub/../x" needs
// the folder sub).
//
// The opening is one system call relative to the site folder's descriptor,
// plus one status call of what it opened, when no link lies on the way
// below the site folder; the real path is then the site folder's followed
// by the document. A link on the way costs a second opening that follows
// links and one reading of the name the system gives the opened file.
std::optional<SiteTarget> ResolveInSite(StringView document, const SiteFolder& site);

// The folder part of a path, with its final "/".
String FolderOf(StringView path);

}  // namespace site
