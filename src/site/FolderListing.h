// The page that answers a request for a folder: one link per entry that the
// folder shows, in the order the file system returns them.
//
// Any thread; several listings may be built at once.
#pragma once

#include <sys/types.h>

#include <vector>

#include "core/Text.h"

namespace site {

// Whether an entry named `name` whose own (not followed) mode is `mode`
// appears in a listing of a folder (`atSiteRoot`: of the site folder
// itself). Names hidden from the network (SitePaths.h IsHiddenName) never
// do, nor "." and "..". Plain folders stay out too: a folder whose owner may
// write it and that is not a link. Files, links, read-only folders and the
// root's well-known folder are listed.
bool IsListedEntry(StringView name, mode_t mode, bool atSiteRoot);

// The names of the listed entries of `folder`, in the order the file system
// returns them (no sorting). Empty when the folder cannot be read; an entry
// that vanishes while it is looked at is left out.
std::vector<String> ListedEntries(const String& folder, bool atSiteRoot);

// One row of the listing of the folder named by `folderDocument` (a
// resolved document: "/" or "/a/b"): a link to the entry's absolute path on
// this server, "/a/b/name", percent-encoded, with no scheme, host or port,
// so it leads to the entry whichever address the client came through. Every
// inserted text is HTML-escaped.
String ListingRow(StringView folderDocument, StringView name);

// The whole page around the rows, each row followed by CR LF.
String ListingPage(const std::vector<String>& rows);

}  // namespace site
