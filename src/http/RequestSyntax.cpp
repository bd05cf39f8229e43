/*
 * Checks the form of a request head and answers with a status to refuse it with, or 0 to let it
 * pass. The request line and the header lines are checked by separate functions that share the
 * control character test. Each returns at the first fault it meets and changes nothing.
 */
#include "http/RequestSyntax.h"

#include "http/HeaderList.h"
#include "http/HeaderValues.h"

namespace {

// Control characters a request head may not hold; a tab may only separate.
bool IsControl(char16_t c) {
  return c < 0x20 || c == 0x7F;
}

bool HoldsControl(StringView text, bool tabAllowed) {
  for (const char16_t c : text) {
    if (IsControl(c) && !(tabAllowed && c == u'\t')) return true;
  }
  return false;
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

}  // namespace

namespace http {

bool IsHttpVersionText(StringView version) {
  // The size test comes first, which keeps the indexes after it in range.
  return version.size() == 8 && version.substr(0, 5) == u"HTTP/" && IsDigit(version[5]) &&
         version[6] == u'.' && IsDigit(version[7]);
}

int RequestLineRefusalOf(StringView line) {
  const size_t firstSpace = line.find(u' ');
  if (firstSpace == StringView::npos) return kMalformedHead;
  const size_t secondSpace = line.find(u' ', firstSpace + 1);
  if (secondSpace == StringView::npos) return kMalformedHead;
  const StringView method = line.substr(0, firstSpace);
  const StringView target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  // Takes all that follows the second space, so a further space spoils the version: "GET /a b
  // HTTP/1.1" leaves "b HTTP/1.1", which is refused. Two spaces after the method give an empty
  // target instead.
  const StringView version = line.substr(secondSpace + 1);
  if (!IsToken(method) || target.empty() || HoldsControl(target, false) ||
      !IsHttpVersionText(version)) {
    return kMalformedHead;
  }
  return version[5] == u'1' ? 0 : kVersionNotSupported;
}

int HeaderLinesRefusalOf(const VxHeaderList& headers) {
  for (int i = 0; i < headers.Count(); ++i) {
    const StringView line = headers[i];
    if (HoldsControl(line, true)) return kMalformedHead;
    const bool continuation = !line.empty() && (line[0] == u' ' || line[0] == u'\t');
    if (continuation) {
      // Folded into the line above, which the first line does not have.
      if (i == 0) return kMalformedHead;
      continue;
    }
    // An empty line has no colon and is refused here too.
    const size_t colon = line.find(u':');
    if (colon == StringView::npos || !IsToken(line.substr(0, colon))) return kMalformedHead;
  }
  // Only duplicates are refused; a head without a Host line passes.
  if (headers.CountOfName(u"Host") > 1) return kMalformedHead;
  return 0;
}

}  // namespace http
