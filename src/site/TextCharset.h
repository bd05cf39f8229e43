// The charset a text file of the site is labelled with. The MIME table says
// what a file is, never how its text is encoded; for the plain text types
// (text/plain, text/csv, text/markdown) the first bytes tell UTF-8 apart
// with near certainty, and a browser shown UTF-8 as its default guess turns
// "été" into "Ã©tÃ©". HTML, CSS and scripts declare their own encoding and
// are left alone.
//
// Pure functions except Utf8TextCharset, which reads the file. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/Text.h"

namespace site {

// Bytes of a file's start that decide its charset.
inline constexpr int64_t kCharsetSniffBytes = 65536;

// Whether `mediaType` (a type without parameters) is one whose UTF-8 files
// are labelled: text/plain, text/csv or text/markdown, case ignored.
bool IsSniffedTextType(StringView mediaType);

// Whether `bytes` are well-formed UTF-8 (core::IsUtf8: RFC 3629, no
// overlong forms, no surrogates, nothing above U+10FFFF) holding at least
// one byte above 127. `cut`: the bytes are the start of a longer text, so a
// sequence that the end of `bytes` interrupts counts as well-formed.
bool IsUtf8BeyondAscii(std::string_view bytes, bool cut);

// "utf-8" when the file open as `fd`, `size` bytes long, is of a sniffed
// type and its first kCharsetSniffBytes are UTF-8 beyond ASCII; else empty.
// Reads with pread, so the descriptor's offset stays where it was.
String Utf8TextCharset(StringView mediaType, int fd, int64_t size);

}  // namespace site
