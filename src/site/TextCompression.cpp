/*
 * Decides whether a static answer may go out gzipped, and builds its tag and body. The header
 * parsing works on views into the caller's text, splitting at commas and semicolons and trimming
 * blanks, so nothing is copied. Type and coding names are both matched through one ASCII
 * case-insensitive comparison. No state is kept between calls, and only the compression itself can
 * fail, by an exception.
 */
#include "site/TextCompression.h"

#include <zlib.h>

#include <array>

#include "core/Exception.h"

namespace site {
namespace {

// zlib's window bits plus 16: a gzip header and trailer around the stream.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;  // zlib's default

// Folds A to Z only; other characters come back unchanged, whatever the locale.
char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameCoding(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

StringView Trimmed(StringView text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

// Whether the parameters after a coding ("; q=0.5") leave it a quality
// above 0. A q value is 0 when it holds no digit other than 0.
bool QualityAboveZero(StringView parameters) {
  size_t at = 0;
  while (at < parameters.size()) {
    size_t end = parameters.find(u';', at);
    if (end == StringView::npos) end = parameters.size();
    const StringView parameter = Trimmed(parameters.substr(at, end - at));
    const size_t equals = parameter.find(u'=');
    if (equals != StringView::npos && SameCoding(Trimmed(parameter.substr(0, equals)), u"q")) {
      // One digit from 1 to 9 is enough: "0.5" passes at the 5, while "0", "0.000" and an empty
      // value run out and refuse. The first q decides; later parameters are not read.
      for (const char16_t c : Trimmed(parameter.substr(equals + 1))) {
        if (c >= u'1' && c <= u'9') return true;
      }
      return false;
    }
    at = end + 1;
  }
  return true;
}

}  // namespace

bool IsCompressibleType(StringView mediaType) {
  static constexpr std::array<StringView, 14> kTypes = {u"text/html",
                                                        u"text/css",
                                                        u"text/javascript",
                                                        u"application/javascript",
                                                        u"application/json",
                                                        u"image/svg+xml",
                                                        u"image/svg-xml",
                                                        u"text/plain",
                                                        u"text/markdown",
                                                        u"text/x-markdown",
                                                        u"text/xml",
                                                        u"application/xml",
                                                        u"application/xhtml+xml",
                                                        u"application/x-javascript"};
  // Without a semicolon, find gives npos and substr keeps the whole text, so "Text/HTML;
  // charset=utf-8" and "text/html" both match.
  const StringView type = Trimmed(mediaType.substr(0, mediaType.find(u';')));
  for (const StringView known : kTypes) {
    if (SameCoding(type, known)) return true;
  }
  return false;
}

bool AcceptsGzip(StringView acceptEncoding) {
  // -1: not listed; otherwise whether the quality is above 0.
  int gzip = -1;
  // Kept apart from gzip so that the order of the list does not matter: "*, gzip;q=0" ends with
  // any 1 and gzip 0, and is refused. An empty header leaves both at -1, also refused.
  int any = -1;
  size_t at = 0;
  while (at < acceptEncoding.size()) {
    size_t end = acceptEncoding.find(u',', at);
    if (end == StringView::npos) end = acceptEncoding.size();
    const StringView item = acceptEncoding.substr(at, end - at);
    const size_t semicolon = item.find(u';');
    const StringView coding = Trimmed(item.substr(0, semicolon));
    const StringView parameters =
        semicolon == StringView::npos ? StringView() : item.substr(semicolon + 1);
    if (SameCoding(coding, u"gzip") || SameCoding(coding, u"x-gzip")) {
      gzip = QualityAboveZero(parameters) ? 1 : 0;
    } else if (coding == u"*") {
      any = QualityAboveZero(parameters) ? 1 : 0;
    }
    at = end + 1;
  }
  // An explicit gzip entry wins over "*"; if several are listed, the last one counts.
  if (gzip >= 0) return gzip == 1;
  return any == 1;
}

String GzipTagOf(StringView strongTag) {
  String tag(u"W/");
  // The size test keeps a lone quote from serving as both the opening and the closing one. A tag
  // without quotes gets them: abc also becomes W/"abc-gzip".
  if (strongTag.size() >= 2 && strongTag.front() == u'"' && strongTag.back() == u'"') {
    tag.append(strongTag.substr(0, strongTag.size() - 1)).append(u"-gzip\"");
  } else {
    tag.append(u"\"").append(strongTag).append(u"-gzip\"");
  }
  return tag;
}

VxBytes GzipOf(const uint8_t* data, size_t length) {
  z_stream stream{};
  if (deflateInit2(&stream, kCompressionLevel, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Exception(u"Compression impossible (zlib).");
  }
  // deflateBound needs the initialised stream, as the bound depends on its settings and wrapper.
  // With room for the worst case, one deflate call with Z_FINISH can complete the stream, so no
  // output loop is needed.
  VxBytes out(deflateBound(&stream, static_cast<uLong>(length)));
  stream.next_in = const_cast<Bytef*>(data);  // zlib's API is not const
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // Read before deflateEnd; the stream is then released before the result is tested, so the throw
  // below does not leak it.
  const size_t produced = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw Exception(u"Compression impossible (zlib).");
  out.resize(produced);
  return out;
}

}  // namespace site
