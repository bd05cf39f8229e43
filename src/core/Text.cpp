/*
 * Trims, compares, searches and converts UTF-16 text. Case folding touches ASCII letters only, and
 * the comparing and searching functions that ignore case rest on it. The integer readers are
 * layered: the 64-bit parser does the work, the 32-bit one narrows its result, and the variants
 * with a fallback or an exception wrap these two. The encoding functions size their output for the
 * worst case, then cut it to what was written.
 */
#include "core/Text.h"

#include <algorithm>
#include <limits>

#include "core/Exception.h"
#include "core/TextEncoding.h"
#include "core/Utf8.h"

namespace core {

namespace {
bool IsTrimmed(char16_t c) {
  // Tabs, line breaks and other control characters go along with spaces; a no-break space (0xA0)
  // stays.
  return c <= 0x20;
}
}  // namespace

String Trim(StringView s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return String(s.substr(b, e - b));
}

String TrimLeft(StringView s) {
  size_t b = 0;
  while (b < s.size() && IsTrimmed(s[b])) ++b;
  return String(s.substr(b));
}

String TrimRight(StringView s) {
  size_t e = s.size();
  while (e > 0 && IsTrimmed(s[e - 1])) --e;
  return String(s.substr(0, e));
}

char16_t UpCase(char16_t c) {
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}
char16_t LoCase(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

String UpperCase(StringView s) {
  String r(s);
  for (auto& c : r) c = UpCase(c);
  return r;
}

String LowerCase(StringView s) {
  String r(s);
  for (auto& c : r) c = LoCase(c);
  return r;
}

bool SameText(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LoCase(a[i]) != LoCase(b[i])) return false;
  return true;
}

int CompareText(StringView a, StringView b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = LoCase(a[i]), y = LoCase(b[i]);
    // Folding is to lower case, which decides where the signs between "Z" and "a" sort: "_" (0x5F)
    // comes before "A", compared as 0x61.
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool StartsText(StringView prefix, StringView s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(StringView suffix, StringView s) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

size_t Pos(StringView sub, StringView s, size_t offset) {
  // Positions count from 1 and 0 means not found, hence the shifts by one: "b" in "abc" from
  // offset 1 is found at index 1 and returned as 2.
  if (offset < 1 || offset > s.size() + 1) return 0;
  const size_t at = s.find(sub, offset - 1);
  return at == StringView::npos ? 0 : at + 1;
}

size_t PosText(StringView sub, StringView s, size_t offset) {
  if (offset < 1 || sub.size() > s.size()) return 0;
  for (size_t i = offset - 1; i + sub.size() <= s.size(); ++i)
    if (SameText(s.substr(i, sub.size()), sub)) return i + 1;
  return 0;
}

std::optional<int64_t> TryStrToInt64(StringView s) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  unsigned base = 10;
  if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // A sign or a hexadecimal prefix with no digit after it is not a number.
  if (i >= s.size()) return std::nullopt;
  // Accumulate as a negative magnitude so that the minimum value fits.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    const int digitValue = HexDigitValue(s[i]);
    if (digitValue < 0 || digitValue >= static_cast<int>(base)) return std::nullopt;
    const auto digit = static_cast<unsigned>(digitValue);
    // Tests value * base + digit > limit without overflowing. For "9223372036854775808" the last
    // step compares 922337203685477580 with (limit - 8) / 10 = 922337203685477579 and refuses;
    // with a minus sign the limit is one higher and the text passes.
    if (value > (limit - digit) / base) {
      // Hexadecimal texts wrap like the platform's reader: "$FFFFFFFF" is -1
      // for a 32-bit read; keep the bits and let the 32-bit reader decide.
      if (base == 16 && value <= (std::numeric_limits<uint64_t>::max() - digit) / base) {
        value = value * base + digit;
        continue;
      }
      return std::nullopt;
    }
    value = value * base + digit;
  }
  // Bits above the signed range are read as two's complement: "$FFFFFFFFFFFFFFFF" gives -1. With a
  // minus sign value is above 2^63 here, so negating bits cannot overflow.
  if (base == 16 && value > limit) {
    const int64_t bits = static_cast<int64_t>(value);
    return negative ? -bits : bits;
  }
  // The minimum has no positive counterpart in int64_t, so it is returned directly instead of
  // being negated.
  if (negative)
    return value == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

std::optional<int32_t> TryStrToInt(StringView s) {
  const auto v = TryStrToInt64(s);
  if (!v) return std::nullopt;
  if (*v >= std::numeric_limits<int32_t>::min() && *v <= std::numeric_limits<int32_t>::max())
    return static_cast<int32_t>(*v);
  // A hexadecimal text of up to 32 bits reads as its two's complement value.
  if (*v > 0 && *v <= 0xFFFFFFFFLL) {
    // The parsed value no longer tells its base, so the prefix is looked for again: "$FFFFFFFF"
    // becomes -1, while "4294967295" is refused.
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'+')) ++i;
    if (i < s.size() &&
        (s[i] == u'$' || s[i] == u'x' || s[i] == u'X' ||
         (s[i] == u'0' && i + 1 < s.size() && (s[i + 1] == u'x' || s[i + 1] == u'X'))))
      return static_cast<int32_t>(static_cast<uint32_t>(*v));
  }
  return std::nullopt;
}

