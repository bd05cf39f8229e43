#include "http/HTTPRequestLoop.h"

#include <memory>
#include <optional>
#include <vector>

#include "core/DateTime.h"
#include "core/Stream.h"
#include "core/StringList.h"
#include "core/TextEncoding.h"
#include "http/Authentication.h"
#include "http/Cookie.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/HTTPServerExceptions.h"
#include "http/HTTPSession.h"
#include "http/HeaderList.h"
#include "http/RequestBodyStream.h"
#include "http/RequestFraming.h"
#include "http/RequestHead.h"
#include "http/RequestLoopText.h"
#include "http/RequestSyntax.h"
#include "net/Buffer.h"
#include "net/Context.h"
#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "net/SocketErrors.h"
#include "net/SocketHandle.h"
#include "net/TCPConnection.h"

namespace {

constexpr StringView kMsgReadTimeout = u"Délai de lecture.";

constexpr StringView kFormContentType = u"application/x-www-form-urlencoded";

// Waiting for body bytes of a request that announced none, in milliseconds.
constexpr int kUnannouncedBodyWait = 1;

// Closes without a goodbye, keeping the error that is on its way out.
void DisconnectQuietly(VxTCPConnection& connection) {
  try {
    connection.Disconnect(false);
  } catch (...) {
  }
}

}  // namespace

namespace http {

namespace {

// The connection's loop, made on first use.
RequestLoop& LoopOf(VxCustomHTTPServer& server, VxContext& context) {
  if (auto* loop = dynamic_cast<RequestLoop*>(context.ProtocolState())) return *loop;
  auto made =
      std::make_unique<RequestLoop>(server, context, context.Connection()->RequireIOHandler());
  RequestLoop& loop = *made;
  context.SetProtocolState(std::move(made));
  return loop;
}

}  // namespace

bool ServeStep(VxCustomHTTPServer& server, VxContext& context) {
  VxTCPConnection* connection = context.Connection();
  if (connection == nullptr) return false;
  try {
    if (LoopOf(server, context).ServeOne()) return true;
  } catch (const VxSocketError& error) {
    DisconnectQuietly(*connection);
    if (!net::IsPeerGone(error)) throw;
    return false;
  } catch (const VxClosedSocketError&) {
    DisconnectQuietly(*connection);
    return false;
  } catch (...) {
    DisconnectQuietly(*connection);
    throw;
  }
  connection->Disconnect(false);
  return false;
}

uint64_t IdleDeadline(VxCustomHTTPServer& server, VxContext& context) {
  VxTCPConnection* connection = context.Connection();
  if (connection == nullptr || connection->IOHandler() == nullptr) return net::kNoIdleDeadline;
  return LoopOf(server, context).IdleDeadline();
}

struct RequestLoop::Records {
  // The response goes first, as it refers to the request.
  Records(VxCustomHTTPServer& server, ResponseWriter& writer)
      : request(&server), response(&server, &writer, &request) {}
  VxHTTPRequestInfo request;
  VxHTTPResponseInfo response;
};

// What a request left in the records (a body, a file, a session, cookies)
// goes when the request ends, as it went when the records were made per
// request.
class RequestLoop::RecordsReset {
 public:
  explicit RecordsReset(Records& records) : FRecords(records) {}
  ~RecordsReset() {
    FRecords.response.ResetToNew();
    FRecords.request.ResetToNew();
  }
  RecordsReset(const RecordsReset&) = delete;
  RecordsReset& operator=(const RecordsReset&) = delete;

