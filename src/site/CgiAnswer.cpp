#include "site/CgiAnswer.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "core/Stream.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "net/IOHandler.h"
#include "net/TCPConnection.h"

namespace site {
namespace {

constexpr int kNoContent = 204;
constexpr int kNotModified = 304;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// A body whose length nobody knows yet. Set as the record's stream while its
// header is written, it keeps the record from stating a Content-Length.
class UnknownLengthBody : public VxStream {
 public:
  int64_t Read(void* /*buffer*/, int64_t /*count*/) override { return 0; }
  int64_t Write(const void* /*buffer*/, int64_t /*count*/) override { return 0; }
  int64_t Seek(int64_t /*offset*/, VxSeekOrigin /*origin*/) override { return 0; }
  void SetSize(int64_t /*size*/) override {}
  int64_t Size() override { return -1; }
};

void WriteHeaderWithoutLength(VxHTTPResponseInfo& response) {
  response.SetContentLength(-1);
  response.SetContentStream(std::make_unique<UnknownLengthBody>());
  response.WriteHeader();
  response.DropContentStream();
}

void AppendText(VxBytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

CgiAnswer::CgiAnswer(VxHTTPRequestInfo& request, VxHTTPResponseInfo& response)
    : FRequest(request), FResponse(response) {}

VxIOHandler& CgiAnswer::Client() {
  return FResponse.TargetConnection()->RequireIOHandler();
}

bool CgiAnswer::Output(const uint8_t* data, size_t length) {
  if (!FHeaderComplete) {
    FHeaderBytes.append(reinterpret_cast<const char*>(data), length);
    const size_t end = CgiHeaderEnd(FHeaderBytes);
    if (end == std::string::npos) return FHeaderBytes.size() <= kMaxCgiHeaderSize;
    if (end > kMaxCgiHeaderSize) return false;
    FHeader = ParseCgiHeader(std::string_view(FHeaderBytes).substr(0, end));
    FHeaderComplete = true;
    FHeld.assign(FHeaderBytes.begin() + static_cast<std::ptrdiff_t>(end), FHeaderBytes.end());
    FHeaderBytes.clear();
  } else if (FMode != Mode::kNoBody) {
    FHeld.insert(FHeld.end(), data, data + length);
  }
  if (FHeld.size() >= kMaxHeldBody) Flush();
  return true;
}

void CgiAnswer::Flush() {
  if (!FHeaderComplete || FHeld.empty()) return;
  if (!Committed()) {
    Commit();
    return;
  }
  SendHeld(false);
  Client().PushOutput();
}

void CgiAnswer::Commit() {
  ApplyCgiHeader(FHeader, FResponse);
  const int status = FHeader.status;
  if (FRequest.CommandType() == hcHEAD || status == kNoContent || status == kNotModified) {
    FMode = Mode::kNoBody;
    FHeld.clear();
  } else if (FHeader.contentLength >= 0) {
    FMode = Mode::kDeclaredLength;
  } else if (FRequest.IsVersionAtLeast(1, 1)) {
    FMode = Mode::kChunked;
  } else {
    FMode = Mode::kUntilClose;
  }

  VxIOHandler& io = Client();
  // Header and the first bytes leave in one send.
  io.WriteBufferOpen();
  try {
    if (FMode == Mode::kChunked) {
      FResponse.SetContentLength(-1);
      FResponse.SetTransferEncoding(u"chunked");
      FResponse.WriteHeader();
    } else if (FMode == Mode::kUntilClose) {
      FResponse.SetCloseConnection(true);
      WriteHeaderWithoutLength(FResponse);
    } else if (FHeader.contentLength >= 0 &&
               (FMode == Mode::kDeclaredLength || FRequest.CommandType() == hcHEAD)) {
      FResponse.SetContentLength(FHeader.contentLength);
      FResponse.WriteHeader();
    } else {
      WriteHeaderWithoutLength(FResponse);
    }
    SendHeld(false);
  } catch (...) {
    io.WriteBufferClose();
    throw;
  }
  io.WriteBufferClose();
  io.PushOutput();
}

void CgiAnswer::SendHeld(bool last) {
  VxIOHandler& io = Client();
  switch (FMode) {
    case Mode::kUndecided:
    case Mode::kNoBody:
      FHeld.clear();
      return;
    case Mode::kDeclaredLength: {
      // Never more than declared: the excess would be read as the next answer.
      const int64_t room = std::max<int64_t>(0, FHeader.contentLength - FSent);
      const size_t count =
          static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(FHeld.size())));
      if (count < FHeld.size()) FResponse.SetCloseConnection(true);
      if (count > 0) io.Write(FHeld, static_cast<int>(count));
      FSent += static_cast<int64_t>(count);
      break;
    }
    case Mode::kUntilClose:
      if (!FHeld.empty()) io.Write(FHeld);
      FSent += static_cast<int64_t>(FHeld.size());
      break;
    case Mode::kChunked: {
      VxBytes chunk;
      if (!FHeld.empty()) {
        char size[20];
        const int digits = std::snprintf(size, sizeof size, "%zX", FHeld.size());
        chunk.reserve(FHeld.size() + 32);
        AppendText(chunk, std::string_view(size, static_cast<size_t>(digits)));
        AppendText(chunk, kLineEnd);
        chunk.insert(chunk.end(), FHeld.begin(), FHeld.end());
        AppendText(chunk, kLineEnd);
      }
      if (last) AppendText(chunk, kLastChunk);
      if (!chunk.empty()) io.Write(chunk);
      FSent += static_cast<int64_t>(FHeld.size());
      break;
    }
  }
  FHeld.clear();
}

bool CgiAnswer::Finish() {
  if (!FHeaderComplete) return false;
  if (Committed()) {
    SendHeld(true);
    // A script that wrote less than it declared leaves the client waiting
    // for the rest; closing tells it there is no more.
    if (FMode == Mode::kDeclaredLength && FSent != FHeader.contentLength) {
      FResponse.SetCloseConnection(true);
    }
    Client().PushOutput();
    return true;
  }
  const int status = FHeader.status;
  if (FRequest.CommandType() == hcHEAD || status == kNoContent || status == kNotModified) {
    Commit();
    return true;
  }
  // All of it is here: the engine sends it with its exact length.
  ApplyCgiHeader(FHeader, FResponse);
  auto body = std::make_unique<VxMemoryStream>();
  if (!FHeld.empty()) body->WriteBuffer(FHeld.data(), static_cast<int64_t>(FHeld.size()));
  FHeld.clear();
  FResponse.SetContentLength(-1);
  FResponse.SetContentStream(std::move(body));
  return true;
}

void CgiAnswer::Fail(int status, const String& page) {
  FHeld.clear();
  if (Committed()) {
    FResponse.SetCloseConnection(true);
    return;
  }
  AnswerGatewayError(FResponse, status, page);
}

void AnswerGatewayError(VxHTTPResponseInfo& response, int status, const String& page) {
  const bool closes = response.CloseConnection();
  response.SetResponseNo(status);
  response.SetCloseConnection(closes);
  response.SetContentType(u"text/html; charset=utf-8");
  response.SetContentText(page);
}

}  // namespace site
