#include "site/HtmlText.h"

#include "core/FileName.h"
#include "http/URI.h"

namespace site {

namespace {

// The character reference written for `c`; empty when `c` stays as it is.
StringView ReferenceFor(char16_t c) {
  switch (c) {
    case u'&':
      return u"&amp;";
    case u'<':
      return u"&lt;";
    case u'>':
      return u"&gt;";
    case u'"':
      return u"&quot;";
    case u'\'':
      return u"&#39;";
    default:
      return {};
  }
}

}  // namespace

void AppendHtmlEscaped(String& out, StringView text) {
  // Runs between the characters to replace are appended whole.
  size_t runStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const StringView reference = ReferenceFor(text[i]);
    if (reference.empty()) continue;
    out.append(text.substr(runStart, i - runStart));
    out.append(reference);
    runStart = i + 1;
  }
  out.append(text.substr(runStart));
}

String HtmlEscape(StringView text) {
  String escaped;
  escaped.reserve(text.size() + 16);
  AppendHtmlEscaped(escaped, text);
  return escaped;
}

String LinkPathEncode(const String& path) {
  // PathEncode turns "%" into "%25" first, so the escapes added here are
  // never encoded twice.
  String encoded = VxURI::PathEncode(path, core::FileNameEncoding());
  if (encoded.find_first_of(u"?\"'") == String::npos) return encoded;
  String link;
  link.reserve(encoded.size());
  for (const char16_t c : encoded) {
    switch (c) {
      case u'?':
        link += u"%3F";
        break;
      case u'"':
        link += u"%22";
        break;
      case u'\'':
        link += u"%27";
        break;
      default:
        link += c;
        break;
    }
  }
  return link;
}

}  // namespace site
