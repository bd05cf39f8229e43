// The request loop of the HTTP server: what every accepted connection runs,
// one request per step, on the thread serving the connection at the time.
// One RequestLoop per connection serves its requests one after the other, each through the same
// steps in order: read the request (line, header block, fields), check the head, read the body,
// decode what it carries (parameters, cookies, credentials), dispatch it to the command event, and
// write the answer through the response writer. The steps only go down, to the connection, the
// records, the writer and the server's events; the server is otherwise asked for nothing but its
// settings.
#pragma once

#include <cstdint>
#include <memory>

#include "core/Text.h"
#include "http/HTTPCommandType.h"
#include "http/ResponseWriter.h"
#include "net/Thread.h"

class VxContext;
class VxCustomHTTPServer;
class VxHTTPRequestInfo;
class VxHTTPResponseInfo;
class VxIOHandler;
class VxStream;
class VxStringList;

namespace http {

struct RequestLineParts;
enum class BodyFraming;

// Serves one request of the context's connection, with the connection's
// RequestLoop (made on first use and kept in the context's protocol state).
// True when the connection stays open for the next request. Otherwise the
// connection is closed (without a goodbye), also when a step raises. Of the
// exceptions, a socket error that only means the peer went away (10053,
// 10054, 10058) and VxClosedSocketError end quietly (false); every other one
// passes on to the connection engine, which reports it. No answer is written
// for any of them. The thread serving the context.
bool ServeStep(VxCustomHTTPServer& server, VxContext& context);
// When the connection, waiting for its next request with nothing buffered,
// is closed: HeadTimeout after its start before the first request,
// KeepAliveTimeout after the last answer since; net::kNoIdleDeadline when
// that time-out is 0 or less, or there is no connection. The thread serving
// the context.
uint64_t IdleDeadline(VxCustomHTTPServer& server, VxContext& context);

class RequestLoop : public net::OwnedData {
 public:
  // `io` is the I/O handler of the context's connection; the server, the
  // context and the handler outlive the loop. Sets the handler's read
  // time-out to the server's BodyTimeout.
  RequestLoop(VxCustomHTTPServer& server, VxContext& context, VxIOHandler& io);
  ~RequestLoop() override;
  RequestLoop(const RequestLoop&) = delete;
  RequestLoop& operator=(const RequestLoop&) = delete;

  // Reads one request and answers it. False when the connection is to be
  // closed now: no request came in time (nothing is written), the answer
  // says so (CloseConnection), or the request was refused with an answer
  // that closes (a head over the server's limits or cut short by its
  // time-out, a head of a form not served (RequestSyntax.h), a body framing
  // that cannot be trusted (RequestFraming.h), headers blocked by the
  // application, no Host, an Expect not accepted, a body that cannot be
  // read). Exceptions of the steps pass on.
  bool ServeOne();
  // See http::IdleDeadline.
  uint64_t IdleDeadline() const;

 private:
  // How reading a request's head ended.
  enum class HeadRead {
    kComplete,            // request line and header lines read
    kNoRequest,           // no request began within the wait
    kCutShort,            // the head did not arrive whole within HeadTimeout
    kRequestLineTooLong,  // above kMaxRequestLineBytes
    kHeadTooLarge,        // above kMaxHeadBytes or MaximumHeaderLineCount
    kNoRequestLine,       // the first line has no space: it is no request line
  };
  // How reading a chunked body ended.
  enum class ChunkRead { kComplete, kMalformed, kTooLarge, kTrailerTooLarge };

  // The steps of ServeOne, in their order. A step that answers false has
  // answered the request with a refusal that ends the connection.