 private:
  Records& FRecords;
};

RequestLoop::RequestLoop(VxCustomHTTPServer& server, VxContext& context, VxIOHandler& io)
    : FServer(server), FContext(context), FIO(io), FWriter(io), FIdleSince(core::TickCount64()) {
  FIO.SetReadTimeout(FServer.BodyTimeout());
}

RequestLoop::~RequestLoop() = default;

uint64_t RequestLoop::IdleDeadline() const {
  const int wait = FAnswered ? FServer.KeepAliveTimeout() : FServer.HeadTimeout();
  if (wait <= 0) return net::kNoIdleDeadline;
  return FIdleSince + static_cast<uint64_t>(wait);
}

bool RequestLoop::ServeOne() {
  if (!AwaitRequest()) return false;

  // The records are as new for each request, and what the request left in
  // them goes when it ends. The response writes through the connection's
  // writer.
  if (FRecords == nullptr) FRecords = std::make_unique<Records>(FServer, FWriter);
  const RecordsReset reset(*FRecords);
  VxHTTPRequestInfo* const request = &FRecords->request;
  VxHTTPResponseInfo* const response = &FRecords->response;
  response->SetServerSoftware(core::Trim(FServer.ServerSoftware()));

  String& line = FRequestLine;
  line.clear();
  switch (ReadHead(line, request->RawHeaders())) {
    case HeadRead::kComplete:
      break;
    case HeadRead::kNoRequest:
      return false;
    case HeadRead::kCutShort:
      return Refuse(*response, http::status::kRequestTimeout);
    case HeadRead::kRequestLineTooLong:
      return Refuse(*response, http::status::kUriTooLong);
    case HeadRead::kHeadTooLarge:
      return Refuse(*response, http::status::kHeaderFieldsTooLarge);
    case HeadRead::kNoRequestLine:
      return Refuse(*response, kMalformedHead);
  }
  // A head is refused whole for its form, before any of it is taken in.
  if (const int refusal = RequestLineRefusalOf(line)) return Refuse(*response, refusal);
  if (const int refusal = HeaderLinesRefusalOf(request->RawHeaders())) {
    return Refuse(*response, refusal);
  }
  const RequestLineParts parts = SplitRequestLine(line);
  FillRequestHead(line, parts, *request, *response);
  const RequestFraming framing = FramingOf(request->RawHeaders(), request->IsVersionAtLeast(1, 1));
  if (framing.Refusal != 0) return Refuse(*response, framing.Refusal);
  // The length the body is read by, however it was written.
  request->SetContentLength(framing.Kind == BodyFraming::kLength ? framing.Length : -1);
  if (!CheckRequestHeaders(*request, *response)) return false;
  if (!ReadRequestBody(*request, *response, framing.Kind, CommandTypeOf(parts.Method))) {
    return false;
  }
  DecodeRequest(*request);
  Dispatch(*request, *response);
  FWriter.WriteAnswer(*response, request->CommandType() != hcHEAD);
  FAnswered = true;
  FIdleSince = core::TickCount64();
  return !response->CloseConnection();
}

// ---- reading the request ----------------------------------------------------

bool RequestLoop::Receive(uint64_t start, int timeout) {
  int wait = VxTimeoutInfinite;
  if (timeout > 0) {
    const uint64_t elapsed = core::TickCount64() - start;
    if (elapsed >= static_cast<uint64_t>(timeout)) return false;
    wait = timeout - static_cast<int>(elapsed);
  }
  // A peer that closed ends the wait here, bytes of a head cut short included.
  FIO.CheckForDisconnect(true, true);
  return FIO.FillInputBuffer(true, wait, false) != -1;
}

bool RequestLoop::AwaitRequest() {
  VxBuffer& input = FIO.InputBuffer();
  if (SkipEmptyLines(input)) return true;  // pipelined: no wait, no system call
  // Counted from when the wait began, also across parks of the connection.
  const int wait = FAnswered ? FServer.KeepAliveTimeout() : FServer.HeadTimeout();
  do {
    if (!Receive(FIdleSince, wait)) return false;
  } while (!SkipEmptyLines(input));
  return true;
}

RequestLoop::HeadRead RequestLoop::ReadHead(String& requestLine, VxStringList& headerLines) {
  const uint64_t start = core::TickCount64();
  VxBuffer& input = FIO.InputBuffer();
  RequestHeadScanner scanner({VxCustomHTTPServer::kMaxRequestLineBytes,
                              VxCustomHTTPServer::kMaxHeadBytes, FServer.MaximumHeaderLineCount()});
  for (;;) {
    switch (scanner.Scan(input)) {
      case HeadScan::kComplete:
        ExtractHead(input, scanner.HeadBytes(), FIO.DefStringEncoding(), requestLine, headerLines);
        return HeadRead::kComplete;
      case HeadScan::kRequestLineTooLong:
        return HeadRead::kRequestLineTooLong;
      case HeadScan::kNoSpaceInRequestLine:
        return HeadRead::kNoRequestLine;
      case HeadScan::kHeadTooLarge:
        return HeadRead::kHeadTooLarge;
      case HeadScan::kNeedMore:
        if (!Receive(start, FServer.HeadTimeout())) return HeadRead::kCutShort;
        break;
    }
  }
}

String RequestLoop::ReadCheckedLine() {
  String line = FIO.ReadLn();
  if (FIO.ReadLnTimedOut()) VxReadTimeoutError::Toss(String(kMsgReadTimeout));
  return line;
}

void RequestLoop::FillRequestHead(const String& line, const RequestLineParts& parts,
                                  VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
  request.SetRawHTTPCommand(line);
  request.SetVersion(parts.Version);
  request.SetVersionMajor(parts.VersionMajor);
  request.SetVersionMinor(parts.VersionMinor);
  request.ParseRawHeaders();

  response.SetCloseConnection(CloseConnectionFor(
      FServer.KeepAlive(), request.IsVersionAtLeast(1, 1), request.Connection()));
  FillCommandAndTarget(parts, request);
}

void RequestLoop::FillCommandAndTarget(const RequestLineParts& parts, VxHTTPRequestInfo& request) {
  request.SetCommand(CommandOf(parts.Method, request.MethodOverride()));
  const VxSocketHandle* binding = FContext.Binding();
  request.SetRemoteIP(binding != nullptr ? binding->PeerIP() : String());
  request.SetCommandType(CommandTypeOf(request.Command()));

  String uri;
  String query;
  SplitTarget(parts.Target, uri, query);
  request.SetURI(uri);
  request.SetQueryParams(query);
  String targetAuthority;
  request.SetDocument(DocumentOf(uri, targetAuthority));
  // An absolute target names the host itself, whatever Host says (RFC
  // 9112, 3.2.2).
  if (!targetAuthority.empty()) request.SetHost(targetAuthority);
}

// ---- checking the head ------------------------------------------------------

bool RequestLoop::CheckRequestHeaders(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
  if (!FServer.FireHeadersAvailable(&FContext, request.URI(), request.RawHeaders())) {
    return RefuseBlockedHeaders(request, response);
  }
  // Refused before the client is told to send it.
  if (request.HasContentLength() && request.ContentLength() > VxCustomHTTPServer::kMaxBodyBytes) {
    return Refuse(response, http::status::kContentTooLarge);
  }
  if (!request.IsVersionAtLeast(1, 1)) return true;
  if (request.RawHeaders().Values(u"Host").empty())
    return Refuse(response, http::status::kBadRequest);

  // The client sent its body without waiting (bytes buffered here or held
  // inside the transport): nothing to expect any more.
  if (FIO.HasPendingInput()) return true;
  const String expectations = request.RawHeaders().Values(u"Expect");
  if (expectations.empty()) return true;
  if (!FServer.FireHeaderExpectations(&FContext, expectations)) {
    return Refuse(response, http::status::kExpectationFailed);
  }
  if (core::LowerCase(expectations).find(u"100-continue") != String::npos) {
    FWriter.WriteContinue();
  }
  return true;
}

bool RequestLoop::RefuseBlockedHeaders(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
  int responseNo = 0;
  String responseText;
  String contentText;
  FServer.FireHeadersBlocked(&FContext, request.RawHeaders(), responseNo, responseText,
                             contentText);
  response.SetResponseNo(responseNo);
  if (!responseText.empty()) response.SetResponseText(responseText);
  response.SetContentText(contentText);
  response.SetCloseConnection(true);
  FWriter.WriteHeader(response);
  if (!contentText.empty()) FWriter.WriteContent(response);
  return false;
}

bool RequestLoop::Refuse(VxHTTPResponseInfo& response, int responseNo) {
  response.SetResponseNo(responseNo);
  response.SetCloseConnection(true);
  FWriter.WriteHeader(response);
  return false;
}

bool RequestLoop::RefuseUnstoredBody(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response,
                                     const std::exception& error) {
  response.SetResponseNo(http::status::kInsufficientStorage);
  response.SetCloseConnection(true);
  try {
    FServer.FireBodyNotStored(&FContext, request, response, error);
  } catch (const VxSocketError&) {
    throw;
  } catch (const std::exception&) {
    // Its report failed too (the log may share the full disk): the answer
    // still goes out as the event left it.
  }
  // The connection ends here whatever the event did: the rest of the body
  // is still on its way.
  response.SetCloseConnection(true);
  FWriter.WriteAnswer(response, request.CommandType() != hcHEAD);
  return false;
}

// ---- reading the body -------------------------------------------------------

bool RequestLoop::ReadRequestBody(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response,
                                  BodyFraming framing, VxHTTPCommandType commandType) {
  try {
    if (framing == BodyFraming::kLength) {
      VxStream& body = CreatePostStream(request, request.ContentLength());
      if (request.ContentLength() > 0) {
        FIO.ReadStream(body, request.ContentLength(), false);
        body.SetPosition(0);
      }
      return true;
    }
    if (framing == BodyFraming::kNone) {
      // Bytes that follow are the next request (RFC 9112, 6.3).
      if (HasNoBodyWithoutLength(commandType)) return true;
      // Bytes follow a request that announced no body, or the client ended
      // its side as if the end of its bytes were the end of a body.
      if (BytesOrEndFollow()) return Refuse(response, http::status::kLengthRequired);
      return true;
    }
    switch (ReadChunks(CreatePostStream(request, -1))) {
      case ChunkRead::kComplete:
        return true;
      case ChunkRead::kMalformed:
        return Refuse(response, http::status::kBadRequest);
      case ChunkRead::kTooLarge:
        return Refuse(response, http::status::kContentTooLarge);
      case ChunkRead::kTrailerTooLarge:
        return Refuse(response, http::status::kHeaderFieldsTooLarge);
    }
    return Refuse(response, http::status::kBadRequest);
  } catch (const VxReadTimeoutError&) {
    return Refuse(response, http::status::kRequestTimeout);
  } catch (const VxTemporaryFolderFullError& error) {
    return RefuseUnstoredBody(request, response, error);
  } catch (const VxReadLnMaxLineLengthExceededError&) {
    // A chunk or trailer line longer than any this server reads.
    return Refuse(response, http::status::kBadRequest);
  }
}

bool RequestLoop::BytesOrEndFollow() {
  if (FIO.HasPendingInput()) return true;
  // Waited for on the socket without receiving: the end of the client's
  // side, once received, would close the connection before the refusal
  // could be written.
  if (VxSocketHandle* binding = FContext.Binding()) return binding->Readable(kUnannouncedBodyWait);
  FIO.CheckForDataOnSource(kUnannouncedBodyWait);
  return !FIO.InputBufferIsEmpty() || FIO.ClosedGracefully();
}

VxStream& RequestLoop::CreatePostStream(VxHTTPRequestInfo& request, int64_t announcedSize) {
  std::unique_ptr<VxStream> stream = FServer.FireCreatePostStream(&FContext, request.RawHeaders());
  if (stream == nullptr) {
    stream =
        std::make_unique<RequestBodyStream>(VxCustomHTTPServer::kMaxBodyInMemory, announcedSize);
  }
  request.SetPostStream(std::move(stream));
  request.PostStream()->SetPosition(0);
  return *request.PostStream();
}

RequestLoop::ChunkRead RequestLoop::ReadChunks(VxStream& body) {
  int64_t bodySize = 0;
  for (;;) {
    const std::optional<int64_t> size = ChunkSizeOf(ReadCheckedLine());
    if (!size) return ChunkRead::kMalformed;
    if (*size == 0) break;
    if (*size > VxCustomHTTPServer::kMaxBodyBytes - bodySize) return ChunkRead::kTooLarge;
    bodySize += *size;
    FIO.ReadStream(body, *size, false);
    // The line end closing the chunk data, and nothing else.
    if (!ReadCheckedLine().empty()) return ChunkRead::kMalformed;
  }
  // Trailer lines are not used; together they may take what a head may.
  int64_t trailerSize = 0;
  for (String line = ReadCheckedLine(); !line.empty(); line = ReadCheckedLine()) {
    trailerSize += static_cast<int64_t>(line.size()) + 2;
    if (trailerSize > VxCustomHTTPServer::kMaxHeadBytes) return ChunkRead::kTrailerTooLarge;
  }
  body.SetPosition(0);
  return ChunkRead::kComplete;
}

// ---- decoding what the request carries --------------------------------------

void RequestLoop::DecodeRequest(VxHTTPRequestInfo& request) {
  ReadParameters(request);
  LoadRequestCookies(request);
  request.SetAuthExists(ReadAuthorization(request.RawHeaders().Values(u"Authorization"),
                                          FServer.OnParseAuthentication, &FContext,
                                          request.AuthUsernameRef(), request.AuthPasswordRef()));
}

void RequestLoop::ReadParameters(VxHTTPRequestInfo& request) {
  const StringView contentType = request.ContentType();
  const bool isForm =
      core::SameText(core::Trim(contentType.substr(0, contentType.find(u';'))), kFormContentType);

  // A larger form stays in PostStream: decoded, it would take the memory
  // the stream spares.
  if (request.PostStream() != nullptr && isForm &&
      request.PostStream()->Size() <= VxCustomHTTPServer::kMaxBodyInMemory) {
    VxStream& body = *request.PostStream();
    std::vector<uint8_t> bytes(static_cast<size_t>(body.Size() - body.Position()));
    if (!bytes.empty()) body.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    request.SetFormParams(BytesToText(bytes, EncodingOfKind(tek8Bit)));
    FServer.FireDoneWithPostStream(&FContext, request);
  }

  String unparsed = request.FormParams();
  if (!request.QueryParams().empty()) {
    unparsed = unparsed.empty() ? request.QueryParams() : unparsed + u"&" + request.QueryParams();
  }
  request.SetUnparsedParams(unparsed);
  if (FServer.ParseParams()) {
    request.DecodeParams(isForm ? request.UnparsedParams() : request.QueryParams());
  }
}

void RequestLoop::LoadRequestCookies(VxHTTPRequestInfo& request) {
  VxStringList cookieValues;
  request.RawHeaders().Extract(u"Cookie", &cookieValues);
  request.Cookies().AddClientCookies(cookieValues);
}

// ---- dispatching ------------------------------------------------------------

void RequestLoop::Dispatch(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
  bool continueProcessing = true;
  LookUpSession(FServer, &FContext, request, response, continueProcessing);
  if (!continueProcessing) return;
  try {
    switch (request.CommandType()) {
      case hcHEAD:
      case hcGET:
      case hcPOST:
        FServer.FireCommandGet(&FContext, request, response);
        break;
      default:
        FServer.FireCommandOther(&FContext, request, response);
        break;
    }
  } catch (const VxSocketError&) {
    throw;
  } catch (const std::exception& error) {
    response.SetResponseNo(http::status::kInternalServerError);
    response.SetContentText(ExceptionMessageOf(error));
    FServer.FireCommandError(&FContext, request, response, error);
  }
}

}  // namespace http
