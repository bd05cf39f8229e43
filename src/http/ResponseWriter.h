// The one place where a response reaches its connection. The response record
// builds what goes out (its header text and the body it names); the writer
// sends it through the connection's I/O handler, deciding only how: the
// header in one write, a small body in the same send as its header, a large
// one (or a file) on its own and then pushed out.
//
// A writer is a view on one connection's I/O handler, cheap to make: the
// request loop keeps one per connection, a record makes its own for
// WriteHeader, WriteContent and ServeFile. Connection thread only, like the
// records it writes.
#pragma once

#include <cstdint>

#include "core/Text.h"

class VxHTTPResponseInfo;
class VxIOHandler;

namespace http {

struct ResponseBody;

class ResponseWriter {
 public:
  // `io` outlives the writer.
  explicit ResponseWriter(VxIOHandler& io) : FIO(io) {}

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

  // The request loop's answer once the command event is done: what the
  // record has not sent yet, that is its header unless the handler wrote it,
  // then its body when it has one and `withBody` (false for HEAD). A small
  // body leaves in the same send as a header written here; otherwise the
  // transport is asked to push the tail of the body at once.
  void WriteAnswer(VxHTTPResponseInfo& response, bool withBody);
  // The interim answer to "Expect: 100-continue": `version` (the request's),
  // " 100 ", the reason text, and the empty line after it.
  void WriteContinue(const String& version);

 private:
  // WriteAnswer's part that goes out, buffered or not.
  void WriteRemaining(VxHTTPResponseInfo& response, bool withBody);
  void WriteBody(const ResponseBody& body);

  VxIOHandler& FIO;
};

}  // namespace http
