#include "http/HTTPRequestLoop.h"

#include <algorithm>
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
#include "http/HeadText.h"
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
    // An answer still on its way is sent first: its scheduler closes the
    // connection once it has gone.
    VxIOHandler* io = connection->IOHandler();
    if (io != nullptr && io->DeferredOutput() && io->HasPendingOutput()) return false;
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

RequestLoop::RequestLoop(VxCustomHTTPServer& server, VxContext& context, VxIOHandler& io)
    : FServer(server), FContext(context), FIO(io), FWriter(io), FIdleSince(core::TickCount64()) {
  FIO.SetReadTimeout(FServer.BodyTimeout());
}

RequestLoop::~RequestLoop() = default;

uint64_t RequestLoop::IdleDeadline() const {
  const auto after = [](uint64_t since, int wait) {
    return wait <= 0 ? net::kNoIdleDeadline : since + static_cast<uint64_t>(wait);
  };
  switch (FStage) {
    case Stage::kAwaitRequest:
      break;
    case Stage::kHead:
      return after(FHeadStart, FServer.HeadTimeout());
    case Stage::kBody:
      return after(FBodyProgress, FServer.BodyTimeout());
  }
  return after(FIdleSince, FAnswered ? FServer.KeepAliveTimeout() : FServer.HeadTimeout());
}

bool RequestLoop::ServeOne() {
  FContext.SetNeedsInput(false);
  if (FStage == Stage::kAwaitRequest) {
    switch (AwaitRequest()) {
      case Fill::kMore:
        break;
      case Fill::kLater:
        return true;
      case Fill::kTimedOut:
        return false;
    }
    BeginRequest();
  }
  if (FStage == Stage::kHead) {
    String& line = FRequestLine;
    line.clear();
    const HeadRead read = ReadHead(line, FRequest->RawHeaders());
    if (read == HeadRead::kLater) return true;
    if (!TakeHead(read, line)) return EndRequest(false);
    FStage = Stage::kBody;
    FBodyStarted = false;
  }
  switch (ReadRequestBody(*FRequest, *FResponse)) {
    case Progress::kDone:
      break;
    case Progress::kLater:
      return true;
    case Progress::kRefused:
      return EndRequest(false);
  }
  DecodeRequest(*FRequest);
  Dispatch(*FRequest, *FResponse);
  FWriter.WriteAnswer(*FResponse, FRequest->CommandType() != hcHEAD);
  FAnswered = true;
  FIdleSince = core::TickCount64();
  return EndRequest(!FResponse->CloseConnection());
}

void RequestLoop::BeginRequest() {
  // The records are as new for each request (EndRequest returns them to
  // that state). The response writes through the connection's writer.
  if (FRecords == nullptr) FRecords = std::make_unique<Records>(FServer, FWriter);
  FRequest = &FRecords->request;
  FResponse = &FRecords->response;
  FResponse->SetServerSoftware(core::Trim(FServer.ServerSoftware()));
  FScanner.emplace(HeadLimits{VxCustomHTTPServer::kMaxRequestLineBytes,
                              VxCustomHTTPServer::kMaxHeadBytes, FServer.MaximumHeaderLineCount()});
  FHeadStart = core::TickCount64();
  FStage = Stage::kHead;
}

bool RequestLoop::TakeHead(HeadRead read, const String& line) {
  VxHTTPRequestInfo& request = *FRequest;
  VxHTTPResponseInfo& response = *FResponse;
  switch (read) {
    case HeadRead::kComplete:
      break;
    case HeadRead::kLater:
    case HeadRead::kNoRequest:
      return false;
    case HeadRead::kCutShort:
      return Refuse(response, http::status::kRequestTimeout);
    case HeadRead::kRequestLineTooLong:
      return Refuse(response, http::status::kUriTooLong);
    case HeadRead::kHeadTooLarge:
      return Refuse(response, http::status::kHeaderFieldsTooLarge);
    case HeadRead::kNoRequestLine:
      return Refuse(response, kMalformedHead);
  }
  // A head is refused whole for its form, before any of it is taken in.
  if (const int refusal = RequestLineRefusalOf(line)) return Refuse(response, refusal);
  if (const int refusal = HeaderLinesRefusalOf(request.RawHeaders())) {
    return Refuse(response, refusal);
  }
  const RequestLineViews parts = SplitRequestLineViews(line);
  FillRequestHead(line, parts, request, response);
  const RequestFraming framing = FramingOf(request.RawHeaders(), request.IsVersionAtLeast(1, 1));
  if (framing.Refusal != 0) return Refuse(response, framing.Refusal);
  // The length the body is read by, however it was written.
  request.SetContentLength(framing.Kind == BodyFraming::kLength ? framing.Length : -1);
  if (!CheckRequestHeaders(request, response)) return false;
  FFraming = framing.Kind;
  FBodyCommandType = CommandTypeOf(parts.Method);
  return true;
}

