// File names as engine text. A name on this system is bytes, nearly always
// UTF-8 but not always; engine text holds any name without loss: its
// well-formed UTF-8 decoded as usual, and each byte that belongs to no
// well-formed sequence (always 80..FF) as the lone low surrogate U+DC80 to
// U+DCFF, which well-formed UTF-8 never yields. Turning such a text back
// into bytes gives the name's own bytes, so a name read from a folder, put
// in a link, percent-decoded from a request and opened is the same file.
//
// Texts without those units convert exactly as core::ToUtf8 and
// core::FromUtf8 do. Pure functions; any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/Text.h"

class VxTextEncoding;

namespace core {

// The text of the name `bytes`.
String FromFileName(std::string_view bytes);
// The bytes of the name `text`: UTF-8, with U+DC80..U+DCFF (where no high
// surrogate pairs them) as the bytes 80..FF they stand for.
std::string ToFileName(StringView text);

// The name as it is shown to people: each unit that stands for a byte as
// U+FFFD.
String ShownFileName(StringView text);

// The conversion above as a shared encoding, for the converters that take
// one (percent-decoding and percent-encoding of paths).
const std::shared_ptr<VxTextEncoding>& FileNameEncoding();

}  // namespace core
