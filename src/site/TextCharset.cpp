/*
 * Reads the start of an open file and answers "utf-8" only when the media type is one of three
 * text types and those bytes go beyond ASCII as valid UTF-8; otherwise the text is empty and
 * claims no charset.
 */
#include "site/TextCharset.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/Utf8.h"

namespace site {
namespace {

constexpr StringView kSniffedTypes[] = {u"text/plain", u"text/csv", u"text/markdown"};

}  // namespace

bool IsSniffedTextType(StringView mediaType) {
  for (const StringView type : kSniffedTypes) {
    if (core::SameText(mediaType, type)) return true;
  }
  return false;
}

bool IsUtf8BeyondAscii(std::string_view bytes, bool cut) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t ascii = core::AsciiPrefixLength(data, bytes.size());
  // Empty or purely ASCII input fails the first test, since the prefix then spans all the bytes.
  return ascii < bytes.size() && core::IsUtf8(data + ascii, bytes.size() - ascii, cut);
}

String Utf8TextCharset(StringView mediaType, int fd, int64_t size) {
  if (size <= 0 || !IsSniffedTextType(mediaType)) return String();
  std::vector<char> start(static_cast<size_t>(std::min(size, kCharsetSniffBytes)));
  size_t got = 0;
  while (got < start.size()) {
    // pread leaves the descriptor's own position alone, so the same open file can still be sent
    // from its start.
    const ssize_t read =
        ::pread(fd, start.data() + got, start.size() - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;  // unreadable or shorter than it was: judged on what came
    got += static_cast<size_t>(read);
  }
  // Also true after a failed or short read: 100 bytes got of 300 count as cut.
  const bool cut = static_cast<int64_t>(got) < size;
  return IsUtf8BeyondAscii(std::string_view(start.data(), got), cut) ? String(u"utf-8") : String();
}

}  // namespace site
