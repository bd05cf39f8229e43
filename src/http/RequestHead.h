// Reading a request's head out of the bytes a connection has received: the
// empty lines a client may send before a request, where the head ends, and
// the limits it must keep. They work on the connection's input buffer only;
// the request loop owns the connection and waits for more bytes when these
// ask for them. Any thread; a scanner belongs to one request.
#pragma once

#include <memory>

#include "core/Text.h"

class VxBuffer;
class VxStringList;
class VxTextEncoding;

namespace http {

// Drops the empty lines (LF or CR LF) at the front of `input`, which a
// client may send before a request line. True when the first byte of a
// request follows; false when nothing does yet (the buffer is empty or holds
// a lone CR).
bool SkipEmptyLines(VxBuffer& input);

// What a request head may take. MaxHeadBytes is at least
// MaxRequestLineBytes + 2: a request line and its line end fit in a head, so
// whichever pieces the bytes come in, the same limit is met first.
struct HeadLimits {
  int MaxRequestLineBytes = 0;  // bytes of the request line, its line end excluded
  int MaxHeadBytes = 0;         // bytes of the head, line ends and the empty line included
  int MaxHeaderLines = 0;       // header lines, folded ones included; 0 or less: no count
};

// Where a scan of a head stands.
enum class HeadScan {
  kNeedMore,              // the head goes on past the bytes received
  kComplete,              // the head ends with its empty line (HeadBytes)
  kRequestLineTooLong,    // the request line is longer than MaxRequestLineBytes
  kNoSpaceInRequestLine,  // the request line has no space: it is not a request line
  kHeadTooLarge,          // the head passes MaxHeadBytes or MaxHeaderLines
};

// Finds the end of the head that starts at the front of a buffer, within
// the limits. Each call looks only at bytes the earlier calls did not see.
class RequestHeadScanner {
 public:
  explicit RequestHeadScanner(const HeadLimits& limits) : FLimits(limits) {}

  // `input` holds the head from its first byte; between two calls bytes may
  // only be appended to it. Once the answer is not kNeedMore it stays so.
  HeadScan Scan(const VxBuffer& input);
  // The bytes of the head, its empty line included, after kComplete.
  int HeadBytes() const { return FLineStart; }

 private:
  HeadLimits FLimits;
  int FLineStart = 0;   // where the line being scanned starts
  int FSearchFrom = 0;  // where the search for that line's LF goes on
  int FLines = 0;       // lines complete so far, the request line included
  HeadScan FEnd = HeadScan::kNeedMore;
};

// Takes a head of `headBytes` (RequestHeadScanner::HeadBytes) out of the
// front of `input`: the request line and the header lines in order, each
// without its line end (LF, or CR LF) and decoded with `encoding`.
void ExtractHead(VxBuffer& input, int headBytes, const std::shared_ptr<VxTextEncoding>& encoding,
                 String& requestLine, VxStringList& headerLines);

}  // namespace http