bool RequestLoop::EndRequest(bool keepOpen) {
  // What the request left in the records (a body, a file, a session,
  // cookies) goes now, as it went when the records were made per request.
  if (FResponse != nullptr) FResponse->ResetToNew();
  if (FRequest != nullptr) FRequest->ResetToNew();
  FResponse = nullptr;
  FRequest = nullptr;
  FScanner.reset();
  FStage = Stage::kAwaitRequest;
  return keepOpen;
}

// ---- reading the request ----------------------------------------------------

RequestLoop::Fill RequestLoop::Receive(uint64_t start, int timeout) {
  int wait = VxTimeoutInfinite;
  if (timeout > 0) {
    const uint64_t elapsed = core::TickCount64() - start;
    if (elapsed >= static_cast<uint64_t>(timeout)) return Fill::kTimedOut;
    wait = timeout - static_cast<int>(elapsed);
  }
  // A peer that closed ends the wait here, bytes of a head cut short included.
  FIO.CheckForDisconnect(true, true);
  if (!FContext.ParksForInput()) {
    return FIO.FillInputBuffer(true, wait, false) != -1 ? Fill::kMore : Fill::kTimedOut;
  }
  if (FIO.FillInputBuffer(true, 0, false) != -1) return Fill::kMore;
  // The scheduler runs the step again once bytes come, or once the wait's
  // time (IdleDeadline) has passed, which the next call then sees.
  FContext.SetNeedsInput(true);
  return Fill::kLater;
}

RequestLoop::Fill RequestLoop::ReceiveBody() {
  const Fill fill = Receive(FBodyProgress, FServer.BodyTimeout());
  if (fill == Fill::kMore) FBodyProgress = core::TickCount64();
  // What is buffered when the step parks: more at the next step is progress.
  if (fill == Fill::kLater) FBodyBuffered = FIO.InputBuffer().Size();
  return fill;
}

RequestLoop::Fill RequestLoop::AwaitRequest() {
  VxBuffer& input = FIO.InputBuffer();
  if (SkipEmptyLines(input)) return Fill::kMore;  // pipelined: no wait, no system call
  // Counted from when the wait began, also across parks of the connection.
  const int wait = FAnswered ? FServer.KeepAliveTimeout() : FServer.HeadTimeout();
  for (;;) {
    const Fill fill = Receive(FIdleSince, wait);
    if (fill != Fill::kMore) return fill;
    if (SkipEmptyLines(input)) return Fill::kMore;
  }
}

RequestLoop::HeadRead RequestLoop::ReadHead(String& requestLine, VxStringList& headerLines) {
  VxBuffer& input = FIO.InputBuffer();
  for (;;) {
    switch (FScanner->Scan(input)) {
      case HeadScan::kComplete:
        ExtractHead(input, FScanner->HeadBytes(), HeadEncoding(), requestLine, headerLines);
        return HeadRead::kComplete;
      case HeadScan::kRequestLineTooLong:
        return HeadRead::kRequestLineTooLong;
      case HeadScan::kNoSpaceInRequestLine:
        return HeadRead::kNoRequestLine;
      case HeadScan::kHeadTooLarge:
        return HeadRead::kHeadTooLarge;
      case HeadScan::kNeedMore:
        switch (Receive(FHeadStart, FServer.HeadTimeout())) {
          case Fill::kMore:
            break;
          case Fill::kLater:
            return HeadRead::kLater;
          case Fill::kTimedOut:
            return HeadRead::kCutShort;
        }
        break;
    }
  }
}

