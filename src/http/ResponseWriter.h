// The one place where a response reaches its connection, and the only place
// that frames a body. The response record builds what goes out (its header
// text and the body it names); the writer sends it through the connection's
// I/O handler and decides how the body is delimited on the wire.
//
// A body comes either whole from the record (WriteContent, WriteAnswer:
// its exact Content-Length) or in parts handed over as they are made
// (Begin, WritePart, Flush, End, Abort). For a body in parts the writer
// chooses the framing from the request and the answer: none for HEAD, 204
// and 304; the length when it is known; chunks for an HTTP/1.1 client;
// otherwise the end of the connection. It sets what the framing implies in
// the record (Content-Length, Transfer-Encoding, CloseConnection).
//
// The request loop keeps one writer per connection and installs it in each
// response record it makes; WriteHeader, WriteContent and ServeFile of the
// record ask it. Connection thread only, like the records it writes.
#pragma once

#include <cstdint>

#include "core/Bytes.h"
#include "core/Text.h"

class VxHTTPRequestInfo;
class VxHTTPResponseInfo;
class VxIOHandler;

namespace http {

struct ResponseBody;

// Whether the answer with `status` to `request` has a body: not for HEAD
// (null: no request, not HEAD), 204 or 304.
bool AnswerHasBody(const VxHTTPRequestInfo* request, int status);

class ResponseWriter {
 public:
  // `io` outlives the writer.
  explicit ResponseWriter(VxIOHandler& io) : FIO(io) {}
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  // The record's status line and header block (ComposeHeader) in one write,
  // into a write buffer the caller opened when there is one. Raises
  // VxHTTPHeaderAlreadyWrittenError, writing nothing, when the header was
  // written before; connection errors pass on.
  void WriteHeader(VxHTTPResponseInfo& response);
  // The header unless already written, then the body the record names
  // (Body), then the record lets its body go (ReleaseBody). A stream body
  // goes out with exactly the Content-Length announced: a stream that grew
  // meanwhile sends no more, one that shrank raises VxNoDataToReadError
  // ("Pas de données pour la lecture.") once what it had is sent, so that
  // the connection ends there.
  void WriteContent(VxHTTPResponseInfo& response);
  // The first `byteCount` bytes of a file (the count its header announced,
  // whatever the file holds by now), through the system's send-file path
  // when the transport has one; returns their count. Raises EFOpenError for
  // a file that cannot be opened, and VxNoDataToReadError, after sending
  // what it had, for a file that holds fewer bytes.
  int64_t WriteFile(const String& fileName, int64_t byteCount);

  // --- a body in parts ---------------------------------------------------
  // Begins the answer of `response` (borrowed until the request's answer is
  // over) with a body that comes in parts: `length` is its byte count when
  // known, -1 otherwise. Chooses the framing, sets the record's fields for
  // it and builds the header, which leaves with the first part (or at
  // Flush or End). Without a body, a HEAD answer still declares a known
  // length; otherwise the header states none. Raises
  // VxHTTPHeaderAlreadyWrittenError when the header was written before.
  void Begin(VxHTTPResponseInfo& response, int64_t length);
  // One part of the body, framed, in one send with the header when it has
  // not left yet. Dropped without a body; cut at the declared length, the
  // connection then closing after the answer, since the excess would be
  // read as the next answer. An empty part sends only a waiting header.
  void WritePart(const VxBytes& part);
  // What was written so far goes to the client at once.
  void Flush();
  // The body is complete: a last part (may be empty) and the end of the
  // chunks in one send, then pushed out. A body shorter than its declared
  // length closes the connection after the answer, which tells the client
  // there is no more.
  void End(const VxBytes& last = VxBytes());
  // The body stops short: the connection closes after what was sent, which
  // tells the client that the body is incomplete.
  void Abort();

  // The request loop's answer once the command event is done: what the
  // record has not sent yet, that is its header unless the handler wrote it
  // (or a header of an answer in parts still waiting), then its body when
  // it has one and `withBody` (false for HEAD). A small body leaves in the
  // same send as a header written here; otherwise the transport is asked to
  // push the tail of the body at once. The writer is then ready for the
  // next request's answer.
  void WriteAnswer(VxHTTPResponseInfo& response, bool withBody);
  // The interim answer to "Expect: 100-continue": the server's own version
  // (kStatusLineVersion, whatever the request's), " 100 ", the reason text,
  // and the empty line after it.
  void WriteContinue();

 private:
  // How a body in parts is delimited on the wire.
  enum class Framing {
    kNone,        // no answer in parts under way
    kNoBody,      // header only: HEAD, 204, 304
    kLength,      // Content-Length bytes
    kChunked,     // chunks, then the last chunk
    kUntilClose,  // the end of the connection
  };

  // WriteAnswer's part that goes out, buffered or not.
  void WriteRemaining(VxHTTPResponseInfo& response, bool withBody);
  void WriteBody(const ResponseBody& body);
  // The waiting header (if any), then `part` framed, then the last chunk
  // when `last`, all in one send.
  void SendPart(const VxBytes& part, bool last);
  // Forgets the answer in parts.
  void EndParts();

  VxIOHandler& FIO;
  // The answer in parts under way.
  Framing FFraming = Framing::kNone;
  VxHTTPResponseInfo* FResponse = nullptr;
  String FWaitingHeader;   // built by Begin, not sent yet
  VxBytes FHeaderBytes;    // WriteHeader's bytes, their memory kept between answers
  int64_t FDeclared = -1;  // the length declared (kLength)
  int64_t FSent = 0;       // body bytes sent
};

}  // namespace http
