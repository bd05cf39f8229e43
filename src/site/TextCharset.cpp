#include "site/TextCharset.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace site {
namespace {

constexpr StringView kSniffedTypes[] = {u"text/plain", u"text/csv", u"text/markdown"};

// Bytes at `at` that are all ASCII, read eight at a time.
size_t AsciiRun(std::string_view bytes, size_t at) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  while (at + 8 <= bytes.size()) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if ((word & kHighBits) != 0) break;
    at += 8;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

}  // namespace

bool IsSniffedTextType(StringView mediaType) {
  for (const StringView type : kSniffedTypes) {
    if (core::SameText(mediaType, type)) return true;
  }
  return false;
}

bool IsUtf8BeyondAscii(std::string_view bytes, bool cut) {
  bool beyondAscii = false;
  size_t at = 0;
  while ((at = AsciiRun(bytes, at)) < bytes.size()) {
    beyondAscii = true;
    const auto lead = static_cast<unsigned char>(bytes[at]);
    // The length of the sequence and the range its second byte must lie in
    // (RFC 3629's table, which rules out overlong forms and surrogates).
    size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    for (size_t i = 1; i < length; ++i) {
      if (at + i >= bytes.size()) return cut;  // interrupted by the end of the start read
      const auto next = static_cast<unsigned char>(bytes[at + i]);
      const unsigned char min = i == 1 ? low : 0x80;
      const unsigned char max = i == 1 ? high : 0xBF;
      if (next < min || next > max) return false;
    }
    at += length;
  }
  return beyondAscii;
}

String Utf8TextCharset(StringView mediaType, int fd, int64_t size) {
  if (size <= 0 || !IsSniffedTextType(mediaType)) return String();
  std::vector<char> start(static_cast<size_t>(std::min(size, kCharsetSniffBytes)));
  size_t got = 0;
  while (got < start.size()) {
    const ssize_t read =
        ::pread(fd, start.data() + got, start.size() - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;  // unreadable or shorter than it was: judged on what came
    got += static_cast<size_t>(read);
  }
  const bool cut = static_cast<int64_t>(got) < size;
  return IsUtf8BeyondAscii(std::string_view(start.data(), got), cut) ? String(u"utf-8") : String();
}

}  // namespace site
