// The order of a listing: folders first, then files, each group by name as
// a person reads them, whatever the process locale: case and accents
// ignored (accents only decide between names that are otherwise the same),
// digits by their number ("file2" before "file10"), by ICU's French
// collation. Names that collate the same follow their code units.
//
// Any thread: each thread collates with its own copy of the collator.
#pragma once

#include <string>
#include <vector>

#include "core/Text.h"
#include "site/FolderListing.h"

namespace site {

// What a name sorts by: its ICU sort key, compared byte by byte (as
// unsigned bytes, which std::string's comparison does), so that comparing
// two keys compares the names without collating again at every comparison.
std::string CollationKey(StringView name);

// Puts `entries` in listing order, one key made per entry.
void SortForListing(std::vector<ListedEntry>& entries);

}  // namespace site
