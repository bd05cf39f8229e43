// Turning a script's CGI output into the HTTP answer as it comes: the header
// block becomes the response header, the body's bytes go out unchanged.
//
// Output that is complete before anything had to be sent is left to the
// engine whole, with its exact Content-Length. Once the script pauses (a
// flush()) or its output grows large, the answer goes out as it comes: with
// the script's Content-Length when it gave one, otherwise chunked for an
// HTTP/1.1 client (whose connection stays open) and delimited by the end of
// the connection for an HTTP/1.0 client. HEAD and the statuses without a
// body (204, 304) get the header only.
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
class VxIOHandler;

namespace site {

// Body bytes held back at most before they go out, in bytes.
inline constexpr size_t kMaxHeldBody = 65536;

class CgiAnswer {
 public:
  // Both records are borrowed for the answer's life.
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
  // Whether the header has gone to the client.
  bool Committed() const { return FMode != Mode::kUndecided; }

 private:
  enum class Mode { kUndecided, kNoBody, kDeclaredLength, kChunked, kUntilClose };

  void Commit();
  // Sends the held body bytes in the answer's framing (with `last`, the end
  // of a chunked body too).
  void SendHeld(bool last);
  VxIOHandler& Client();

  VxHTTPRequestInfo& FRequest;
  VxHTTPResponseInfo& FResponse;
  std::string FHeaderBytes;  // the header block while it is incomplete
  bool FHeaderComplete = false;
  CgiResponseHeader FHeader;
  VxBytes FHeld;  // body bytes not sent yet
  Mode FMode = Mode::kUndecided;
  int64_t FSent = 0;  // body bytes sent
};

// The 502/503/504 answers of the PHP gateway: `status` with the French
// page, in UTF-8. Nothing else of the record changes.
void AnswerGatewayError(VxHTTPResponseInfo& response, int status, const String& page);

}  // namespace site
