/*
 * Turns the output of a CGI script, arriving in pieces, into an HTTP answer. Bytes are gathered
 * until the header is complete and parsed; body bytes are then held. A small body stays held until
 * Finish hands it over whole, while one that reaches the limit, or an earlier Flush, commits the
 * answer and streams it through the response's writer. Once committed, a failure can only abort
 * the answer; before that, an error page can still take its place.
 */
#include "site/CgiAnswer.h"

#include <memory>
#include <string_view>

#include "core/Stream.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/HTTPStatus.h"
#include "http/ResponseWriter.h"
#include "site/ErrorPage.h"

namespace site {

CgiAnswer::CgiAnswer(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response)
    : FRequest(request), FResponse(response) {}

http::ResponseWriter& CgiAnswer::Writer() {
  return *FResponse.Writer();
}

bool CgiAnswer::Output(const uint8_t* data, size_t length) {
  if (!FHeaderComplete) {
    FHeaderBytes.append(reinterpret_cast<const char*>(data), length);
    const size_t end = CgiHeaderEnd(FHeaderBytes);
    // No end yet: more output may follow, as long as the bytes gathered stay within the limit.
    if (end == std::string::npos) return FHeaderBytes.size() <= kMaxCgiHeaderSize;
    if (end > kMaxCgiHeaderSize) return false;
    FHeader = ParseCgiHeader(std::string_view(FHeaderBytes).substr(0, end));
    FHeaderComplete = true;
    // The piece that completes the header may already hold the start of the body.
    FHeld.assign(FHeaderBytes.begin() + static_cast<std::ptrdiff_t>(end), FHeaderBytes.end());
    FHeaderBytes.clear();
  } else {
    FHeld.insert(FHeld.end(), data, data + length);
  }
  if (FHeld.size() >= kMaxHeldBody) Flush();
  return true;
}

void CgiAnswer::Flush() {
  if (!FHeaderComplete || FHeld.empty()) return;
  if (!FCommitted) Commit();
  Writer().WritePart(FHeld);
  FHeld.clear();
  Writer().Flush();
}

void CgiAnswer::Commit() {
  ApplyCgiHeader(FHeader, FResponse);
  Writer().Begin(FResponse, FHeader.contentLength);
  FCommitted = true;
}

bool CgiAnswer::Finish() {
  // The output ended before its header did; nothing has been sent, so Fail can still answer with a
  // page.
  if (!FHeaderComplete) return false;
  if (!FCommitted && http::AnswerHasBody(&FRequest, FHeader.status)) {
    // All of it is here: the engine sends it with its exact length.
    ApplyCgiHeader(FHeader, FResponse);
    if (FHeld.empty() && FHeader.status == http::status::kInternalServerError) {
      // php-cgi's answer to a fatal error while errors are not shown: an
      // empty page would leave the user guessing, the log has the reason.
      FResponse.SetContentLength(-1);
      FResponse.SetContentType(u"text/html; charset=utf-8");
      FResponse.SetContentText(EmptyScriptErrorPage(FRequest.Document()));
      return true;
    }
    auto body = std::make_unique<VxMemoryStream>();
    if (!FHeld.empty()) body->WriteBuffer(FHeld.data(), static_cast<int64_t>(FHeld.size()));
    FHeld.clear();
    // Drops the length the script declared, so that the size of the stream counts.
    FResponse.SetContentLength(-1);
    FResponse.SetContentStream(std::move(body));
    return true;
  }
  // Under way, or a header alone.
  if (!FCommitted) Commit();
  Writer().End(FHeld);
  FHeld.clear();
  return true;
}

void CgiAnswer::Fail(int status, const String& page) {
  FHeld.clear();
  if (FCommitted) {
    Writer().Abort();
    return;
  }
  AnswerGatewayError(FResponse, status, page);
}

void AnswerGatewayError(VxHTTPResponseInfo& response, int status, const String& page) {
  // Read before SetResponseNo and put back after it, so that setting the status cannot alter
  // whether the connection closes.
  const bool closes = response.CloseConnection();
  response.SetResponseNo(status);
  response.SetCloseConnection(closes);
  response.SetContentType(u"text/html; charset=utf-8");
  response.SetContentText(page);
}

}  // namespace site
