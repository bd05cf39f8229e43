// The request loop every connection of the HTTP server runs: read a request,
// check it, read its body, decode it, hand it to the command event, write
// the answer, and go on with the next request or close.
#include "http/HTTPRequestLoop.h"

#include <vector>

#include "core/StringList.h"
#include "core/TextEncoding.h"
#include "http/Authentication.h"
#include "http/Cookie.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/HTTPServerExceptions.h"
#include "http/HeaderList.h"
#include "http/URI.h"
#include "net/Context.h"
#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "net/SocketHandle.h"
#include "net/TCPConnection.h"

namespace {

constexpr StringView kMsgErrorParsingCommand = u"Erreur lors de l'analyse de la commande.";
constexpr StringView kMsgReadTimeout = u"Délai de lecture.";
constexpr StringView kMsgUnsupportedAuthorisationScheme = u"Schéma d'autorisation non supporté.";
constexpr StringView kMsgChunkSizeTooLarge = u"Taille de bloc trop grande : ";

constexpr StringView kFormContentType = u"application/x-www-form-urlencoded";

// Socket errors that only mean the peer went away: connection aborted,
// reset by the peer, socket shut down.
constexpr int kErrConnectionAborted = 10053;
constexpr int kErrConnectionReset = 10054;
constexpr int kErrSocketShutDown = 10058;

// Waiting for body bytes of a request that announced none, in milliseconds.
constexpr int kUnannouncedBodyWait = 1;

// Largest body written together with its header: characters of a text,
// bytes of a stream. A larger body fills whole segments, which leave at
// once, and a file stream is then free to go out through sendfile (which an
// open write buffer rules out).
constexpr int64_t kCoalescedBodyLimit = 32768;

// Whether the body the response holds now is at most kCoalescedBodyLimit.
bool IsSmallBody(VxHTTPResponseInfo& response) {
  if (!response.ContentText().empty()) {
    return static_cast<int64_t>(response.ContentText().size()) <= kCoalescedBodyLimit;
  }
  if (response.ContentStream() != nullptr) return response.ContentStream()->Size() <= kCoalescedBodyLimit;
  return true;
}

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

int VersionNumberOf(StringView text) {
  const String trimmed = core::Trim(text);
  size_t digits = 0;
  if (!trimmed.empty() && (trimmed[0] == u'+' || trimmed[0] == u'-')) digits = 1;
  if (digits == trimmed.size()) return -1;
  for (size_t i = digits; i < trimmed.size(); ++i) {
    if (trimmed[i] < u'0' || trimmed[i] > u'9') return -1;
  }
  return core::TryStrToInt(trimmed).value_or(-1);
}

RequestLineParts SplitRequestLine(StringView line) {
  const size_t lastSpace = line.rfind(u' ');
  if (lastSpace == StringView::npos)
    VxHTTPErrorParsingCommandError::Toss(String(kMsgErrorParsingCommand));

  RequestLineParts parts;
  parts.Version = String(line.substr(lastSpace + 1));
  StringView number = parts.Version;
  const size_t slash = number.find(u'/');
  number = slash == StringView::npos ? StringView() : number.substr(slash + 1);
  const size_t dot = number.find(u'.');
  parts.VersionMajor = VersionNumberOf(number.substr(0, dot));
  parts.VersionMinor =
      VersionNumberOf(dot == StringView::npos ? StringView() : number.substr(dot + 1));

  const StringView rest = line.substr(0, lastSpace);
  const size_t firstSpace = rest.find(u' ');
  parts.Method = core::UpperCase(rest.substr(0, firstSpace));
  if (firstSpace != StringView::npos) parts.Target = String(rest.substr(firstSpace + 1));
  return parts;
}

VxHTTPCommandType CommandTypeOf(StringView command) {
  for (size_t i = 0; i < HTTPRequestStrings.size(); ++i) {
    if (core::SameText(HTTPRequestStrings[i], command)) return static_cast<VxHTTPCommandType>(i);
  }
  return hcUnknown;
}

bool CloseConnectionFor(bool keepAlive, bool atLeastHTTP11, StringView connection) {
  if (!keepAlive) return true;
  if (atLeastHTTP11) return core::SameText(connection, u"close");
  return !core::SameText(connection, u"keep-alive");
}

void SplitTarget(StringView target, String& uri, String& query) {
  const size_t question = target.find(u'?');
  uri = String(target.substr(0, question));
  query = question == StringView::npos ? String() : String(target.substr(question + 1));
}

String DocumentOf(const String& uri, String& host) {
  host.clear();
  if (uri == u"*") return uri;
  const VxURI parsed(uri);
  host = parsed.Host();
  return VxURI::URLDecode(parsed.Path()) + VxURI::URLDecode(parsed.Document());
}

int64_t ChunkSizeOf(StringView line) {
  const String sizeText = core::Trim(line.substr(0, line.find(u';')));
  if (sizeText.empty()) return 0;
  int64_t size = 0;
  for (char16_t c : sizeText) {
    const int digit = core::HexDigitValue(c);
    if (digit < 0) return 0;
    size = size * 16 + digit;
    if (size > kMaxChunkSize) {
      // Refused rather than read: no stream of ours takes a chunk this big.
      VxHTTPChunkSizeTooLargeError::Toss(String(kMsgChunkSizeTooLarge) + sizeText);
    }
  }
  return size;
}

String ExceptionMessageOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return core::FromUtf8(error.what());
}

}  // namespace http

