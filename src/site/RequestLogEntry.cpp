#include "site/RequestLogEntry.h"

#include <cstdint>

#include "core/Stream.h"
#include "http/HTTPRequestInfo.h"
#include "site/LogText.h"

namespace site {
namespace {

// The decoded query parameters, one "name=value" line each, CR LF after each.
String QueryParameterText(const VxHTTPRequestInfo& request) {
  // Without form fields the record's parameters are the query's alone.
  if (request.FormParams().empty()) return request.Params().Text();
  // Decoded by a scratch record, so the rule (and the charset) is the
  // engine's own.
  VxHTTPRequestInfo queryOnly(nullptr);
  queryOnly.SetCharSet(request.CharSet());
  queryOnly.DecodeParams(request.QueryParams());
  return queryOnly.Params().Text();
}

// Bytes of the request's body: the stream when it is kept, else the form
// text it became (one character per byte).
int64_t BodySize(const VxHTTPRequestInfo& request) {
  if (VxStream* body = request.PostStream()) return body->Size();
  return static_cast<int64_t>(request.FormParams().size());
}

}  // namespace

String RequestLogEntry(const VxHTTPRequestInfo& request) {
  String parameters = core::Trim(QueryParameterText(request));
  const int64_t bodySize = BodySize(request);
  if (bodySize > 0) {
    if (!parameters.empty()) parameters += u"\r\n";
    parameters += u"(corps de " + core::IntToStr(bodySize) + u" octets)";
  }
  return EscapeForLog(u"Requete(" + request.Command() + u"," + request.Document() + u"," +
                      parameters + u")");
}

}  // namespace site
