// Fuzzes the reading of a request head out of the received bytes: the empty
// lines skipped before a request, the scan for the head's end within the
// limits (chosen by the input's first bytes, small enough to be reached),
// and the extraction of its lines. The bytes arrive in pieces the input
// chooses too: the answer must not depend on them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "core/StringList.h"
#include "core/TextEncoding.h"
#include "http/RequestHead.h"
#include "net/Buffer.h"

namespace {

void Append(VxBuffer& buffer, const VxBytes& bytes, size_t from, size_t to) {
  if (to > from) buffer.Write(bytes, static_cast<int>(to - from), static_cast<int>(from));
}

// Scans `bytes` received in pieces cut at `cuts` (ascending), stopping at
// the first answer that is not kNeedMore.
http::HeadScan ScanInPieces(const http::HeadLimits& limits, const VxBytes& bytes,
                            const std::vector<size_t>& cuts, VxBuffer& buffer, int& headBytes) {
  http::RequestHeadScanner scanner(limits);
  http::HeadScan scan = http::HeadScan::kNeedMore;
  size_t from = 0;
  for (size_t cut : cuts) {
    Append(buffer, bytes, from, cut);
    from = cut;
    scan = scanner.Scan(buffer);
    if (scan != http::HeadScan::kNeedMore) break;
  }
  headBytes = scanner.HeadBytes();
  return scan;
}

// The length of the input's first line without its CR LF; -1 without a LF.
long FirstLineLength(const VxBytes& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    return static_cast<long>(i > 0 && bytes[i - 1] == '\r' ? i - 1 : i);
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader reader(data, size);
  http::HeadLimits limits;
  limits.MaxRequestLineBytes = 1 + reader.TakeByte() % 64;
  limits.MaxHeadBytes = limits.MaxRequestLineBytes + 2 + reader.TakeByte() * 2;
  limits.MaxHeaderLines = reader.TakeByte() % 12;  // 0: no count
  const uint8_t cutStep = reader.TakeByte();
  VxBytes bytes = reader.TakeRest();

  // Empty lines before the request go, and only they.
  VxBuffer skipped;
  Append(skipped, bytes, 0, bytes.size());
  const bool requestFollows = http::SkipEmptyLines(skipped);
  const size_t dropped = bytes.size() - static_cast<size_t>(skipped.Size());
  for (size_t i = 0; i < dropped; ++i) FUZZ_CHECK(bytes[i] == '\r' || bytes[i] == '\n');
  if (requestFollows) {
    FUZZ_CHECK(skipped.PeekByte(0) != '\n');
    FUZZ_CHECK(skipped.PeekByte(0) != '\r' || skipped.Size() == 1 || skipped.PeekByte(1) != '\n');
  } else {
    FUZZ_CHECK(skipped.Size() == 0 || (skipped.Size() == 1 && skipped.PeekByte(0) == '\r'));
  }
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(dropped));
  if (!requestFollows) return 0;

  // Whole, then in pieces of the input's choosing: the same answer.
  VxBuffer whole;
  int wholeHead = 0;
  const http::HeadScan scan = ScanInPieces(limits, bytes, {bytes.size()}, whole, wholeHead);
  std::vector<size_t> cuts;
  for (size_t at = 1 + cutStep % 17; at < bytes.size(); at += 1 + cutStep % 17) cuts.push_back(at);
  cuts.push_back(bytes.size());
  VxBuffer pieces;
  int piecesHead = 0;
  FUZZ_CHECK(ScanInPieces(limits, bytes, cuts, pieces, piecesHead) == scan);

  const long firstLine = FirstLineLength(bytes);
  switch (scan) {
    case http::HeadScan::kComplete: {
      FUZZ_CHECK(wholeHead == piecesHead);
      FUZZ_CHECK(wholeHead > 0 && wholeHead <= limits.MaxHeadBytes);
      FUZZ_CHECK(firstLine >= 0 && firstLine <= limits.MaxRequestLineBytes);
      String requestLine;
      VxStringList headerLines;
      http::ExtractHead(whole, wholeHead, EncodingOfKind(tekASCII), requestLine, headerLines);
      FUZZ_CHECK(static_cast<size_t>(whole.Size()) ==
                 bytes.size() - static_cast<size_t>(wholeHead));
      FUZZ_CHECK(requestLine.size() == static_cast<size_t>(firstLine));
      FUZZ_CHECK(requestLine.find(u' ') != String::npos);
      FUZZ_CHECK(limits.MaxHeaderLines <= 0 || headerLines.Count() <= limits.MaxHeaderLines);
      for (int i = 0; i < headerLines.Count(); ++i) {
        FUZZ_CHECK(!headerLines[i].empty());
        FUZZ_CHECK(headerLines[i].find(u'\n') == String::npos);
      }
      break;
    }
    case http::HeadScan::kRequestLineTooLong:
      FUZZ_CHECK(
          firstLine > limits.MaxRequestLineBytes ||
          (firstLine < 0 && bytes.size() > static_cast<size_t>(limits.MaxRequestLineBytes) + 1));
      break;
    case http::HeadScan::kNoSpaceInRequestLine:
      FUZZ_CHECK(firstLine >= 0);
      for (long i = 0; i < firstLine; ++i) FUZZ_CHECK(bytes[static_cast<size_t>(i)] != ' ');
      break;
    case http::HeadScan::kHeadTooLarge:
      FUZZ_CHECK(bytes.size() > static_cast<size_t>(limits.MaxHeadBytes) ||
                 limits.MaxHeaderLines > 0);
      break;
    case http::HeadScan::kNeedMore:
      // No head ends in the bytes, and they keep every limit so far.
      FUZZ_CHECK(bytes.size() <= static_cast<size_t>(limits.MaxHeadBytes));
      FUZZ_CHECK(firstLine < 0 ? bytes.size() <= static_cast<size_t>(limits.MaxRequestLineBytes) + 1
                               : firstLine <= limits.MaxRequestLineBytes);
      break;
  }
  return 0;
}
