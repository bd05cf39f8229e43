/*
 * Splits a URI text into parts with plain character searches, rebuilds a text from those parts,
 * and percent-codes text by way of bytes. SetURI cuts pieces off a working copy, so each search
 * sees only what the earlier cuts left. URLEncode runs the whole chain: parse, encode three parts,
 * rebuild through GetFullURI, which raises on an empty protocol or host. Encoding and decoding ask
 * for UTF-8 when the caller gives no encoding.
 */
#include "http/URI.h"

#include <algorithm>

#include "core/TextEncoding.h"

namespace http {

namespace {

// The characters an encoding leaves as they are: printable ASCII but the
// given unsafe ones. A table, as every character of a text is asked.
class KeptCharacters {
 public:
  constexpr explicit KeptCharacters(StringView unsafe) {
    // Starting at 0x21 leaves the blank and the controls below it false, so they are escaped.
    for (char16_t c = 0x21; c < 0x80; ++c) FKept[c] = unsafe.find(c) == StringView::npos;
  }
  // The bound is tested first: a unit from 0x80 up would index past the table, and is escaped
  // instead.
  bool operator()(char16_t c) const { return c < 0x80 && FKept[c]; }

 private:
  bool FKept[0x80] = {};
};

// '%' is in the set, so text that is already escaped is escaped again: "%20" becomes "%2520". '&',
// '=' and '/' are kept, which preserves the structure of a query.
constexpr KeptCharacters kKeptInParams(u"*<>#%{}|\\^[]\"`");
// Differs from the set above only by '+'.
constexpr KeptCharacters kKeptInPath(u"*<>#%{}|\\^[]\"`+");

bool IsSlash(char16_t c) {
  return c == u'/' || c == u'\\';
}

// The value of a run of hexadecimal digits; -1 when empty or not all hex.
int ReadHex(StringView digits) {
  if (digits.empty()) return -1;
  int value = 0;
  for (const char16_t c : digits) {
    const int d = core::HexDigitValue(c);
    if (d < 0) return -1;
    // Callers pass at most four digits, so the value stays within 0xFFFF.
    value = value * 16 + d;
  }
  return value;
}

bool IsHighSurrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
// Takes an int so that the -1 of an unreadable escape can be passed in and is simply no surrogate.
bool IsLowSurrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Length of a "%uXXXX" escape at `at`, and its code unit (-1 when the four
// characters do not read).
int ReadUnicodeEscape(StringView text, size_t at, size_t& length) {
  // Needs IsUnicodeEscapeAt to hold at `at`, or the subtraction would wrap. Near the end of the
  // text fewer digits are accepted: a final "%u41" reads as 0x41 with length 4. The length is set
  // even when the digits do not read, so the caller can step over them.
  const size_t digits = std::min<size_t>(4, text.size() - (at + 2));
  length = 2 + digits;
  return ReadHex(text.substr(at + 2, digits));
}

bool IsUnicodeEscapeAt(StringView text, size_t at) {
  return at + 1 < text.size() && text[at] == u'%' && (text[at + 1] == u'u' || text[at + 1] == u'U');
}

String EncodeWith(const String& text, const KeptCharacters& keptAsIs,
                  const std::shared_ptr<VxTextEncoding>& byteEncoding) {
  // Most texts need no escape at all: they are copied whole, and the
  // encoding is fetched only for a text that has something to escape.
  size_t i = 0;
  while (i < text.size() && keptAsIs(text[i])) ++i;
  if (i == text.size()) return text;
  std::shared_ptr<VxTextEncoding> encoding = byteEncoding;
  EnsureEncodingOf(encoding, tekUTF8);
  String result;
  result.reserve(text.size() + 16);
  // The prefix scanned above is known to need no escape and is copied in one go.
  result.append(text, 0, i);
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (keptAsIs(c)) {
      result += c;
      continue;
    }
    // A surrogate pair is one character.
    size_t units = 1;
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) units = 2;
    const VxBytes bytes = encoding->GetBytes(text.substr(i, units));
    // One escape per byte, not per character: U+00E9 in UTF-8 is the bytes C3 A9 and gives two
    // escapes.
    for (const uint8_t b : bytes) result.append(u"%").append(core::IntToHex(b, 2));
    i += units - 1;
  }
  return result;
}

}  // namespace

}  // namespace http

VxURI::VxURI(const String& text) {
  if (!text.empty()) SetURI(text);
}

