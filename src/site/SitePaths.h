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
// Pure text functions except ResolveInSite, which asks the file system.
// Any thread.
#pragma once

#include <optional>

#include "core/Text.h"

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

// What a document names in the site folder.
struct SiteTarget {
  // The document with its dot segments applied and empty segments gone:
  // "/" for the root, otherwise "/a/b" without a final "/".
  String document;
  // The site folder followed by `document` (the folder itself for "/"):
  // what the program hands on (the interpreter's script path and folder).
  String path;
  // The same with every symbolic link followed; empty when nothing exists
  // there (or it cannot be reached).
  String realPath;
  // The document ends with a separator or a dot segment, so only a folder
  // may answer it ("/sub/", "/page.html/.").
  bool folderOnly = false;
};

// Resolves `document` (as mapped, beginning with a separator) in
// `siteFolder`. Nothing (the 404 answer) when the document climbs above the
// root, holds U+0000, names a hidden segment (IsHiddenName), or passes
// through something that is not a folder on its way: a segment that a ".."
// takes back must be a folder, as the system's own lookup would demand
// ("/index.html/.." is refused, "/sub/../x" needs the folder sub).
std::optional<SiteTarget> ResolveInSite(StringView document, StringView siteFolder);

// The folder part of a path, with its final "/".
String FolderOf(StringView path);

}  // namespace site
