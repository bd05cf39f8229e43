#include "core/Utf8.h"

#include <algorithm>
#include <cstring>

namespace core {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Text is mostly ASCII: the run of it at the start of `from`, at most
// `count` units, is copied unit for unit in a tight loop (only measured when
// `to` is null). Returns the run's length.
template <typename From, typename To>
int CopyAsciiRun(const From* from, int count, To* to) {
  int k = 0;
  if constexpr (sizeof(From) == 2 && sizeof(To) == 1) {
    // Four units at a time while all four are ASCII: a page of markup is
    // mostly such runs.
    constexpr uint64_t kAboveAscii = 0xFF80FF80FF80FF80ULL;
    for (; k + 4 <= count; k += 4) {
      uint64_t units = 0;
      std::memcpy(&units, from + k, sizeof units);
      if ((units & kAboveAscii) != 0) break;
      if (to != nullptr) {
        for (int j = 0; j < 4; ++j) to[k + j] = static_cast<To>(from[k + j]);
      }
    }
  }
  if (to == nullptr) {
    while (k < count && from[k] < 0x80) ++k;
  } else {
    for (; k < count && from[k] < 0x80; ++k) to[k] = static_cast<To>(from[k]);
  }
  return k;
}

// What a lead byte announces: the length of its sequence (1 for a byte that
// leads nothing) and the range its second byte must fall in, which rules out
// overlong forms, surrogates and code points past U+10FFFF (RFC 3629's
// table). Later bytes are 80..BF.
struct Lead {
  int length = 1;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
};

Lead LeadOf(uint8_t byte) {
  Lead lead;
  if (byte >= 0xC2 && byte <= 0xDF) {
    lead.length = 2;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    lead.length = 3;
    if (byte == 0xE0) lead.low = 0xA0;
    if (byte == 0xED) lead.high = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    lead.length = 4;
    if (byte == 0xF0) lead.low = 0x90;
    if (byte == 0xF4) lead.high = 0x8F;
  }
  return lead;
}

// Whether `next`, the byte at `offset` (1 or more) in a sequence led as
// `lead` says, continues it.
bool Continues(const Lead& lead, size_t offset, uint8_t next) {
  return offset == 1 ? next >= lead.low && next <= lead.high : (next & 0xC0) == 0x80;
}

}  // namespace

size_t AsciiPrefixLength(const uint8_t* bytes, size_t byteCount) {
  if (bytes == nullptr) return 0;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t at = 0;
  while (at + sizeof(uint64_t) <= byteCount) {
    uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    if ((word & kHighBits) != 0) break;
    at += sizeof word;
  }
  while (at < byteCount && bytes[at] < 0x80) ++at;
  return at;
}

bool IsUtf8(const uint8_t* bytes, size_t byteCount, bool mayEndCutOff) {
  if (bytes == nullptr) return true;
  size_t at = 0;
  while ((at += AsciiPrefixLength(bytes + at, byteCount - at)) < byteCount) {
    const Lead lead = LeadOf(bytes[at]);
    if (lead.length == 1) return false;
    const auto length = static_cast<size_t>(lead.length);
    for (size_t have = 1; have < length; ++have) {
      if (at + have == byteCount) return mayEndCutOff;  // interrupted by the end
      if (!Continues(lead, have, bytes[at + have])) return false;
    }
    at += length;
  }
  return true;
}

namespace {

// `kKeepBytes`: the units U+DC80..U+DCFF that no high surrogate pairs stand
// for the bytes 80..FF (EncodeUtf8KeepingBytes).
template <bool kKeepBytes>
int Encode(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) {
  if (chars == nullptr || charCount <= 0) return 0;
  const bool counting = bytes == nullptr;
  if (!counting && byteCount <= 0) return 0;
  int written = 0;
  int i = 0;
  while (i < charCount) {
    const int run = counting ? charCount - i : std::min(charCount - i, byteCount - written);
    const int k = CopyAsciiRun(chars + i, run, counting ? nullptr : bytes + written);
    i += k;
    written += k;
    if (i == charCount || (!counting && written == byteCount)) break;

    char32_t c = chars[i];
    int units = 1;
    if (IsHighSurrogate(c) && i + 1 < charCount && IsLowSurrogate(chars[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
      units = 2;
    } else if (kKeepBytes && c >= 0xDC80 && c <= 0xDCFF) {
      if (!counting) bytes[written] = static_cast<uint8_t>(c & 0xFF);
      ++written;
      ++i;
      continue;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacement;
    }
    const int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (!counting) {
      if (byteCount - written < length) break;
      uint8_t* out = bytes + written;
      switch (length) {
        case 2:
          out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
          out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
          break;
        case 3:
          out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
          out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
          out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
          break;
        default:
          out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
          out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
          out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
          out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
          break;
      }
    }
    written += length;
    i += units;
  }
  return written;
}

// `kKeepBytes`: each byte of an ill-formed sequence becomes U+DC00 plus the
// byte (DecodeUtf8KeepingBytes). The bytes after the first of a maximal
// subpart are continuation bytes, which lead nothing, so taking one byte at
// a time keeps every one of them.
template <bool kKeepBytes>
int Decode(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount) {
  if (bytes == nullptr || byteCount <= 0) return 0;
  const bool counting = chars == nullptr;
  if (!counting && charCount <= 0) return 0;
  int written = 0;
  int i = 0;
  while (i < byteCount) {
    const int run = counting ? byteCount - i : std::min(byteCount - i, charCount - written);
    const int k = CopyAsciiRun(bytes + i, run, counting ? nullptr : chars + written);
    i += k;
    written += k;
    if (i == byteCount || (!counting && written == charCount)) break;

    const Lead lead = LeadOf(bytes[i]);
    const int length = lead.length;
    char32_t c = bytes[i] & (0x7F >> length);
    int have = 1;  // bytes of the sequence that are well-formed so far
    while (have < length && i + have < byteCount) {
      const uint8_t next = bytes[i + have];
      if (!Continues(lead, static_cast<size_t>(have), next)) break;
      c = (c << 6) | (next & 0x3F);
      ++have;
    }
    if (length == 1 || have < length) {
      if constexpr (kKeepBytes) {
        if (!counting) chars[written] = static_cast<char16_t>(0xDC00 | bytes[i]);
        ++written;
        ++i;
        continue;
      }
      // One replacement for the maximal subpart.
      if (!counting) chars[written] = kReplacement;
      ++written;
      i += have;
      continue;
    }
    if (c < 0x10000) {
      if (!counting) chars[written] = static_cast<char16_t>(c);
      ++written;
    } else {
      if (!counting) {
        if (charCount - written < 2) break;
        chars[written] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        chars[written + 1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
      written += 2;
    }
    i += length;
  }
  return written;
}

}  // namespace

int EncodeUtf8(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) {
  return Encode<false>(chars, charCount, bytes, byteCount);
}

int DecodeUtf8(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount) {
  return Decode<false>(bytes, byteCount, chars, charCount);
}

int EncodeUtf8KeepingBytes(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) {
  return Encode<true>(chars, charCount, bytes, byteCount);
}

int DecodeUtf8KeepingBytes(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount) {
  return Decode<true>(bytes, byteCount, chars, charCount);
}

}  // namespace core
