#include "http/HTTPRequestInfo.h"

#include "core/Charsets.h"
#include "core/TextEncoding.h"
#include "http/Cookie.h"
#include "http/HTTPSession.h"
#include "http/URI.h"

VxHTTPRequestInfo::VxHTTPRequestInfo(VxComponent* owner)
    : VxRequestHeaderInfo(owner),
      FCookies(std::make_unique<VxCookies>(this)),
      FParams(std::make_unique<VxStringList>()) {
  SetContentLength(-1);
}

VxHTTPRequestInfo::~VxHTTPRequestInfo() = default;

void VxHTTPRequestInfo::ResetToNew() {
  // In the order the destructor lets them go.
  FPostStream.reset();
  FParams->Clear();
  FParams->SetNameValueSeparator(VxStringList().NameValueSeparator());
  FCookies->Clear();
  FSession.reset();
  VxRequestHeaderInfo::ResetToNew();
  FRawHTTPCommand.clear();
  FCommand.clear();
  FCommandType = hcUnknown;
  FVersion.clear();
  FVersionMajor = -1;
  FVersionMinor = -1;
  FURI.clear();
  FDocument.clear();
  FQueryParams.clear();
  FFormParams.clear();
  FUnparsedParams.clear();
  FRemoteIP.clear();
  FAuthExists = false;
  FAuthUsername.clear();
  FAuthPassword.clear();
  SetContentLength(-1);
}

bool VxHTTPRequestInfo::IsVersionAtLeast(int major, int minor) const {
  return major < FVersionMajor || (major == FVersionMajor && minor <= FVersionMinor);
}

void VxHTTPRequestInfo::DecodeParams(const String& text) {
  // The list is rebuilt aside and swapped in, so a reader never sees it half
  // filled.
  VxStringList params;
  // An empty CharSet gives the 8-bit encoding: each byte is the character of
  // the same code.
  const std::shared_ptr<VxTextEncoding> encoding = EncodingForCharset(CharSet());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'&', start);
    if (end == String::npos) end = text.size();
    String piece = text.substr(start, end - start);
    for (char16_t& c : piece) {
      if (c == u'+') c = u' ';
    }
    params.Add(VxURI::URLDecode(piece, encoding));
    start = end + 1;
  }
  *FParams = params;
}
