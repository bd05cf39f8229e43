// The request loop of the HTTP server: what every accepted connection runs,
// on its own thread. One RequestLoop per connection serves its requests one
// after the other, each through the same steps in order: read the request
// (line, header block, fields), check the head, read the body, decode what
// it carries (parameters, cookies, credentials), dispatch it to the command
// event, and write the answer through the response writer. The steps only
// go down, to the connection, the records, the writer and the server's
// events; the server is otherwise asked for nothing but its settings.
#pragma once

#include "core/Text.h"
#include "http/ResponseWriter.h"

class VxContext;
class VxCustomHTTPServer;
class VxHTTPRequestInfo;
class VxHTTPResponseInfo;
class VxIOHandler;
class VxStream;

namespace http {

struct RequestLineParts;

// Serves the requests of the context's connection until one ends it, then
// closes the connection (without a goodbye), also when a step raises. Of the
// exceptions, a socket error that only means the peer went away (10053,
// 10054, 10058) and VxClosedSocketError end quietly; every other one passes
// on to the connection engine, which reports it. No answer is written for
// any of them. Connection thread.
void ServeConnection(VxCustomHTTPServer& server, VxContext& context);

class RequestLoop {
 public:
  // `io` is the I/O handler of the context's connection; the server, the
  // context and the handler outlive the loop.
  RequestLoop(VxCustomHTTPServer& server, VxContext& context, VxIOHandler& io);
  RequestLoop(const RequestLoop&) = delete;
  RequestLoop& operator=(const RequestLoop&) = delete;

  // Reads one request and answers it. False when the connection is to be
  // closed now: the answer says so (CloseConnection), or the request was
  // refused (headers blocked by the application, no Host, an Expect not
  // accepted, a body that cannot be read). Exceptions of the steps pass on.
  bool ServeOne();

 private:
  // The steps of ServeOne, in their order. A step that answers false has
  // answered the request with a refusal that ends the connection.

  // One line; raises VxReadTimeoutError ("Délai de lecture.") when the read
  // time-out fires first.
  String ReadCheckedLine();
  // The request line's fields, the header block (at most
  // MaximumHeaderLineCount lines) and the fields parsed from it, the
  // keep-alive decision, the command and the request target.
  void ReadRequestHead(const String& line, const RequestLineParts& parts,
                       VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  void FillCommandAndTarget(const RequestLineParts& parts, VxHTTPRequestInfo& request);
  // OnHeadersAvailable's refusal, a missing Host (HTTP/1.1 and later), and
  // Expect (417, or the interim 100 answer).
  bool CheckRequestHeaders(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  // The body into PostStream: Content-Length bytes or chunks. Refuses bytes
  // that follow a request announcing no body (411) and transfer codings it
  // cannot read (400).
  bool ReadRequestBody(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  // The form and query parameters, the cookies and the credentials. Raises
  // VxHTTPUnsupportedAuthorisationSchemeError for a scheme nobody took.
  void DecodeRequest(VxHTTPRequestInfo& request);
  // The session lookup, then the command event (unless the lookup stopped
  // the request); an exception of the event other than a socket error
  // becomes the 500 answer.
  void Dispatch(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);

  // Parts of the steps.
  // The answer OnHeadersBlocked gives, closing; answers false.
  bool RefuseBlockedHeaders(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  // Answers with `responseNo` and a header only, closing; answers false.
  bool Refuse(VxHTTPResponseInfo& response, int responseNo);
  // The stream OnCreatePostStream gives, or an in-memory one, at position 0.
  VxStream& CreatePostStream(VxHTTPRequestInfo& request);
  // Chunks into `body` up to the last one and its trailer lines. False,
  // having read no further, at a chunk size beyond kMaxChunkSize.
  bool ReadChunks(VxStream& body);
  // FormParams from an urlencoded body, UnparsedParams, and Params when the
  // server decodes them.
  void ReadParameters(VxHTTPRequestInfo& request);
  // Every "Cookie" line's value, in header order, into the request's Cookies.
  void LoadRequestCookies(VxHTTPRequestInfo& request);

  VxCustomHTTPServer& FServer;
  VxContext& FContext;
  VxIOHandler& FIO;
  ResponseWriter FWriter;
};

}  // namespace http
