#include "http/ResponseWriter.h"

#include "core/Stream.h"
#include "http/HTTPResponseInfo.h"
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

}  // namespace

namespace http {

void ResponseWriter::WriteHeader(VxHTTPResponseInfo& response) {
  // Built whole before anything is sent: a failure while building writes nothing.
  FIO.Write(response.ComposeHeader());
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

void ResponseWriter::WriteAnswer(VxHTTPResponseInfo& response, bool withBody) {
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
  FIO.WriteBufferOpen();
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

void ResponseWriter::WriteContinue(const String& version) {
  // WriteLn ends the status line; the CR LF inside is the empty line after it.
  FIO.WriteLn(version + u" 100 " + String(ResponseTextOf(100)) + u"\r\n");
}

}  // namespace http
