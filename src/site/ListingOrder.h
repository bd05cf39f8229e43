// The order of a listing: folders first, then files, each group by name in
// the order of the user's language without regard to case, as a file
// manager shows them. The order is the C library's collation for the
// process locale (LC_COLLATE, as the program's setlocale set it), applied
// to the names case-folded; names that differ only in case follow their
// code units.
//
// Any thread, as long as nobody changes the process locale meanwhile.
#pragma once

#include <string>
#include <vector>

#include "core/Text.h"
#include "site/FolderListing.h"

namespace site {

// What a name sorts by: its characters lower-cased by Unicode's simple
// case mapping (whatever the locale's own character classes), then
// transformed by wcsxfrm, so that comparing two keys compares the names as
// wcscoll would, without collating again at every comparison.
std::wstring CollationKey(StringView name);

// Puts `entries` in listing order.
void SortForListing(std::vector<ListedEntry>& entries);

}  // namespace site
