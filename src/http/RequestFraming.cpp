#include "http/RequestFraming.h"

#include <limits>
#include <optional>
#include <vector>

#include "core/StringList.h"
#include "http/HTTPStatus.h"
#include "http/HeaderList.h"
#include "http/HeaderValues.h"

namespace {

constexpr StringView kContentLength = u"Content-Length";
constexpr StringView kTransferEncoding = u"Transfer-Encoding";

// A Content-Length element: decimal digits only, no sign, no blank inside;
// a number beyond 64 bits saturates.
std::optional<int64_t> LengthOf(StringView text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// Every Content-Length line, each a list of one or more lengths that must
// all be the same (RFC 9110, 8.6). None when there is no line; a refusal
// when a line holds no length, a malformed one, or lengths differ.
http::RequestFraming FramingByLength(const VxHeaderList& headers) {
  http::RequestFraming framing;
  VxStringList lines;
  headers.Extract(kContentLength, &lines);
  for (int i = 0; i < lines.Count(); ++i) {
    const std::vector<String> elements = http::ListElementsOf(lines[i]);
    if (elements.empty()) return {http::BodyFraming::kNone, -1, http::status::kBadRequest};
    for (const String& element : elements) {
      const std::optional<int64_t> length = LengthOf(element);
      if (!length || (framing.Kind == http::BodyFraming::kLength && *length != framing.Length)) {
        return {http::BodyFraming::kNone, -1, http::status::kBadRequest};
      }
      framing = {http::BodyFraming::kLength, *length, 0};
    }
  }
  return framing;
}

// The transfer codings of every Transfer-Encoding line, in the order they
// were applied. Chunked must be the last, applied once, without parameters;
// any coding before it is one this server does not decode.
http::RequestFraming FramingByCoding(const VxHeaderList& headers) {
  const std::vector<String> codings =
      http::ListElementsOf(headers.CombinedValues(kTransferEncoding));
  if (codings.size() == 1 && core::SameText(codings[0], u"identity")) return {};
  if (codings.empty() || !core::SameText(codings.back(), u"chunked")) {
    return {http::BodyFraming::kNone, -1, http::status::kBadRequest};
  }
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    const StringView name = StringView(codings[i]).substr(0, codings[i].find(u';'));
    if (!http::IsToken(core::Trim(name)) || core::SameText(core::Trim(name), u"chunked")) {
      return {http::BodyFraming::kNone, -1, http::status::kBadRequest};
    }
  }
  if (codings.size() > 1) return {http::BodyFraming::kNone, -1, http::status::kNotImplemented};
  return {http::BodyFraming::kChunked, -1, 0};
}

}  // namespace

namespace http {

RequestFraming FramingOf(const VxHeaderList& headers, bool atLeastHTTP11) {
  if (headers.CountOfName(kTransferEncoding) == 0) return FramingByLength(headers);
  // Either may be what another reader of the same bytes goes by (RFC 9112,
  // 6.1); HTTP/1.0 has no transfer codings at all.
  if (headers.CountOfName(kContentLength) > 0 || !atLeastHTTP11) {
    return {BodyFraming::kNone, -1, http::status::kBadRequest};
  }
  return FramingByCoding(headers);
}

}  // namespace http
