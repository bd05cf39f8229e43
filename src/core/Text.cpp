#include "core/Text.h"

#include <limits>

#include "core/Exception.h"

namespace core {

namespace {
bool IsTrimmed(char16_t c) { return c <= 0x20; }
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

char16_t UpCase(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
char16_t LoCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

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
  if (i >= s.size()) return std::nullopt;
  // Accumulate as a negative magnitude so that the minimum value fits.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return std::nullopt;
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
  if (base == 16 && value > limit) {
    const int64_t bits = static_cast<int64_t>(value);
    return negative ? -bits : bits;
  }
  if (negative) return value == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

std::optional<int32_t> TryStrToInt(StringView s) {
  const auto v = TryStrToInt64(s);
  if (!v) return std::nullopt;
  if (*v >= std::numeric_limits<int32_t>::min() && *v <= std::numeric_limits<int32_t>::max())
    return static_cast<int32_t>(*v);
  // A hexadecimal text of up to 32 bits reads as its two's complement value.
  if (*v > 0 && *v <= 0xFFFFFFFFLL) {
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'+')) ++i;
    if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X' ||
                         (s[i] == u'0' && i + 1 < s.size() && (s[i + 1] == u'x' || s[i + 1] == u'X'))))
      return static_cast<int32_t>(static_cast<uint32_t>(*v));
  }
  return std::nullopt;
}

int32_t StrToIntDef(StringView s, int32_t fallback) { return TryStrToInt(s).value_or(fallback); }
int64_t StrToInt64Def(StringView s, int64_t fallback) { return TryStrToInt64(s).value_or(fallback); }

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
  do {
    r.insert(r.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(r.size()) < digits) r.insert(r.begin(), u'0');
  return r;
}

std::string ToUtf8(StringView s) {
  // Paths and names are mostly ASCII: that leading run is copied unit for
  // byte before the general loop takes over.
  size_t ascii = 0;
  while (ascii < s.size() && s[ascii] < 0x80) ++ascii;
  std::string out(ascii, '\0');
  for (size_t i = 0; i < ascii; ++i) out[i] = static_cast<char>(s[i]);
  if (ascii == s.size()) return out;
  out.reserve(s.size() + 8);
  for (size_t i = ascii; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

String FromUtf8(std::string_view s) {
  size_t ascii = 0;
  while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
  String out(ascii, u'\0');
  for (size_t k = 0; k < ascii; ++k) out[k] = static_cast<char16_t>(s[k]);
  if (ascii == s.size()) return out;
  out.reserve(s.size());
  size_t i = ascii;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (b < 0x80) { cp = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
    else { out += u'\uFFFD'; ++i; continue; }
    bool ok = i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

String FromLatin1(std::string_view s) {
  String out(s.size(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  return out;
}

}  // namespace core