void RequestLoop::FillRequestHead(const String& line, const RequestLineViews& parts,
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

void RequestLoop::FillCommandAndTarget(const RequestLineViews& parts, VxHTTPRequestInfo& request) {
  request.SetCommand(
      CommandOf(parts.Method, FServer.HonoursMethodOverride() ? request.MethodOverride() : u""));
  const VxSocketHandle* binding = FContext.Binding();
  if (binding != nullptr) {
    request.SetRemoteIP(binding->PeerIP());
  } else {
    request.SetRemoteIP(StringView());
  }
  request.SetCommandType(CommandTypeOf(request.Command()));

  // Into the record's own texts, which keep their memory between requests.
  StringView uri;
  StringView query;
  SplitTargetViews(parts.Target, uri, query);
  request.SetURI(uri);
  request.SetQueryParams(query);
  FTargetAuthority.clear();
  DocumentInto(uri, FTargetDocument, FTargetAuthority);
  request.SetDocument(FTargetDocument);
  // An absolute target names the host itself, whatever Host says (RFC
  // 9112, 3.2.2).
  if (!FTargetAuthority.empty()) request.SetHost(FTargetAuthority);
}

// ---- checking the head ------------------------------------------------------

bool RequestLoop::CheckRequestHeaders(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
  if (!FServer.FireHeadersAvailable(&FContext, request.URI(), request.RawHeaders())) {
    return RefuseBlockedHeaders(request, response);
  }
  // Refused before the client is told to send it.
  if (request.HasContentLength() && request.ContentLength() > FServer.MaxBodyBytes()) {
    return Refuse(response, http::status::kContentTooLarge);
  }
  if (!request.IsVersionAtLeast(1, 1)) return true;
  if (!request.RawHeaders().HasNonEmptyValue(u"Host")) {
    return Refuse(response, http::status::kBadRequest);
  }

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
  if (!responseText.empty()) response.SetResponseText(core::ToUtf8Units(responseText));
  response.SetContentText(contentText);
  FServer.FireHeadersRefused(&FContext, request.RawHeaders(), response);
  response.SetCloseConnection(true);
  FWriter.WriteHeader(response);
  if (!response.ContentText().empty()) FWriter.WriteContent(response);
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

RequestLoop::Progress RequestLoop::ReadRequestBody(VxHTTPRequestInfo& request,
                                                   VxHTTPResponseInfo& response) {
  const auto refused = [](bool) { return Progress::kRefused; };
  // Bytes its scheduler took in since the step parked.
  if (FBodyStarted && FIO.InputBuffer().Size() > FBodyBuffered) {
    FBodyProgress = core::TickCount64();
  }
  try {
    if (FFraming == BodyFraming::kLength) return ReadLengthBody(request, response);
    if (FFraming == BodyFraming::kNone) {
      // Bytes that follow are the next request (RFC 9112, 6.3).
      if (HasNoBodyWithoutLength(FBodyCommandType)) return Progress::kDone;
      // Bytes follow a request that announced no body, or the client ended
      // its side as if the end of its bytes were the end of a body.
      if (BytesOrEndFollow()) return refused(Refuse(response, http::status::kLengthRequired));
      return Progress::kDone;
    }
    if (!FBodyStarted) {
      CreatePostStream(request, -1);
      FBodyStarted = true;
      FBodyProgress = core::TickCount64();
      FChunkStage = ChunkStage::kSize;
      FChunkedSize = 0;
      FTrailerSize = 0;
      FLineSearchFrom = 0;
    }
    switch (ReadChunks(*request.PostStream())) {
      case ChunkRead::kComplete:
        return Progress::kDone;
      case ChunkRead::kLater:
        return Progress::kLater;
      case ChunkRead::kMalformed:
        return refused(Refuse(response, http::status::kBadRequest));
      case ChunkRead::kTooLarge:
        return refused(Refuse(response, http::status::kContentTooLarge));
      case ChunkRead::kTrailerTooLarge:
        return refused(Refuse(response, http::status::kHeaderFieldsTooLarge));
    }
    return refused(Refuse(response, http::status::kBadRequest));
  } catch (const VxReadTimeoutError&) {
    return refused(Refuse(response, http::status::kRequestTimeout));
  } catch (const VxTemporaryFolderFullError& error) {
    return refused(RefuseUnstoredBody(request, response, error));
  } catch (const VxReadLnMaxLineLengthExceededError&) {
    // A chunk or trailer line longer than any this server reads.
    return refused(Refuse(response, http::status::kBadRequest));
  }
}

RequestLoop::Progress RequestLoop::ReadLengthBody(VxHTTPRequestInfo& request,
                                                  VxHTTPResponseInfo& response) {
  if (!FBodyStarted) {
    CreatePostStream(request, request.ContentLength());
    FBodyStarted = true;
    FBodyProgress = core::TickCount64();
    FBodyLeft = request.ContentLength();
  }
  VxStream& body = *request.PostStream();
  VxBuffer& input = FIO.InputBuffer();
  while (FBodyLeft > 0) {
    const int take = static_cast<int>(std::min<int64_t>(FBodyLeft, input.Size()));
    if (take > 0) {
      // Bytes may have come in before this step (its scheduler takes in
      // what a report announced): taking them is the body's progress.
      input.ExtractToStream(body, take);
      FBodyLeft -= take;
      FBodyProgress = core::TickCount64();
      continue;
    }
    switch (ReceiveBody()) {
      case Fill::kMore:
        break;
      case Fill::kLater:
        return Progress::kLater;
      case Fill::kTimedOut:
        Refuse(response, http::status::kRequestTimeout);
        return Progress::kRefused;
    }
  }
  if (request.ContentLength() > 0) body.SetPosition(0);
  return Progress::kDone;
}

bool RequestLoop::BytesOrEndFollow() {
  if (FIO.HasPendingInput()) return true;
  // Waited for on the socket without receiving: the end of the client's
  // side, once received, would close the connection before the refusal
  // could be written.
  // A connection that parks rather than waits judges by what has come:
  // the wait would hold its thread.
  const int wait = FContext.ParksForInput() ? 0 : kUnannouncedBodyWait;
  if (VxSocketHandle* binding = FContext.Binding()) return binding->Readable(wait);
  FIO.CheckForDataOnSource(wait);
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
  VxBuffer& input = FIO.InputBuffer();
  for (;;) {
    bool needMore = false;
    String line;
    switch (FChunkStage) {
      case ChunkStage::kSize: {
        if (!FIO.ReadLnBuffered(line, FLineSearchFrom)) {
          needMore = true;
          break;
        }
        const std::optional<int64_t> size = ChunkSizeOf(line);
        if (!size) return ChunkRead::kMalformed;
        if (*size == 0) {
          // Trailer lines are not used; together they may take what a head may.
          FChunkStage = ChunkStage::kTrailer;
          break;
        }
        if (*size > FServer.MaxBodyBytes() - FChunkedSize) return ChunkRead::kTooLarge;
        FChunkedSize += *size;
        FBodyLeft = *size;
        FChunkStage = ChunkStage::kData;
        break;
      }
      case ChunkStage::kData: {
        const int take = static_cast<int>(std::min<int64_t>(FBodyLeft, input.Size()));
        if (take == 0) {
          needMore = true;
          break;
        }
        input.ExtractToStream(body, take);
        FBodyLeft -= take;
        if (FBodyLeft == 0) FChunkStage = ChunkStage::kDataEnd;
        break;
      }
      case ChunkStage::kDataEnd:
        if (!FIO.ReadLnBuffered(line, FLineSearchFrom)) {
          needMore = true;
          break;
        }
        // The line end closing the chunk data, and nothing else.
        if (!line.empty()) return ChunkRead::kMalformed;
        FChunkStage = ChunkStage::kSize;
        break;
      case ChunkStage::kTrailer:
        if (!FIO.ReadLnBuffered(line, FLineSearchFrom)) {
          needMore = true;
          break;
        }
        if (line.empty()) {
          body.SetPosition(0);
          return ChunkRead::kComplete;
        }
        FTrailerSize += static_cast<int64_t>(line.size()) + 2;
        if (FTrailerSize > VxCustomHTTPServer::kMaxHeadBytes) return ChunkRead::kTrailerTooLarge;
        break;
    }
    if (!needMore) {
      FBodyProgress = core::TickCount64();
      continue;
    }
    switch (ReceiveBody()) {
      case Fill::kMore:
        break;
      case Fill::kLater:
        return ChunkRead::kLater;
      case Fill::kTimedOut:
        VxReadTimeoutError::Toss(String(kMsgReadTimeout));
    }
  }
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
