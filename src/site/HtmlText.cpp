#include "site/HtmlText.h"

#include "http/IdURI.h"

namespace site {

namespace {

bool HasHtmlSpecial(StringView text) {
  for (const char16_t c : text) {
    if (c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\'') return true;
  }
  return false;
}

}  // namespace

String HtmlEscape(StringView text) {
  // A listing escapes several texts per row; most have nothing to escape.
  if (!HasHtmlSpecial(text)) return String(text);
  String escaped;
  escaped.reserve(text.size() + 16);
  for (const char16_t c : text) {
    switch (c) {
      case u'&':
        escaped += u"&amp;";
        break;
      case u'<':
        escaped += u"&lt;";
        break;
      case u'>':
        escaped += u"&gt;";
        break;
      case u'"':
        escaped += u"&quot;";
        break;
      case u'\'':
        escaped += u"&#39;";
        break;
      default:
        escaped += c;
        break;
    }
  }
  return escaped;
}

String LinkPathEncode(const String& path) {
  // PathEncode turns "%" into "%25" first, so the escapes added here are
  // never encoded twice.
  String encoded = TIdURI::PathEncode(path);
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
