// The name a sent file lands under in the folder it was sent to: the name
// the client gave, cleaned so that it names one new entry of that folder
// and nothing else, then numbered when that name is taken.
//
// Bytes in, bytes out (names on this system are bytes). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace site {

// Longest name the system takes for one entry.
inline constexpr size_t kMaxUploadNameBytes = 255;  // bytes

// The name `sent` cleaned: only what follows its last separator ('/' or
// '\', as some clients send a whole path), without control characters
// (below 0x20, and 0x7F), leading dots and blanks at either end, cut to
// kMaxUploadNameBytes without splitting a UTF-8 sequence. Empty when
// nothing is left: such a file is refused.
std::string CleanUploadName(std::string_view sent);

// The `attempt`-th name tried for `name` (a cleaned name): the name itself
// for 1, then "nom (2).ext", "nom (3).ext"... (the number before the last
// extension; a name without one, "nom (2)"), cut before the number so
// that it stays within kMaxUploadNameBytes.
std::string NumberedUploadName(std::string_view name, int attempt);

}  // namespace site
