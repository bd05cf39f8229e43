#include "http/IdHTTPRequestInfo.h"

#include "http/IdCharsets.h"
#include "http/IdCookie.h"
#include "http/IdHTTPSession.h"
#include "http/IdURI.h"
#include "net/IdTextEncoding.h"

TIdHTTPRequestInfo::TIdHTTPRequestInfo(TIdComponent* owner)
    : TIdRequestHeaderInfo(owner),
      FCookies(std::make_unique<TIdCookies>(this)),
      FParams(std::make_unique<TStringList>()) {
  SetContentLength(-1);
}

TIdHTTPRequestInfo::~TIdHTTPRequestInfo() = default;

bool TIdHTTPRequestInfo::IsVersionAtLeast(int major, int minor) const {
  return major < FVersionMajor || (major == FVersionMajor && minor <= FVersionMinor);
}

void TIdHTTPRequestInfo::DecodeParams(const String& text) {
  // The list is rebuilt aside and swapped in, so a reader never sees it half
  // filled.
  TStringList params;
  // An empty CharSet gives the 8-bit encoding: each byte is the character of
  // the same code.
  const std::shared_ptr<IIdTextEncoding> encoding = EncodingForCharset(CharSet());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'&', start);
    if (end == String::npos) end = text.size();
    String piece = text.substr(start, end - start);
    for (char16_t& c : piece) {
      if (c == u'+') c = u' ';
    }
    params.Add(TIdURI::URLDecode(piece, encoding));
    start = end + 1;
  }
  *FParams = std::move(params);
}
