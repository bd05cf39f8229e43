// UTF-8: the one converter between UTF-16 code units and UTF-8 bytes. The
// UTF-8 encoding (code page 65001) and the C-string bridges of core/Text.h
// (ToUtf8, FromUtf8) both convert through it.
//
// Encoding: a surrogate pair becomes its 4-byte form, a lone surrogate the
// replacement U+FFFD (EF BF BD). Decoding takes the well-formed sequences of
// U+0000..U+10FFFF (shortest forms, no surrogates) and puts one U+FFFD in
// place of each maximal subpart of an ill-formed sequence: the longest run
// that begins a well-formed sequence, or else a single byte. So "a" E2 82
// "b" gives "a", U+FFFD, "b", and C0 AF gives two U+FFFD.
//
// Both count when the destination is null, else convert into it and stop
// before a character that does not fit whole; they return the bytes or code
// units counted or written. Null sources and non-positive counts give 0.
// Any thread.
#pragma once

#include <cstdint>

namespace core {

int EncodeUtf8(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount);
int DecodeUtf8(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount);

}  // namespace core