bool VxCustomHTTPServer::ExecuteStep(VxContext* AContext) {
  VxTCPConnection* connection = AContext->Connection();
  if (connection == nullptr) return false;
  try {
    VxIOHandler& ioHandler = connection->RequireIOHandler();
    while (ServeRequest(AContext, ioHandler)) {
    }
  } catch (const VxSocketError& error) {
    DisconnectQuietly(*connection);
    if (!IsPeerGoneError(error.LastError())) throw;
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

bool VxCustomHTTPServer::ServeRequest(VxContext* AContext, VxIOHandler& AIOHandler) {
  const String line = ReadCheckedLine(AContext);
  const http::RequestLineParts parts = http::SplitRequestLine(line);

  // Both records live for this request only; the response goes first.
  const auto request = std::make_unique<VxHTTPRequestInfo>(this);
  const auto response =
      std::make_unique<VxHTTPResponseInfo>(this, AContext->Connection(), request.get());
  response->SetServerSoftware(core::Trim(FServerSoftware));
  AIOHandler.SetMaxCapturedLines(FMaximumHeaderLineCount);

  request->SetRawHTTPCommand(line);
  request->SetVersion(parts.Version);
  request->SetVersionMajor(parts.VersionMajor);
  request->SetVersionMinor(parts.VersionMinor);

  request->RawHeaders().Clear();
  AIOHandler.Capture(request->RawHeaders(), String(), false);
  request->ParseRawHeaders();

  response->SetCloseConnection(
      http::CloseConnectionFor(FKeepAlive, request->IsVersionAtLeast(1, 1), request->Connection()));

  request->SetCommand(request->MethodOverride().empty()
                          ? parts.Method
                          : core::UpperCase(request->MethodOverride()));
  const VxSocketHandle* binding = AContext->Binding();
  request->SetRemoteIP(binding != nullptr ? binding->PeerIP() : String());
  request->SetCommandType(http::CommandTypeOf(request->Command()));

  String uri;
  String query;
  http::SplitTarget(parts.Target, uri, query);
  request->SetURI(uri);
  request->SetQueryParams(query);
  String targetHost;
  request->SetDocument(http::DocumentOf(uri, targetHost));
  if (!targetHost.empty() && request->Host().empty()) request->SetHost(targetHost);

  if (!CheckRequestHeaders(AContext, *request, *response)) return false;

  const String contentTypeItem = core::Trim(
      StringView(request->ContentType()).substr(0, StringView(request->ContentType()).find(u';')));
  const bool isForm = core::SameText(contentTypeItem, kFormContentType);

  if (!ReadRequestBody(AContext, *request, *response)) return false;

  if (request->PostStream() != nullptr && isForm) {
    VxStream& body = *request->PostStream();
    std::vector<uint8_t> bytes(static_cast<size_t>(body.Size() - body.Position()));
    if (!bytes.empty()) body.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    request->SetFormParams(BytesToText(bytes, EncodingOfKind(tek8Bit)));
    FireDoneWithPostStream(AContext, *request);
  }

  String unparsed = request->FormParams();
  if (!request->QueryParams().empty()) {
    unparsed = unparsed.empty() ? request->QueryParams() : unparsed + u"&" + request->QueryParams();
  }
  request->SetUnparsedParams(unparsed);
  if (FParseParams)
    request->DecodeParams(isForm ? request->UnparsedParams() : request->QueryParams());

  LoadRequestCookies(*request);

  const String authorization = request->RawHeaders().Values(u"Authorization");
  if (!authorization.empty()) {
    String authType;
    String authData;
    http::SplitAuthorization(authorization, authType, authData);
    request->SetAuthExists(ParseAuthorization(
        AContext, authType, authData, request->AuthUsernameRef(), request->AuthPasswordRef()));
    if (!request->AuthExists()) {
      VxHTTPUnsupportedAuthorisationSchemeError::Toss(String(kMsgUnsupportedAuthorisationScheme));
    }
  }

  if (LookUpSession(AContext, *request, *response)) DispatchCommand(AContext, *request, *response);

  const bool withBody = request->CommandType() != hcHEAD;
  auto writeAnswer = [&] {
    if (!response->HeaderHasBeenWritten()) response->WriteHeader();
    const bool hasContent =
        !response->ContentText().empty() || response->ContentStream() != nullptr;
    if (hasContent && withBody) response->WriteContent();
  };
  if (withBody && !response->HeaderHasBeenWritten() && IsSmallBody(*response)) {
    // Header and body leave in one send. Sent apart, the body would wait for
    // the client's acknowledgement of the header (the socket keeps Nagle's
    // rule), which a client delays by up to tens of milliseconds.
    AIOHandler.WriteBufferOpen();
    try {
      writeAnswer();
    } catch (...) {
      // What was written so far leaves as it would have unbuffered; a
      // failure to send it is then the error reported.
      AIOHandler.WriteBufferClose();
      throw;
    }
    AIOHandler.WriteBufferClose();
  } else {
    writeAnswer();
    // A large body's last partial segment would otherwise wait for the
    // client's delayed acknowledgement.
    if (withBody) AIOHandler.PushOutput();
  }
  return !response->CloseConnection();
}

void VxCustomHTTPServer::DispatchCommand(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                          VxHTTPResponseInfo& AResponseInfo) {
  try {
    switch (ARequestInfo.CommandType()) {
      case hcHEAD:
      case hcGET:
      case hcPOST:
        FireCommandGet(AContext, ARequestInfo, AResponseInfo);
        break;
      default:
        FireCommandOther(AContext, ARequestInfo, AResponseInfo);
        break;
    }
  } catch (const VxSocketError&) {
    throw;
  } catch (const std::exception& error) {
    AResponseInfo.SetResponseNo(500);
    AResponseInfo.SetContentText(http::ExceptionMessageOf(error));
    FireCommandError(AContext, ARequestInfo, AResponseInfo, error);
  }
}

String VxCustomHTTPServer::ReadCheckedLine(VxContext* AContext) {
  VxIOHandler& ioHandler = AContext->Connection()->RequireIOHandler();
  String line = ioHandler.ReadLn();
  if (ioHandler.ReadLnTimedOut()) VxReadTimeoutError::Toss(String(kMsgReadTimeout));
  return line;
}

bool VxCustomHTTPServer::CheckRequestHeaders(VxContext* AContext,
                                              VxHTTPRequestInfo& ARequestInfo,
                                              VxHTTPResponseInfo& AResponseInfo) {
  if (!FireHeadersAvailable(AContext, ARequestInfo.URI(), ARequestInfo.RawHeaders())) {
    int responseNo = 0;
    String responseText;
    String contentText;
    FireHeadersBlocked(AContext, ARequestInfo.RawHeaders(), responseNo, responseText, contentText);
    AResponseInfo.SetResponseNo(responseNo);
    if (!responseText.empty()) AResponseInfo.SetResponseText(responseText);
    AResponseInfo.SetContentText(contentText);
    AResponseInfo.SetCloseConnection(true);
    AResponseInfo.WriteHeader();
    if (!contentText.empty()) AResponseInfo.WriteContent();
    return false;
  }

  if (!ARequestInfo.IsVersionAtLeast(1, 1)) return true;

  if (ARequestInfo.RawHeaders().Values(u"Host").empty()) {
    AResponseInfo.SetResponseNo(400);
    AResponseInfo.SetCloseConnection(true);
    AResponseInfo.WriteHeader();
    return false;
  }

  VxIOHandler& ioHandler = AContext->Connection()->RequireIOHandler();
  // The client sent its body without waiting: nothing to expect any more.
  if (!ioHandler.InputBufferIsEmpty()) return true;

  const String expectations = ARequestInfo.RawHeaders().Values(u"Expect");
  if (expectations.empty()) return true;
  if (!FireHeaderExpectations(AContext, expectations)) {
    AResponseInfo.SetResponseNo(417);
    AResponseInfo.SetCloseConnection(true);
    AResponseInfo.WriteHeader();
    return false;
  }
  if (core::LowerCase(expectations).find(u"100-continue") != String::npos) {
    // The interim status line and its empty line.
    ioHandler.WriteLn(ARequestInfo.Version() + u" 100 " + String(http::ResponseTextOf(100)) +
                      u"\r\n");
  }
  return true;
}

bool VxCustomHTTPServer::ReadRequestBody(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                          VxHTTPResponseInfo& AResponseInfo) {
  VxIOHandler& ioHandler = AContext->Connection()->RequireIOHandler();
  const String& transferEncoding = ARequestInfo.TransferEncoding();

  auto createPostStream = [&]() -> VxStream& {
    std::unique_ptr<VxStream> stream = FireCreatePostStream(AContext, ARequestInfo.RawHeaders());
    if (stream == nullptr) stream = std::make_unique<VxMemoryStream>();
    ARequestInfo.SetPostStream(std::move(stream));
    ARequestInfo.PostStream()->SetPosition(0);
    return *ARequestInfo.PostStream();
  };
  auto refuse = [&](int responseNo) {
    AResponseInfo.SetResponseNo(responseNo);
    AResponseInfo.SetCloseConnection(true);
    AResponseInfo.WriteHeader();
    return false;
  };

  if (transferEncoding.empty() || core::SameText(transferEncoding, u"identity")) {
    if (ARequestInfo.HasContentLength()) {
      VxStream& body = createPostStream();
      if (ARequestInfo.ContentLength() > 0) {
        ioHandler.ReadStream(body, ARequestInfo.ContentLength(), false);
        body.SetPosition(0);
      }
      return true;
    }
    if (ioHandler.InputBufferIsEmpty()) ioHandler.CheckForDataOnSource(kUnannouncedBodyWait);
    if (ioHandler.InputBufferIsEmpty()) return true;
    // Bytes follow a request that announced no body.
    return refuse(411);
  }

  if (core::LowerCase(transferEncoding).find(u"chunked") != String::npos) {
    VxStream& body = createPostStream();
    for (;;) {
      const String sizeLine = ReadCheckedLine(AContext);
      int64_t size;
      try {
        size = http::ChunkSizeOf(sizeLine);
      } catch (const VxHTTPChunkSizeTooLargeError&) {
        // No stream of ours takes a chunk this big: refuse it like any
        // other body the server cannot read.
        return refuse(400);
      }
      if (size == 0) break;
      ioHandler.ReadStream(body, size, false);
      ReadCheckedLine(AContext);  // the line end closing the chunk data
    }
    while (!ReadCheckedLine(AContext).empty()) {
      // Trailer lines are not used.
    }
    body.SetPosition(0);
    return true;
  }

  return refuse(400);
}

bool VxCustomHTTPServer::ParseAuthorization(VxContext* AContext, const String& AAuthType,
                                             const String& AAuthData, String& VUsername,
                                             String& VPassword) {
  return http::ParseAuthorization(OnParseAuthentication, AContext, AAuthType, AAuthData, VUsername,
                                  VPassword);
}

void VxCustomHTTPServer::LoadRequestCookies(VxHTTPRequestInfo& ARequestInfo) {
  VxStringList cookieValues;
  ARequestInfo.RawHeaders().Extract(u"Cookie", &cookieValues);
  ARequestInfo.Cookies().AddClientCookies(cookieValues);
}
