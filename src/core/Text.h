// The engine's text type and the small text helpers every layer uses.
//
// Text is UTF-16 code units. Trimming removes U+0000..U+0020 from the ends;
// names (headers, methods, media types, charsets) compare without regard to
// ASCII case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using String = std::u16string;
using StringView = std::u16string_view;

namespace core {

String Trim(StringView s);
String TrimLeft(StringView s);
String TrimRight(StringView s);

// ASCII letters change case; every other code unit is kept.
String UpperCase(StringView s);
String LowerCase(StringView s);
char16_t UpCase(char16_t c);
char16_t LoCase(char16_t c);

// Equality and ordering without regard to ASCII case.
bool SameText(StringView a, StringView b);
int CompareText(StringView a, StringView b);
bool StartsText(StringView prefix, StringView s);
bool EndsText(StringView suffix, StringView s);
// 1-based position of `sub` in `s` from `offset`, 0 when absent.
size_t Pos(StringView sub, StringView s, size_t offset = 1);
// Same as Pos, ignoring ASCII case.
size_t PosText(StringView sub, StringView s, size_t offset = 1);

// Reads an integer: optional leading blanks, an optional sign, then decimal
// digits, or hexadecimal digits after "$", "x" or "0x" (either case). No
// trailing characters are allowed. Empty when the text is not such a number
// or does not fit 32 (or 64) signed bits.
std::optional<int32_t> TryStrToInt(StringView s);
std::optional<int64_t> TryStrToInt64(StringView s);
int32_t StrToIntDef(StringView s, int32_t fallback);
int64_t StrToInt64Def(StringView s, int64_t fallback);
// Raises EConvertError ("'%s' n'est pas une valeur entière correcte") on failure.
int32_t StrToInt(StringView s);
int64_t StrToInt64(StringView s);

String IntToStr(int64_t value);
// Upper-case hexadecimal, at least `digits` wide.
String IntToHex(uint64_t value, int digits);

// The value of a hexadecimal digit of either case; -1 for any other unit.
constexpr int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Bridges to char strings for the C library, file names and what(), through
// the converters of the text encodings: UTF-8 as core/Utf8.h says (a lone
// surrogate or each ill-formed part becomes U+FFFD), and each byte as the
// code unit of its value (as the 8-bit encoding decodes).
std::string ToUtf8(StringView s);
String FromUtf8(std::string_view s);
String FromLatin1(std::string_view s);
// The other way: each unit as the byte of its value, "?" for a unit above
// 0xFF (which no byte reads as).
std::string ToLatin1(StringView s);

// Byte text: bytes held one a unit, as FromLatin1 reads them, where text
// must carry bytes unchanged (an HTTP head). The program's own text enters
// it as its UTF-8 bytes and is read back from them.
String ToUtf8Units(StringView s);
void AppendUtf8Units(String& out, StringView s);  // appends without a copy for ASCII
String FromUtf8Units(StringView s);               // FromUtf8(ToLatin1(s))

}  // namespace core
