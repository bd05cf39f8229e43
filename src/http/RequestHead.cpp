#include "http/RequestHead.h"

#include "core/Bytes.h"
#include "core/StringList.h"
#include "net/Buffer.h"

namespace {

constexpr uint8_t kCR = '\r';
constexpr uint8_t kLF = '\n';

const VxBytes& LineFeed() {
  static const VxBytes lineFeed{kLF};
  return lineFeed;
}

const VxBytes& Space() {
  static const VxBytes space{' '};
  return space;
}

// The length of the line from `start` to the LF at `lineFeed`, a CR before
// the LF left out.
int LineLength(const VxBuffer& input, int start, int lineFeed) {
  int length = lineFeed - start;
  if (length > 0 && input.PeekByte(lineFeed - 1) == kCR) --length;
  return length;
}

}  // namespace

namespace http {

bool SkipEmptyLines(VxBuffer& input) {
  for (;;) {
    if (input.Size() == 0) return false;
    const uint8_t first = input.PeekByte(0);
    if (first == kCR) {
      if (input.Size() == 1) return false;  // the LF that may follow has not come yet
      // A CR that is no line end is the request's own.
      if (input.PeekByte(1) != kLF) return true;
      input.Remove(2);
    } else if (first == kLF) {
      input.Remove(1);
    } else {
      return true;
    }
  }
}

HeadScan RequestHeadScanner::Scan(const VxBuffer& input) {
  if (FEnd != HeadScan::kNeedMore) return FEnd;
  const int size = input.Size();
  while (FSearchFrom < size) {
    const int lineFeed = input.IndexOf(LineFeed(), FSearchFrom);
    if (lineFeed < 0) {
      FSearchFrom = size;
      break;
    }
    const int length = LineLength(input, FLineStart, lineFeed);
    if (FLines == 0) {
      if (length > FLimits.MaxRequestLineBytes) return FEnd = HeadScan::kRequestLineTooLong;
      // Known at once, without waiting for a header block it does not begin.
      const int space = length > 0 ? input.IndexOf(Space(), 0) : -1;
      if (space < 0 || space >= length) return FEnd = HeadScan::kNoSpaceInRequestLine;
    }
    if (lineFeed + 1 > FLimits.MaxHeadBytes) return FEnd = HeadScan::kHeadTooLarge;
    FLineStart = FSearchFrom = lineFeed + 1;
    if (FLines > 0 && length == 0) return FEnd = HeadScan::kComplete;
    ++FLines;
    if (FLimits.MaxHeaderLines > 0 && FLines - 1 > FLimits.MaxHeaderLines) {
      return FEnd = HeadScan::kHeadTooLarge;
    }
  }
  // The line still arriving: a request line may be followed by its CR only.
  if (FLines == 0 && size - FLineStart > FLimits.MaxRequestLineBytes + 1) {
    return FEnd = HeadScan::kRequestLineTooLong;
  }
  if (size > FLimits.MaxHeadBytes) return FEnd = HeadScan::kHeadTooLarge;
  return HeadScan::kNeedMore;
}

void ExtractHead(VxBuffer& input, int headBytes, const std::shared_ptr<VxTextEncoding>& encoding,
                 String& requestLine, VxStringList& headerLines) {
  bool first = true;
  while (headBytes > 0) {
    const int lineFeed = input.IndexOf(LineFeed(), 0);
    const int length = LineLength(input, 0, lineFeed);
    if (first) {
      input.ExtractToString(length, encoding, requestLine);
      first = false;
    } else if (length > 0) {
      String line = headerLines.SpareLine();
      input.ExtractToString(length, encoding, line);
      headerLines.Add(std::move(line));
    }
    input.Remove(lineFeed + 1 - length);
    headBytes -= lineFeed + 1;
  }
}

}  // namespace http
