#include "http/ResponseWriter.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/Stream.h"
#include "core/TextEncoding.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/HeadText.h"
#include "net/IOHandler.h"

namespace {

// Largest body written together with its header: characters of a text,
// bytes of a stream. A larger body fills whole segments, which leave at
// once, and a file stream is then free to go out through sendfile (which an
// open write buffer rules out).
constexpr int64_t kCoalescedBodyLimit = 32768;

// Whether the body the response holds now is at most kCoalescedBodyLimit.
bool IsSmallBody(const VxHTTPResponseInfo& response) {
  if (!response.ContentText().empty()) {
    return static_cast<int64_t>(response.ContentText().size()) <= kCoalescedBodyLimit;
  }
  if (response.ContentStream() != nullptr) {
    const int64_t length = response.ContentStreamLength() >= 0 ? response.ContentStreamLength()
                                                               : response.ContentStream()->Size();
    return length <= kCoalescedBodyLimit;
  }
  return true;
}

// Room for a small answer's header and body in one piece: the body's
// length (a text's characters, its bytes in the common one-byte charsets)
// and what a header usually takes.
int ExpectedAnswerBytes(const VxHTTPResponseInfo& response) {
  constexpr int64_t kUsualHeaderBytes = 512;
  int64_t body = 0;
  if (!response.ContentText().empty()) {
    body = static_cast<int64_t>(response.ContentText().size());
  } else if (response.ContentStream() != nullptr) {
    body = response.ContentStreamLength() >= 0 ? response.ContentStreamLength()
                                               : response.ContentStream()->Size();
  }
  return static_cast<int>(std::clamp<int64_t>(body, 0, kCoalescedBodyLimit) + kUsualHeaderBytes);
}

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

bool IsHead(const VxHTTPRequestInfo* request) {
  return request != nullptr && request->CommandType() == hcHEAD;
}

void AppendText(VxBytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

namespace http {

bool AnswerHasBody(const VxHTTPRequestInfo* request, int status) {
  return !IsHead(request) && status != http::status::kNoContent &&
         status != http::status::kNotModified;
}

void ResponseWriter::WriteHeader(VxHTTPResponseInfo& response) {
  // Built whole before anything is sent: a failure while building writes nothing.
  const String& head = response.ComposeHeader();
  // Each unit of the head text is one byte (HeadText.h), made in memory the
  // writer keeps between answers.
  const std::shared_ptr<VxTextEncoding>& encoding = HeadEncoding();
  const int charCount = static_cast<int>(head.size());
  const int byteCount = encoding->GetByteCount(head.data(), charCount);
  if (byteCount <= 0) return;
  if (FHeaderBytes.size() < static_cast<size_t>(byteCount)) {
    FHeaderBytes.resize(static_cast<size_t>(byteCount));
  }
  const int written = encoding->GetBytes(head.data(), charCount, FHeaderBytes.data(), byteCount);
  FIO.Write(FHeaderBytes, written);
}

void ResponseWriter::WriteContent(VxHTTPResponseInfo& response) {
  if (!response.HeaderHasBeenWritten()) WriteHeader(response);
  WriteBody(response.Body());
  response.ReleaseBody();
}

void ResponseWriter::WriteBody(const ResponseBody& body) {
  if (body.Text != nullptr) {
    FIO.Write(*body.Text, body.Encoding);
  } else if (body.Stream != nullptr) {
    body.Stream->SetPosition(body.StreamStart);
    const int64_t count =
        body.StreamBytes >= 0 ? body.StreamBytes : body.Stream->Size() - body.StreamStart;
    if (count > 0) FIO.Write(*body.Stream, count, false);  // count bytes from the position
  } else {
    FIO.Write(body.Page, body.Encoding);  // "" writes nothing
  }
}

int64_t ResponseWriter::WriteFile(const String& fileName, int64_t byteCount) {
  VxFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  FIO.Write(file, byteCount, false);  // from the file's start, where it was opened
  return byteCount;
}

void ResponseWriter::Begin(VxHTTPResponseInfo& response, int64_t length) {
  const VxHTTPRequestInfo* request = response.Request();
  Framing framing = Framing::kUntilClose;
  if (!AnswerHasBody(request, response.ResponseNo())) {
    framing = Framing::kNoBody;
  } else if (length >= 0) {
    framing = Framing::kLength;
  } else if (request == nullptr || request->IsVersionAtLeast(1, 1)) {
    framing = Framing::kChunked;
  }
  bool lengthUnknown = false;
  switch (framing) {
    case Framing::kNone:
      break;
    case Framing::kNoBody:
      // A HEAD answer declares the length a GET would get, when known.
      lengthUnknown = !(IsHead(request) && length >= 0);
      response.SetContentLength(lengthUnknown ? -1 : length);
      break;
    case Framing::kLength:
      response.SetContentLength(length);
      break;
    case Framing::kChunked:
      response.SetContentLength(-1);
      response.SetTransferEncoding(u"chunked");
      break;
    case Framing::kUntilClose:
      response.SetCloseConnection(true);
      response.SetContentLength(-1);
      lengthUnknown = true;
      break;
  }
  FWaitingHeader = response.ComposeHeader(lengthUnknown);
  FFraming = framing;
  FResponse = &response;
  FDeclared = length;
  FSent = 0;
}

void ResponseWriter::WritePart(const VxBytes& part) {
  SendPart(part, /*last=*/false);
}

void ResponseWriter::Flush() {
  if (!FWaitingHeader.empty()) SendPart(VxBytes(), /*last=*/false);
  FIO.PushOutput();
}

void ResponseWriter::End(const VxBytes& last) {
  SendPart(last, /*last=*/true);
  if (FFraming == Framing::kLength && FSent != FDeclared) FResponse->SetCloseConnection(true);
  FIO.PushOutput();
}

void ResponseWriter::Abort() {
  if (FResponse != nullptr) FResponse->SetCloseConnection(true);
}

void ResponseWriter::SendPart(const VxBytes& part, bool last) {
  size_t count = part.size();  // bytes of `part` that belong to the body
  VxBytes chunk;               // the chunked form of the part
  switch (FFraming) {
    case Framing::kNone:
      VxHTTPServerError::Toss(u"Aucune réponse en parties n'est commencée.");
    case Framing::kNoBody:
      count = 0;
      break;
    case Framing::kLength: {
      const int64_t room = std::max<int64_t>(0, FDeclared - FSent);
      count = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(count)));
      if (count < part.size()) FResponse->SetCloseConnection(true);
      break;
    }
    case Framing::kChunked:
      if (count > 0) {
        char size[20];
        const int digits = std::snprintf(size, sizeof size, "%zX", count);
        chunk.reserve(count + 32);
        AppendText(chunk, std::string_view(size, static_cast<size_t>(digits)));
        AppendText(chunk, kLineEnd);
        chunk.insert(chunk.end(), part.begin(), part.end());
        AppendText(chunk, kLineEnd);
      }
      if (last) AppendText(chunk, kLastChunk);
      break;
    case Framing::kUntilClose:
      break;
  }
  const VxBytes& out = FFraming == Framing::kChunked ? chunk : part;
  const size_t outCount = FFraming == Framing::kChunked ? chunk.size() : count;
  const bool headerWaits = !FWaitingHeader.empty();
  if (!headerWaits) {
    if (outCount > 0) FIO.Write(out, static_cast<int>(outCount));
  } else {
    // The header and the first bytes leave in one send.
    FIO.WriteBufferOpen();
    try {
      FIO.Write(std::exchange(FWaitingHeader, String()), HeadEncoding());
      if (outCount > 0) FIO.Write(out, static_cast<int>(outCount));
    } catch (...) {
      FIO.WriteBufferClose();
      throw;
    }
    FIO.WriteBufferClose();
  }
  FSent += static_cast<int64_t>(count);
}

void ResponseWriter::EndParts() {
  FFraming = Framing::kNone;
  FResponse = nullptr;
  FWaitingHeader.clear();
  FDeclared = -1;
  FSent = 0;
}

void ResponseWriter::WriteAnswer(VxHTTPResponseInfo& response, bool withBody) {
  if (FFraming != Framing::kNone) {
    // The answer went out in parts: only a header still waiting is left.
    Flush();
    EndParts();
    return;
  }
  if (!withBody || response.HeaderHasBeenWritten() || !IsSmallBody(response)) {
    WriteRemaining(response, withBody);
    // A large body's last partial segment would otherwise wait for the
    // client's delayed acknowledgement.
    if (withBody) FIO.PushOutput();
    return;
  }
  // Header and body leave in one send. Sent apart, the body would wait for
  // the client's acknowledgement of the header (the socket keeps Nagle's
  // rule), which a client delays by up to tens of milliseconds.
  FIO.WriteBufferOpen(-1, ExpectedAnswerBytes(response));
  try {
    WriteRemaining(response, withBody);
  } catch (...) {
    // What was written so far leaves as it would have unbuffered; a
    // failure to send it is then the error reported.
    FIO.WriteBufferClose();
    throw;
  }
  FIO.WriteBufferClose();
}

void ResponseWriter::WriteRemaining(VxHTTPResponseInfo& response, bool withBody) {
  if (!response.HeaderHasBeenWritten()) WriteHeader(response);
  if (withBody && response.HasContent()) WriteContent(response);
}

void ResponseWriter::WriteContinue() {
  // WriteLn ends the status line; the CR LF inside is the empty line after it.
  FIO.WriteLn(String(kStatusLineVersion) + u" 100 " +
                  core::ToUtf8Units(ResponseTextOf(http::status::kContinue)) + u"\r\n",
              HeadEncoding());
}

}  // namespace http