  // Waits until a request's first byte is buffered, skipping the empty
  // lines before it: on a new connection up to HeadTimeout, between two
  // requests up to KeepAliveTimeout. False when none came in that time.
  bool AwaitRequest();
  // The request line and the header block, within the server's limits and
  // HeadTimeout from the request's first byte; kNoRequestLine as soon as the
  // first line shows no space.
  HeadRead ReadHead(String& requestLine, VxStringList& headerLines);
  // The request line's fields, the fields parsed from the header block, the
  // keep-alive decision, the command and the request target.
  void FillRequestHead(const String& line, const RequestLineParts& parts,
                       VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  void FillCommandAndTarget(const RequestLineParts& parts, VxHTTPRequestInfo& request);
  // OnHeadersAvailable's refusal, a body announced above kMaxBodyBytes
  // (413), a missing Host (HTTP/1.1 and later), and Expect (417, or the
  // interim 100 answer).
  bool CheckRequestHeaders(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  // The body into PostStream, as `framing` delimits it: Content-Length
  // bytes or chunks. A request of `commandType` that has no body without a
  // length (GET, HEAD, DELETE, OPTIONS, TRACE) reads nothing: what follows
  // is the next request. For the others, bytes that follow a request
  // announcing no body, or the client ending its side after it, are refused
  // (411). Refuses malformed chunks (400), a body above kMaxBodyBytes (413),
  // a chunk trailer above kMaxHeadBytes (431), a pause longer than
  // BodyTimeout (408), and a body the temporary folder has no room for
  // (507, OnBodyNotStored).
  bool ReadRequestBody(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response,
                       BodyFraming framing, VxHTTPCommandType commandType);
  // The form and query parameters, the cookies and the credentials (an
  // Authorization scheme nobody took leaves AuthExists false).
  void DecodeRequest(VxHTTPRequestInfo& request);
  // The session lookup, then the command event (unless the lookup stopped
  // the request); an exception of the event other than a socket error
  // becomes the 500 answer.
  void Dispatch(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);

  // Parts of the steps.
  // Waits for more bytes until `timeout` ms (0 or less: no limit) after
  // `start` (core::TickCount64). False when that time has passed; a peer
  // that closed raises VxConnClosedGracefullyError.
  bool Receive(uint64_t start, int timeout);
  // One line; raises VxReadTimeoutError ("Délai de lecture.") when the read
  // time-out fires first.
  String ReadCheckedLine();
  // The answer OnHeadersBlocked gives, closing; answers false.
  bool RefuseBlockedHeaders(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  // Answers with `responseNo` and a header only, closing; answers false.
  bool Refuse(VxHTTPResponseInfo& response, int responseNo);
  // Whether anything follows the head of a request that announced no body:
  // bytes already buffered, or bytes or the end of the client's side within
  // kUnannouncedBodyWait.
  bool BytesOrEndFollow();
  // 507, with what OnBodyNotStored adds, closing; answers false.
  bool RefuseUnstoredBody(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response,
                          const std::exception& error);
  // The stream OnCreatePostStream gives, or a RequestBodyStream keeping at
  // most kMaxBodyInMemory bytes in memory, at position 0.
  VxStream& CreatePostStream(VxHTTPRequestInfo& request, int64_t announcedSize);
  // Chunks into `body` up to the last one and its trailer lines.
  ChunkRead ReadChunks(VxStream& body);
  // FormParams from an urlencoded body of at most kMaxBodyInMemory bytes
  // (a larger one stays in PostStream), UnparsedParams, and Params when the
  // server decodes them.
  void ReadParameters(VxHTTPRequestInfo& request);
  // Every "Cookie" line's value, in header order, into the request's Cookies.
  void LoadRequestCookies(VxHTTPRequestInfo& request);

  // The connection's records, made with its first request and returned to
  // the state of new ones after each request (ResetToNew), so that each
  // request sees fresh records without their memory being made again.
  struct Records;
  // Both records back to new, whatever ended the request.
  class RecordsReset;

  VxCustomHTTPServer& FServer;
  VxContext& FContext;
  VxIOHandler& FIO;
  ResponseWriter FWriter;
  std::unique_ptr<Records> FRecords;
  // The request line being served, its memory kept between requests.
  String FRequestLine;
  // A request was answered on this connection: the next one is awaited
  // for KeepAliveTimeout.
  bool FAnswered = false;
  // Since when the connection waits for a request (core::TickCount64 ms):
  // its start, then the end of each answer.
  uint64_t FIdleSince;
};

}  // namespace http