void VxURI::NormalizePath(String& text) {
  size_t start = 0;
  const size_t colon = text.find(u':');
  if (colon != String::npos) {
    start = colon + 1;
    if (start + 1 < text.size() && http::IsSlash(text[start]) && http::IsSlash(text[start + 1]))
      start += 2;
  }
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == u'?' || text[i] == u'#') break;
    if (text[i] == u'\\') text[i] = u'/';
  }
}

void VxURI::SetURI(const String& text) {
  FURI = text;
  NormalizePath(FURI);
  String rest = FURI;

  // The parts are assigned below only when found, so without clearing them an object parsed twice
  // would keep old values.
  FProtocol.clear();
  FUsername.clear();
  FPassword.clear();
  FHost.clear();
  FPort.clear();
  FPath.clear();
  FDocument.clear();
  FParams.clear();
  FBookmark.clear();
  FIPVersion = Vx_IPv4;

  // Query and bookmark: the text after the first '?' (less its '#' part),
  // or the text after a '#' when there is no '?'.
  auto takeQueryAndBookmark = [this](String& s) {
    const size_t question = s.find(u'?');
    if (question != String::npos) {
      FParams = s.substr(question + 1);
      s.erase(question);
      const size_t hash = FParams.find(u'#');
      if (hash != String::npos) {
        FBookmark = FParams.substr(hash + 1);
        FParams.erase(hash);
      }
    } else {
      const size_t hash = s.find(u'#');
      if (hash != String::npos) {
        FBookmark = s.substr(hash + 1);
        s.erase(hash);
      }
    }
  };

  const size_t scheme = rest.find(u"://");
  if (scheme != String::npos) {
    FProtocol = rest.substr(0, scheme);
    rest.erase(0, scheme + 3);
    // Done before the search for '/', since a query may hold slashes and '@': in "h?r=/x" the host
    // would otherwise become "h?r=".
    takeQueryAndBookmark(rest);

    const size_t slash = rest.find(u'/');
    String authority = rest.substr(0, slash);
    rest.erase(0, slash == String::npos ? rest.size() : slash + 1);

    // The last '@' ends the user information, so "a@b@h" gives the user "a@b" and the host "h".
    const size_t at = authority.rfind(u'@');
    if (at != String::npos) {
      const String userInfo = authority.substr(0, at);
      authority.erase(0, at + 1);
      // The first ':' separates the two, so a password may itself contain colons.
      const size_t colon = userInfo.find(u':');
      FUsername = userInfo.substr(0, colon);
      if (colon != String::npos) FPassword = userInfo.substr(colon + 1);
      if (FUsername.empty()) FPassword.clear();
    }

    // Brackets are looked for before any ':', because an IPv6 address is full of colons:
    // "[::1]:80" gives the host "::1" and the port "80".
    const size_t open = authority.find(u'[');
    const size_t close = authority.find(u']');
    if (open != String::npos && close != String::npos && close > open) {
      FHost = authority.substr(open + 1, close - open - 1);
      authority.erase(0, close + 1);
      const size_t colon = authority.find(u':');
      if (colon != String::npos) authority.erase(0, colon + 1);
      FIPVersion = Vx_IPv6;
    } else {
      const size_t colon = authority.find(u':');
      FHost = authority.substr(0, colon);
      authority.erase(0, colon == String::npos ? authority.size() : colon + 1);
    }
    // Whatever is left is taken as the port text; it is not checked to be a number.
    FPort = authority;

    const size_t lastSlash = rest.rfind(u'/');
    if (lastSlash != String::npos) {
      // The first '/' was erased with the authority and is put back here.
      FPath = u"/" + rest.substr(0, lastSlash + 1);
      rest.erase(0, lastSlash + 1);
    } else {
      FPath = u"/";
    }
  } else {
    // Without "://" there is no host to look for, and the path stays as written: "a/b" gives "a/"
    // and "b", while "b" alone leaves the path empty.
    takeQueryAndBookmark(rest);
    const size_t lastSlash = rest.rfind(u'/');
    if (lastSlash != String::npos) {
      FPath = rest.substr(0, lastSlash + 1);
      rest.erase(0, lastSlash + 1);
    }
  }
  FDocument = rest;
}

String VxURI::URI() {
  // An empty protocol or host raises here, before FURI is replaced.
  FURI = GetFullURI(ofAuthInfo | ofBookmark);
  return GetFullURI(0);
}

String VxURI::GetPathAndParams() const {
  String result = FPath + FDocument;
  if (!FParams.empty()) result += u"?" + FParams;
  return result;
}

