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
// appears in a listing. Plain folders stay out: a folder that is not hidden
// by a leading dot, whose owner may write it, and that is not a link.
// Files, links and folders that are hidden or read-only are listed. "." and
// ".." never are.
bool IsListedEntry(StringView name, mode_t mode);

// The names of the listed entries of `folder`, in the order the file system
// returns them (no sorting). Empty when the folder cannot be read; an entry
// that vanishes while it is looked at is left out.
std::vector<String> ListedEntries(const String& folder);

// The start every row's link shares, "http://address:portText/", with the
// address and port HTML-escaped.
String ListingLinkStart(StringView address, StringView portText);

// One row of the listing: a link to `linkStart` (ListingLinkStart) followed
// by the document, "/" and the name. The document keeps its leading "/", so
// the link holds two slashes after the port. The link's path is
// percent-encoded and every inserted text HTML-escaped.
String ListingRow(StringView linkStart, StringView document, StringView name);

// The whole page around the rows, each row followed by CR LF.
String ListingPage(const std::vector<String>& rows);

}  // namespace site