int32_t StrToIntDef(StringView s, int32_t fallback) {
  return TryStrToInt(s).value_or(fallback);
}
int64_t StrToInt64Def(StringView s, int64_t fallback) {
  return TryStrToInt64(s).value_or(fallback);
}

int32_t StrToInt(StringView s) {
  if (auto v = TryStrToInt(s)) return *v;
  EConvertError::Toss(u"'" + String(s) + u"' n'est pas une valeur entière correcte");
}

int64_t StrToInt64(StringView s) {
  if (auto v = TryStrToInt64(s)) return *v;
  EConvertError::Toss(u"'" + String(s) + u"' n'est pas une valeur entière correcte");
}

String IntToStr(int64_t value) {
  const std::string d = std::to_string(value);
  return String(d.begin(), d.end());
}

String IntToHex(uint64_t value, int digits) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  String r;
  // The body runs once even for zero, which gives "0". The width is a minimum: 255 with 4 digits
  // is "00FF", and a longer number is not cut.
  do {
    r.insert(r.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(r.size()) < digits) r.insert(r.begin(), u'0');
  return r;
}

namespace {

// Engine converters count in 32 bits.
int CountOf(size_t size) {
  return static_cast<int>(std::min<size_t>(size, std::numeric_limits<int>::max()));
}

}  // namespace

std::string ToUtf8(StringView s) {
  const int units = CountOf(s.size());
  std::string out;
  if (units == 0) return out;
  // One pass into room for the longest result, three bytes a unit (a pair's
  // four bytes come from two units); very long texts are counted first.
  constexpr int kOnePassLimit = 1 << 20;
  // Up to the limit, 3 * units is at most 3145728 and fits an int. "é" gets room for 3 bytes, uses
  // 2, and the second resize drops the rest.
  const int room = units <= kOnePassLimit ? 3 * units : EncodeUtf8(s.data(), units, nullptr, 0);
  out.resize(static_cast<size_t>(room));
  out.resize(static_cast<size_t>(
      EncodeUtf8(s.data(), units, reinterpret_cast<uint8_t*>(out.data()), room)));
  return out;
}

String FromUtf8(std::string_view s) {
  // Never more units than bytes.
  const int count = CountOf(s.size());
  String out(static_cast<size_t>(count), u'\0');
  out.resize(static_cast<size_t>(
      DecodeUtf8(reinterpret_cast<const uint8_t*>(s.data()), count, out.data(), count)));
  return out;
}

String FromLatin1(std::string_view s) {
  const int count = CountOf(s.size());
  String out(static_cast<size_t>(count), u'\0');
  VxSingleByteEncoding::DecodeSingleBytes(reinterpret_cast<const uint8_t*>(s.data()), count,
                                          out.data(), count, 0xFF);
  return out;
}

std::string ToLatin1(StringView s) {
  std::string out(s.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    // Each unit gives one byte, so a character stored as a surrogate pair becomes two question
    // marks.
    out[i] = s[i] <= 0xFF ? static_cast<char>(s[i]) : '?';
  }
  return out;
}

void AppendUtf8Units(String& out, StringView s) {
  const bool ascii = std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
  if (ascii) {
    out.append(s);
    return;
  }
  // Each UTF-8 byte becomes a unit of its own: "é" is appended as 0x00C3, 0x00A9. Without the cast
  // to uint8_t, a signed char would widen 0xC3 to 0xFFC3.
  for (const char c : ToUtf8(s)) out += static_cast<char16_t>(static_cast<uint8_t>(c));
}

String ToUtf8Units(StringView s) {
  String out;
  AppendUtf8Units(out, s);
  return out;
}

String FromUtf8Units(StringView s) {
  // Undoes ToUtf8Units: ToLatin1 packs the units back into bytes, which are then decoded. A unit
  // above 0xFF is no byte and turns into "?".
  return FromUtf8(ToLatin1(s));
}

}  // namespace core