String VxURI::GetFullURI(VxURIOptionalFields optionalFields) const {
  if (FProtocol.empty()) VxURIError::Toss(u"Le champ protocole est vide");
  if (FHost.empty()) VxURIError::Toss(u"Le champ hôte est vide");

  String result = FProtocol + u"://";
  if ((optionalFields & ofAuthInfo) && !FUsername.empty()) {
    result += FUsername;
    if (!FPassword.empty()) result += u":" + FPassword;
    result += u"@";
  }
  result += FIPVersion == Vx_IPv6 ? u"[" + FHost + u"]" : FHost;

  if (!FPort.empty()) {
    // Ports are compared as text, so "80" is left out for http but "080" is written.
    const bool usualPort = (core::SameText(FProtocol, u"HTTP") && FPort == u"80") ||
                           (core::SameText(FProtocol, u"HTTPS") && FPort == u"443") ||
                           (core::SameText(FProtocol, u"FTP") && FPort == u"21");
    if (!usualPort) result += u":" + FPort;
  }
  result += GetPathAndParams();
  if ((optionalFields & ofBookmark) && !FBookmark.empty()) result += u"#" + FBookmark;
  return result;
}

String VxURI::URLDecode(const String& text, const std::shared_ptr<VxTextEncoding>& byteEncoding) {
  std::shared_ptr<VxTextEncoding> encoding = byteEncoding;
  EnsureEncodingOf(encoding, tekUTF8);

  // Bytes are collected for the whole text and converted once at the end, because one character
  // may be spread over several escapes, as in "%C3%A9".
  VxBytes bytes;
  bytes.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c != u'%') {
      bytes.push_back(static_cast<uint8_t>(c & 0xFF));
      ++i;
      continue;
    }
    if (http::IsUnicodeEscapeAt(text, i)) {
      size_t length = 0;
      const int unit = http::ReadUnicodeEscape(text, i, length);
      i += length;
      // The escape has already been stepped over, so it leaves nothing in the result.
      if (unit < 0) continue;
      String units(1, static_cast<char16_t>(unit));
      // A high surrogate escape directly followed by a low surrogate escape
      // is one character: converting the halves apart would lose it.
      if (http::IsHighSurrogate(unit) && http::IsUnicodeEscapeAt(text, i)) {
        size_t nextLength = 0;
        const int next = http::ReadUnicodeEscape(text, i, nextLength);
        // When the next escape is no low surrogate, `i` stays on it and the main loop decodes it
        // by itself.
        if (http::IsLowSurrogate(next)) {
          units += static_cast<char16_t>(next);
          i += nextLength;
        }
      }
      // The units become bytes of the same encoding that BytesToText reads at the end, so they can
      // be mixed with the plain escapes.
      const VxBytes encoded = encoding->GetBytes(units);
      bytes.insert(bytes.end(), encoded.begin(), encoded.end());
      continue;
    }
    // A '%' at the very end has no digits, reads as -1 and is dropped.
    const size_t digits = std::min<size_t>(2, text.size() - (i + 1));
    const int value = http::ReadHex(StringView(text).substr(i + 1, digits));
    // Both characters are skipped even when they are not hex, so "a%zzb" gives "ab".
    i += 1 + digits;
    if (value >= 0) bytes.push_back(static_cast<uint8_t>(value));
  }
  return BytesToText(bytes, encoding);
}

String VxURI::PathEncode(const String& text, const std::shared_ptr<VxTextEncoding>& byteEncoding) {
  return http::EncodeWith(text, http::kKeptInPath, byteEncoding);
}

String VxURI::ParamsEncode(const String& text,
                           const std::shared_ptr<VxTextEncoding>& byteEncoding) {
  return http::EncodeWith(text, http::kKeptInParams, byteEncoding);
}

String VxURI::URLEncode(const String& text, const std::shared_ptr<VxTextEncoding>& byteEncoding) {
  VxURI uri(text);
  uri.SetPath(PathEncode(uri.Path(), byteEncoding));
  uri.SetDocument(PathEncode(uri.Document(), byteEncoding));
  uri.SetParams(ParamsEncode(uri.Params(), byteEncoding));
  return uri.URI();
}

String VxURI::DefaultPathOf(const VxURI& uri) {
  const String& path = uri.Path();
  const size_t lastSlash = path.rfind(u'/');
  // "/a/b/" gives "/a/b", while "/", an empty path and a path not starting with '/' give "/".
  if (!path.empty() && path[0] == u'/' && lastSlash != String::npos && lastSlash > 0)
    return path.substr(0, lastSlash);
  return u"/";
}
