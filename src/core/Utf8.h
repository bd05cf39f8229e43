// UTF-8: the one converter between UTF-16 code units and UTF-8 bytes, and
// the one place that knows which byte sequences are well-formed. The UTF-8
// encoding (code page 65001), the C-string bridges of core/Text.h (ToUtf8,
// FromUtf8) and every validity check convert or check through it.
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

#include <cstddef>
#include <cstdint>

namespace core {

int EncodeUtf8(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount);
int DecodeUtf8(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount);

// The same conversions for texts that must give back the very bytes they
// came from (file names, core/FileName.h): decoding puts U+DC00 plus the
// byte in place of each byte of an ill-formed sequence (U+DC80..U+DCFF,
// which well-formed UTF-8 never yields), and encoding writes such a unit,
// where no high surrogate pairs it, as that one byte.
int EncodeUtf8KeepingBytes(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount);
int DecodeUtf8KeepingBytes(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount);

// Whether all of `bytes` are well-formed UTF-8 in the sense above (RFC 3629),
// so that decoding puts no U+FFFD in. `mayEndCutOff`: the bytes are the start
// of a longer text, so a sequence that the end interrupts counts as
// well-formed when its bytes so far are. Null or empty bytes are well-formed.
bool IsUtf8(const uint8_t* bytes, size_t byteCount, bool mayEndCutOff = false);

// The number of bytes below 128 at the start of `bytes` (read a word at a
// time).
size_t AsciiPrefixLength(const uint8_t* bytes, size_t byteCount);

}  // namespace core
