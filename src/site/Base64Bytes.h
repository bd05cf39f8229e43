// Strict Base64 (RFC 4648, standard alphabet, with its padding) for the
// password's texts: the stored hash and the Basic credentials a client
// sends.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Text.h"

namespace site {

// The bytes `text` encodes; none for an empty text, a length that is no
// multiple of four, a character outside the alphabet or misplaced padding.
std::optional<std::string> Base64Bytes(StringView text);

// The Base64 text of `bytes`, padded.
std::string Base64Text(std::string_view bytes);

}  // namespace site
