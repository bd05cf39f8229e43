#include "http/HTTPRequestLoop.h"

#include <memory>
#include <vector>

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
#include "http/RequestLoopText.h"
#include "net/Context.h"
#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "net/SocketHandle.h"
#include "net/TCPConnection.h"

namespace {

constexpr StringView kMsgReadTimeout = u"Délai de lecture.";

constexpr StringView kFormContentType = u"application/x-www-form-urlencoded";

// Socket errors that only mean the peer went away: connection aborted,
// reset by the peer, socket shut down.
constexpr int kErrConnectionAborted = 10053;
constexpr int kErrConnectionReset = 10054;
constexpr int kErrSocketShutDown = 10058;

// Waiting for body bytes of a request that announced none, in milliseconds.
constexpr int kUnannouncedBodyWait = 1;

bool IsPeerGoneError(int lastError) {
  return lastError == kErrConnectionAborted || lastError == kErrConnectionReset ||
         lastError == kErrSocketShutDown;
}

// Closes without a goodbye, keeping the error that is on its way out.
void DisconnectQuietly(VxTCPConnection& connection) {
  try {
    connection.Disconnect(false);
  } catch (...) {
  }
}

}  // namespace

namespace http {

void ServeConnection(VxCustomHTTPServer& server, VxContext& context) {
  VxTCPConnection* connection = context.Connection();
  if (connection == nullptr) return;
  try {
    RequestLoop loop(server, context, connection->RequireIOHandler());
    while (loop.ServeOne()) {
    }
  } catch (const VxSocketError& error) {
    DisconnectQuietly(*connection);
    if (!IsPeerGoneError(error.LastError())) throw;
    return;
  } catch (const VxClosedSocketError&) {
    DisconnectQuietly(*connection);
    return;
  } catch (...) {
    DisconnectQuietly(*connection);
    throw;
  }
  connection->Disconnect(false);
}

RequestLoop::RequestLoop(VxCustomHTTPServer& server, VxContext& context, VxIOHandler& io)
    : FServer(server), FContext(context), FIO(io), FWriter(io) {}

bool RequestLoop::ServeOne() {
  const String line = ReadCheckedLine();
  const RequestLineParts parts = SplitRequestLine(line);

  // Both records live for this request only; the response goes first.
  const auto request = std::make_unique<VxHTTPRequestInfo>(&FServer);
  const auto response =
      std::make_unique<VxHTTPResponseInfo>(&FServer, FContext.Connection(), request.get());

  ReadRequestHead(line, parts, *request, *response);
  if (!CheckRequestHeaders(*request, *response)) return false;
  if (!ReadRequestBody(*request, *response)) return false;
  DecodeRequest(*request);
  Dispatch(*request, *response);
  FWriter.WriteAnswer(*response, request->CommandType() != hcHEAD);
  return !response->CloseConnection();
}

// ---- reading the request ----------------------------------------------------

String RequestLoop::ReadCheckedLine() {
  String line = FIO.ReadLn();
  if (FIO.ReadLnTimedOut()) VxReadTimeoutError::Toss(String(kMsgReadTimeout));
  return line;
}

void RequestLoop::ReadRequestHead(const String& line, const RequestLineParts& parts,
                                  VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
  response.SetServerSoftware(core::Trim(FServer.ServerSoftware()));
  FIO.SetMaxCapturedLines(FServer.MaximumHeaderLineCount());

  request.SetRawHTTPCommand(line);
  request.SetVersion(parts.Version);
  request.SetVersionMajor(parts.VersionMajor);
  request.SetVersionMinor(parts.VersionMinor);

  request.RawHeaders().Clear();
  FIO.Capture(request.RawHeaders(), String(), false);
  request.ParseRawHeaders();

  response.SetCloseConnection(
      CloseConnectionFor(FServer.KeepAlive(), request.IsVersionAtLeast(1, 1), request.Connection()));
  FillCommandAndTarget(parts, request);
}

void RequestLoop::FillCommandAndTarget(const RequestLineParts& parts, VxHTTPRequestInfo& request) {
  request.SetCommand(request.MethodOverride().empty() ? parts.Method
                                                      : core::UpperCase(request.MethodOverride()));
  const VxSocketHandle* binding = FContext.Binding();
  request.SetRemoteIP(binding != nullptr ? binding->PeerIP() : String());
  request.SetCommandType(CommandTypeOf(request.Command()));

  String uri;
  String query;
  SplitTarget(parts.Target, uri, query);
  request.SetURI(uri);
  request.SetQueryParams(query);
  String targetHost;
  request.SetDocument(DocumentOf(uri, targetHost));
  if (!targetHost.empty() && request.Host().empty()) request.SetHost(targetHost);
}

// ---- checking the head ------------------------------------------------------

bool RequestLoop::CheckRequestHeaders(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
  if (!FServer.FireHeadersAvailable(&FContext, request.URI(), request.RawHeaders())) {
    return RefuseBlockedHeaders(request, response);
  }
  if (!request.IsVersionAtLeast(1, 1)) return true;
  if (request.RawHeaders().Values(u"Host").empty()) return Refuse(response, 400);

  // The client sent its body without waiting: nothing to expect any more.
  if (!FIO.InputBufferIsEmpty()) return true;
  const String expectations = request.RawHeaders().Values(u"Expect");
  if (expectations.empty()) return true;
  if (!FServer.FireHeaderExpectations(&FContext, expectations)) return Refuse(response, 417);
  if (core::LowerCase(expectations).find(u"100-continue") != String::npos) {
    FWriter.WriteContinue(request.Version());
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

// ---- reading the body -------------------------------------------------------

bool RequestLoop::ReadRequestBody(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
  const String& transferEncoding = request.TransferEncoding();
  if (transferEncoding.empty() || core::SameText(transferEncoding, u"identity")) {
    if (request.HasContentLength()) {
      VxStream& body = CreatePostStream(request);
      if (request.ContentLength() > 0) {
        FIO.ReadStream(body, request.ContentLength(), false);
        body.SetPosition(0);
      }
      return true;
    }
    if (FIO.InputBufferIsEmpty()) FIO.CheckForDataOnSource(kUnannouncedBodyWait);
    if (FIO.InputBufferIsEmpty()) return true;
    // Bytes follow a request that announced no body.
    return Refuse(response, 411);
  }
  if (core::LowerCase(transferEncoding).find(u"chunked") != String::npos) {
    if (ReadChunks(CreatePostStream(request))) return true;
    // No stream of ours takes a chunk this big: refused like any other body
    // the server cannot read.
    return Refuse(response, 400);
  }
  return Refuse(response, 400);
}

VxStream& RequestLoop::CreatePostStream(VxHTTPRequestInfo& request) {
  std::unique_ptr<VxStream> stream = FServer.FireCreatePostStream(&FContext, request.RawHeaders());
  if (stream == nullptr) stream = std::make_unique<VxMemoryStream>();
  request.SetPostStream(std::move(stream));
  request.PostStream()->SetPosition(0);
  return *request.PostStream();
}

bool RequestLoop::ReadChunks(VxStream& body) {
  for (;;) {
    const String sizeLine = ReadCheckedLine();
    int64_t size;
    try {
      size = ChunkSizeOf(sizeLine);
    } catch (const VxHTTPChunkSizeTooLargeError&) {
      return false;
    }
    if (size == 0) break;
    FIO.ReadStream(body, size, false);
    ReadCheckedLine();  // the line end closing the chunk data
  }
  while (!ReadCheckedLine().empty()) {
    // Trailer lines are not used.
  }
  body.SetPosition(0);
  return true;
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

  if (request.PostStream() != nullptr && isForm) {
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
    response.SetResponseNo(500);
    response.SetContentText(ExceptionMessageOf(error));
    FServer.FireCommandError(&FContext, request, response, error);
  }
}

}  // namespace http
