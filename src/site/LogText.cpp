#include "site/LogText.h"

#include "core/FileName.h"

namespace site {
namespace {

// The units the file-name decoding puts in place of a byte that is not
// UTF-8: U+DC00 plus the byte.
constexpr char16_t kFirstByteUnit = 0xDC80;
constexpr char16_t kLastByteUnit = 0xDCFF;

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

// Whether the unit at `i` is written as an escape. A byte unit that a high
// surrogate pairs is half of a character and stays.
bool NeedsEscape(StringView text, size_t i) {
  const char16_t c = text[i];
  if (c >= kFirstByteUnit && c <= kLastByteUnit) return i == 0 || !IsHighSurrogate(text[i - 1]);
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
      // A control character, or a byte unit: its low byte.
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
  AppendEscapedForLog(escaped, text);
  return escaped;
}

void AppendEscapedForLog(String& escaped, StringView text) {
  // Runs between the characters to escape are appended whole.
  size_t runStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!NeedsEscape(text, i)) continue;
    escaped.append(text.substr(runStart, i - runStart));
    AppendEscape(escaped, text[i]);
    runStart = i + 1;
  }
  escaped.append(text.substr(runStart));
}

String EscapeBytesForLog(std::string_view bytes) {
  return EscapeForLog(core::FromFileName(bytes));
}

}  // namespace site
