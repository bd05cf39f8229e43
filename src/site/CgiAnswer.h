// Turning a script's CGI output into the HTTP answer as it comes: the header
// block becomes the response header, the body's bytes go to the client
// unchanged.
//
// Output that is complete before anything had to be sent is left in the
// record whole, for the engine to send with its exact Content-Length. Once
// the script pauses (a flush()) or its output grows large, the answer goes
// out as it comes, handed in parts to the response writer, which frames it
// (with the script's Content-Length when it gave one). HEAD and the statuses
// without a body (204, 304) get the header only. A 500 with an empty body
// (a fatal error while PHP hides errors) gets a page that points to the log.
//
// One per request, on its connection thread. Writes to the client may raise
// the connection's errors.
#pragma once

#include <cstdint>
#include <string>

#include "core/Bytes.h"
#include "core/Text.h"
#include "site/CgiResponseHeader.h"

class VxHTTPRequestInfo;
class VxHTTPResponseInfo;

namespace http {
class ResponseWriter;
}  // namespace http

namespace site {

// Body bytes held back at most before they go out, in bytes.
inline constexpr size_t kMaxHeldBody = 65536;

class CgiAnswer {
 public:
  // Both records are borrowed for the answer's life; the response's writer
  // sends what goes out before the script ends.
  CgiAnswer(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);

  // Takes bytes of the script's standard output: the header block first,
  // then the body. False when the header block is too large
  // (kMaxCgiHeaderSize); nothing is sent then.
  bool Output(const uint8_t* data, size_t length);
  // The script has paused: what it wrote so far goes to the client.
  void Flush();
  // The script has ended: the answer is completed. False when no whole
  // header block came; nothing is sent then.
  bool Finish();
  // The script failed: the page answers with `status` when nothing was sent
  // yet; otherwise the connection closes after what was sent, which tells
  // the client that the body is incomplete.
  void Fail(int status, const String& page);

  bool HeaderComplete() const { return FHeaderComplete; }
  // Whether the answer has begun to go out, in parts.
  bool Committed() const { return FCommitted; }

 private:
  // The script's header into the record, and the answer in parts begun.
  void Commit();
  http::ResponseWriter& Writer();

  VxHTTPRequestInfo& FRequest;
  VxHTTPResponseInfo& FResponse;
  std::string FHeaderBytes;  // the header block while it is incomplete
  bool FHeaderComplete = false;
  CgiResponseHeader FHeader;
  VxBytes FHeld;  // body bytes not sent yet
  bool FCommitted = false;
};

// The 502/503/504 answers of the PHP gateway: `status` with the French
// page, in UTF-8. Nothing else of the record changes.
void AnswerGatewayError(VxHTTPResponseInfo& response, int status, const String& page);

}  // namespace site
