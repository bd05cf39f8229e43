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
#include <optional>

#include "core/Text.h"
#include "http/HTTPCommandType.h"
#include "http/RequestHead.h"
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

struct RequestLineViews;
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

  // Reads one request and answers it. When the context ParksForInput, reading
  // never waits: a request whose bytes have not all come returns true with
  // the context's NeedsInput set, and the next call goes on where this one
  // stopped (IdleDeadline then says until when the bytes may come). False when the connection is to
  // be closed now: no request came in time (nothing is written), the answer says so
  // (CloseConnection), or the request was refused with an answer that closes (a head over the
  // server's limits or cut short by its time-out, a head of a form not served (RequestSyntax.h), a
  // body framing that cannot be trusted (RequestFraming.h), headers blocked by the application, no
  // Host, an Expect not accepted, a body that cannot be read). Exceptions of the steps pass on.
  bool ServeOne();
  // See http::IdleDeadline. While a request is being read, the deadline of
  // the wait for its next bytes: its head's first byte plus HeadTimeout, or
  // the body's last progress plus BodyTimeout.
  uint64_t IdleDeadline() const;

 private:
  // Where the request being served stands.
  enum class Stage { kAwaitRequest, kHead, kBody };
  // How a wait for more bytes ended.
  enum class Fill {
    kMore,      // bytes came (or the end, which the next receive raises)
    kTimedOut,  // the wait's time passed
    kLater,     // none now, and the context parks rather than waits (NeedsInput set)
  };
  // How a step that reads ended.
  enum class Progress { kDone, kRefused, kLater };
  // How reading a request's head ended.
  enum class HeadRead {
    kComplete,            // request line and header lines read
    kLater,               // more bytes to come, the context parks for them
    kNoRequest,           // no request began within the wait
    kCutShort,            // the head did not arrive whole within HeadTimeout
    kRequestLineTooLong,  // above kMaxRequestLineBytes
    kHeadTooLarge,        // above kMaxHeadBytes or MaximumHeaderLineCount
    kNoRequestLine,       // the first line has no space: it is no request line
  };
  // How reading a chunked body ended.
  enum class ChunkRead { kComplete, kMalformed, kTooLarge, kTrailerTooLarge, kLater };
  // Where the chunk decoder stands.
  enum class ChunkStage { kSize, kData, kDataEnd, kTrailer };

  // The steps of ServeOne, in their order. A step that answers false has
  // answered the request with a refusal that ends the connection.

  // Waits until a request's first byte is buffered, skipping the empty
  // lines before it: on a new connection up to HeadTimeout, between two
  // requests up to KeepAliveTimeout. kTimedOut when none came in that time.
  Fill AwaitRequest();
  // The records of a request whose first byte came, and the head's scan.
  void BeginRequest();
  // The request line and the header block, within the server's limits and
  // HeadTimeout from the request's first byte; kNoRequestLine as soon as the
  // first line shows no space.
  HeadRead ReadHead(String& requestLine, VxStringList& headerLines);
  // From a head read to the body: the refusals of its form, its fields, its
  // framing and the header checks. False when refused.
  bool TakeHead(HeadRead read, const String& line);
  // The records dropped, ready for the next request; answers `keepOpen`.
  bool EndRequest(bool keepOpen);
  // The request line's fields, the fields parsed from the header block, the
  // keep-alive decision, the command and the request target.
  void FillRequestHead(const String& line, const RequestLineViews& parts,
                       VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  void FillCommandAndTarget(const RequestLineViews& parts, VxHTTPRequestInfo& request);
  // OnHeadersAvailable's refusal, a body announced above MaxBodyBytes
  // (413), a missing Host (HTTP/1.1 and later), and Expect (417, or the
  // interim 100 answer).
  bool CheckRequestHeaders(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  // The body into PostStream, as `framing` delimits it: Content-Length
  // bytes or chunks. A request of `commandType` that has no body without a
  // length (GET, HEAD, DELETE, OPTIONS, TRACE) reads nothing: what follows
  // is the next request. For the others, bytes that follow a request
  // announcing no body, or the client ending its side after it, are refused
  // (411). Refuses malformed chunks (400), a body above MaxBodyBytes (413),
  // a chunk trailer above kMaxHeadBytes (431), a pause longer than
  // BodyTimeout (408), and a body the temporary folder has no room for
  // (507, OnBodyNotStored).
  Progress ReadRequestBody(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  // Content-Length bytes into the body, from where the last call stopped.
  Progress ReadLengthBody(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);
  // The form and query parameters, the cookies and the credentials (an
  // Authorization scheme nobody took leaves AuthExists false).
  void DecodeRequest(VxHTTPRequestInfo& request);
  // The session lookup, then the command event (unless the lookup stopped
  // the request); an exception of the event other than a socket error
  // becomes the 500 answer.
  void Dispatch(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response);

  // Parts of the steps.
  // Waits for more bytes until `timeout` ms (0 or less: no limit) after
  // `start` (core::TickCount64); when the context ParksForInput, takes only
  // what is there now. A peer that closed raises VxConnClosedGracefullyError.
  Fill Receive(uint64_t start, int timeout);
  // More body bytes within BodyTimeout of the body's last progress.
  Fill ReceiveBody();
  // The answer OnHeadersBlocked and OnHeadersRefused give, closing; answers false.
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
  // Chunks into `body` up to the last one and its trailer lines, from where
  // the last call stopped; raises VxReadTimeoutError ("Délai de lecture.")
  // on a pause longer than BodyTimeout.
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

  VxCustomHTTPServer& FServer;
  VxContext& FContext;
  VxIOHandler& FIO;
  ResponseWriter FWriter;
  std::unique_ptr<Records> FRecords;
  // The request line being served, its memory kept between requests.
  String FRequestLine;
  // Kept between requests for their memory: the target's document and
  // authority as they are decoded.
  String FTargetDocument;
  String FTargetAuthority;
  // A request was answered on this connection: the next one is awaited
  // for KeepAliveTimeout.
  bool FAnswered = false;
  // Since when the connection waits for a request (core::TickCount64 ms):
  // its start, then the end of each answer.
  uint64_t FIdleSince;

  // The request being served, kept from one step to the next while its
  // bytes come.
  Stage FStage = Stage::kAwaitRequest;
  uint64_t FHeadStart = 0;  // its first byte (core::TickCount64 ms)
  std::optional<RequestHeadScanner> FScanner;
  // The connection's records while a request is served; null between requests.
  VxHTTPRequestInfo* FRequest = nullptr;
  VxHTTPResponseInfo* FResponse = nullptr;
  BodyFraming FFraming{};
  VxHTTPCommandType FBodyCommandType{};  // the command type its method names
  bool FBodyStarted = false;             // the post stream made
  uint64_t FBodyProgress = 0;            // the body's last bytes (core::TickCount64 ms)
  int FBodyBuffered = 0;                 // input buffered when its step last parked
  int64_t FBodyLeft = 0;                 // of the length, or of the chunk being read
  ChunkStage FChunkStage = ChunkStage::kSize;
  int64_t FChunkedSize = 0;  // chunk data so far
  int64_t FTrailerSize = 0;  // trailer bytes so far
  int FLineSearchFrom = 0;   // ReadLnBuffered's place in the line being read
};

}  // namespace http
