// Where a request's document lands in the site folder, and whether it stays
// there.
//
// The site folder is "www" beside the executable. Documents name their
// folders with "/", but a percent-encoded backslash ("%5c") reaches the
// handler too, so both "/" and "\" count as separators everywhere below.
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

// The document as mapped: "/" becomes kIndexDocument, anything else stays.
String MappedDocument(const String& document);

// The mapped path: `executableFolder` (ending with "/") + "/www/" + the
// mapped document, text concatenation. It holds doubled separators, which
// the file system accepts; MendedPath tidies it for display.
String MappedPath(StringView executableFolder, StringView mappedDocument);

// `path` with every "\" turned into "/", then every pair "//" turned into
// one "/" in a single left-to-right pass (three in a row give two).
String MendedPath(StringView path);

// `path` made absolute by text alone: "/" and "\" both separate, empty and
// "." segments go, ".." removes the segment before it (nothing above the
// root). The result starts with "/" and has no final "/" (the root is "/").
// Empty for a relative path or one holding U+0000.
String LexicallyNormalized(StringView path);

// True when `path` is `folder` itself or lies below it (both normalised).
bool IsWithinFolder(StringView path, StringView folder);

// What a mapped path names, once checked against the site folder.
struct SiteTarget {
  // The path lexically normalised (LexicallyNormalized): what the program
  // hands on (the interpreter's script path and its folder).
  String path;
  // The same with every symbolic link followed; empty when nothing exists
  // there (or it cannot be reached).
  String realPath;
  // The mapped path ended with a separator, so only a folder may answer.
  bool folderOnly = false;
};

// Resolves `mappedPath` against `siteFolder`: nullopt when its "." and ".."
// segments lead outside the folder, or when what exists there, with its
// symbolic links followed, lies outside the folder's own real location.
// A path that does not exist but stays inside gives a target with an empty
// realPath.
std::optional<SiteTarget> ResolveInSite(StringView mappedPath, StringView siteFolder);

// The folder part of a normalised path, with its final "/".
String FolderOf(StringView path);

}  // namespace site
