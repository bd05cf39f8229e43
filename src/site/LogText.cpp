#include "site/LogText.h"

namespace site {
namespace {

bool NeedsEscape(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == u'\\' || c == 0x2028 || c == 0x2029;
}

void AppendEscape(String& out, char16_t c) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  switch (c) {
    case u'\r':
      out += u"\\r";
      return;
    case u'\n':
      out += u"\\n";
      return;
    case u'\t':
      out += u"\\t";
      return;
    case u'\\':
      out += u"\\\\";
      return;
    case 0x2028:
      out += u"\\u2028";
      return;
    case 0x2029:
      out += u"\\u2029";
      return;
    default:
      out += u"\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
      return;
  }
}

}  // namespace

String EscapeForLog(StringView text) {
  String escaped;
  escaped.reserve(text.size());
  // Runs between the characters to escape are appended whole.
  size_t runStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!NeedsEscape(text[i])) continue;
    escaped.append(text.substr(runStart, i - runStart));
    AppendEscape(escaped, text[i]);
    runStart = i + 1;
  }
  escaped.append(text.substr(runStart));
  return escaped;
}

}  // namespace site
