/*
 * Checks the steps that take a request head out of a byte buffer: dropping empty lines before it,
 * scanning for its end within limits, and extracting its lines. The scanner is asked again as
 * bytes arrive and answers kNeedMore until it can decide. Once it reports kComplete, HeadBytes()
 * gives the length that ExtractHead needs, so a scan has to come before an extraction. One table
 * of scan cases serves both whole input and input cut into pieces.
 */
#include "http/RequestHead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StringList.h"
#include "core/TextEncoding.h"
#include "net/Buffer.h"

namespace {

void Append(VxBuffer& buffer, std::string_view bytes) {
  buffer.Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Peeks rather than reads, so the buffer is unchanged and can be compared at any point of a test.
std::string Contents(const VxBuffer& buffer) {
  std::string bytes;
  for (int i = 0; i < buffer.Size(); ++i) bytes.push_back(static_cast<char>(buffer.PeekByte(i)));
  return bytes;
}

// Gives the scan results as text, so that a failed EXPECT_STREQ prints words instead of enum
// numbers.
const char* NameOf(http::HeadScan scan) {
  switch (scan) {
    case http::HeadScan::kNeedMore:
      return "need more";
    case http::HeadScan::kComplete:
      return "complete";
    case http::HeadScan::kRequestLineTooLong:
      return "request line too long";
    case http::HeadScan::kNoSpaceInRequestLine:
      return "no space in the request line";
    case http::HeadScan::kHeadTooLarge:
      return "head too large";
  }
  return "?";
}

TEST(SkipEmptyLinesTest, DropsLineEndsBeforeTheRequest) {
  struct Case {
    std::string input;
    // False also when a lone CR is left, as it cannot yet be told from the start of a line end.
    bool requestFollows;
    std::string left;
  };
  // In "\r\n\nGET /" three bytes go, CR LF and a bare LF, and "GET /" stays. A line holding a
  // blank is not empty, so " \r\n" counts as the start of a request.
  const Case cases[] = {
      {"", false, ""},
      {"\r\n", false, ""},
      {"\n\r\n\n\r\n", false, ""},
      {"\r", false, "\r"},  // its LF may still come
      {"\r\n\r", false, "\r"},
      {"GET / HTTP/1.1\r\n", true, "GET / HTTP/1.1\r\n"},
      {"\r\n\nGET /", true, "GET /"},
      {"\rX", true, "\rX"},  // a CR that is no line end belongs to the request
      {" \r\n", true, " \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    VxBuffer buffer;
    Append(buffer, c.input);
    EXPECT_EQ(http::SkipEmptyLines(buffer), c.requestFollows);
    EXPECT_EQ(Contents(buffer), c.left);
  }
}

// Small limits, so that each edge is a short text.
constexpr http::HeadLimits kLimits{/*MaxRequestLineBytes=*/16, /*MaxHeadBytes=*/64,
                                   /*MaxHeaderLines=*/3};

struct ScanCase {
  const char* name;
  std::string input;
  http::HeadScan want;
  // Counts from the first byte through the empty line, line ends included: 14 + 2 + 4 + 2 + 2 = 24
  // for the head with CR LF.
  int headBytes;  // when complete
};

// The limit on the request line leaves out its line end: 16 bytes plus a CR still need more input,
// as an LF may follow, while 18 bytes without an end are already too long. The limit on the head
// includes line ends: 9 + 3 + 48 + 4 = 64 passes, and one more letter fails. A folded line such as
// " C" counts as a header line of its own.
const ScanCase kScanCases[] = {
    {"request line only so far", "GET / HTTP/1.1\r\n", http::HeadScan::kNeedMore, 0},
    {"head with CR LF", "GET / HTTP/1.1\r\nA: 1\r\n\r\n", http::HeadScan::kComplete, 24},
    {"head with LF only", "GET / HTTP/1.1\nA: 1\n\n", http::HeadScan::kComplete, 21},
    {"head followed by the next request", "GET / X\r\n\r\nGET /2 X\r\n\r\n",
     http::HeadScan::kComplete, 11},
    {"request line of 16 bytes", "GET /0123456 X/1\r\n\r\n", http::HeadScan::kComplete, 20},
    {"request line of 17 bytes", "GET /01234567 X/1\r\n\r\n", http::HeadScan::kRequestLineTooLong,
     0},
    {"request line of 16 bytes and its CR so far", "GET /0123456 X/1\r", http::HeadScan::kNeedMore,
     0},
    {"request line of 18 bytes without its end", "GET /012345678 X/1",
     http::HeadScan::kRequestLineTooLong, 0},
    {"request line without a space", "GARBAGE\r\n", http::HeadScan::kNoSpaceInRequestLine, 0},
    {"a space only after the request line", "GARBAGE\r\nA: 1\r\n\r\n",
     http::HeadScan::kNoSpaceInRequestLine, 0},
    {"3 header lines", "GET / X\r\nA: 1\r\nB: 2\r\n C\r\n\r\n", http::HeadScan::kComplete, 27},
    {"4 header lines", "GET / X\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n",
     http::HeadScan::kHeadTooLarge, 0},
    {"head of 64 bytes", "GET / X\r\nA: " + std::string(48, 'a') + "\r\n\r\n",
     http::HeadScan::kComplete, 64},
    {"head of 65 bytes", "GET / X\r\nA: " + std::string(49, 'a') + "\r\n\r\n",
     http::HeadScan::kHeadTooLarge, 0},
    {"65 bytes without the head's end", "GET / X\r\nA: " + std::string(54, 'a'),
     http::HeadScan::kHeadTooLarge, 0},
};

TEST(RequestHeadScannerTest, FindsTheEndOfTheHeadWithinTheLimits) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.name);
    VxBuffer buffer;
    Append(buffer, c.input);
    http::RequestHeadScanner scanner(kLimits);
    const http::HeadScan scan = scanner.Scan(buffer);
    EXPECT_STREQ(NameOf(scan), NameOf(c.want));
    if (c.want == http::HeadScan::kComplete) {
      EXPECT_EQ(scanner.HeadBytes(), c.headBytes);
    }
    // The answer stays once given.
    if (scan != http::HeadScan::kNeedMore) {
      // Scanning again without new bytes must not continue past the end already found or change a
      // refusal.
      EXPECT_EQ(scanner.Scan(buffer), scan);
    }
  }
}

// The same answer whatever pieces the bytes come in: scanned after each piece.
http::HeadScan ScanInPieces(const std::string& input, const std::vector<size_t>& cuts,
                            int& headBytes) {
  // Buffer and scanner live across all pieces, so the scanner has to pick up where its last call
  // stopped, even between a CR and its LF.
  VxBuffer buffer;
  http::RequestHeadScanner scanner(kLimits);
  size_t from = 0;
  http::HeadScan scan = http::HeadScan::kNeedMore;
  // The cuts are end offsets in rising order, the last being the input's size; {3, 9} gives bytes
  // 0 to 2, then 3 to 8.
  for (size_t cut : cuts) {
    Append(buffer, std::string_view(input).substr(from, cut - from));
    from = cut;
    scan = scanner.Scan(buffer);
    // Stops at the first answer, so bytes after the head's end may never be appended.
    if (scan != http::HeadScan::kNeedMore) break;
  }
  headBytes = scanner.HeadBytes();
  return scan;
}

TEST(RequestHeadScannerTest, SplitAtEveryOffsetAndByteByByteGivesTheSameAnswer) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.name);
    // Leaves out 0 and the full size, which would make one of the two pieces empty.
    for (size_t split = 1; split < c.input.size(); ++split) {
      SCOPED_TRACE(split);
      int headBytes = 0;
      EXPECT_STREQ(NameOf(ScanInPieces(c.input, {split, c.input.size()}, headBytes)),
                   NameOf(c.want));
      if (c.want == http::HeadScan::kComplete) {
        EXPECT_EQ(headBytes, c.headBytes);
      }
    }
    std::vector<size_t> everyByte;
    // Cuts at 1, 2 and so on up to the size, so each piece is one byte.
    for (size_t i = 1; i <= c.input.size(); ++i) everyByte.push_back(i);
    int headBytes = 0;
    EXPECT_STREQ(NameOf(ScanInPieces(c.input, everyByte, headBytes)), NameOf(c.want));
    if (c.want == http::HeadScan::kComplete) {
      EXPECT_EQ(headBytes, c.headBytes);
    }
  }
}

TEST(ExtractHeadTest, TakesTheLinesAndLeavesWhatFollows) {
  struct Case {
    const char* name;
    std::string input;
    String requestLine;
    std::vector<String> headerLines;
    std::string left;
  };
  // In the body case the head takes 8 + 2 + 17 + 2 + 2 = 31 bytes, and "ab" remains for whoever
  // reads the body. A folded line stays a separate entry with its leading blanks; it is not joined
  // to the line before.
  const Case cases[] = {
      {"CR LF ends",
       "GET / HTTP/1.1\r\nHost: h\r\nA: 1\r\n\r\n",
       u"GET / HTTP/1.1",
       {u"Host: h", u"A: 1"},
       ""},
      {"LF ends and a folded line",
       "GET / X\nA: 1\n  more\n\n",
       u"GET / X",
       {u"A: 1", u"  more"},
       ""},
      {"the next request stays",
       "GET /1 X\r\n\r\nGET /2 X\r\n\r\n",
       u"GET /1 X",
       {},
       "GET /2 X\r\n\r\n"},
      {"a body stays",
       "POST / X\r\nContent-Length: 2\r\n\r\nab",
       u"POST / X",
       {u"Content-Length: 2"},
       "ab"},
      // 7-bit text: a byte above 127 is no character of it.
      {"bytes above 127", "GET /\xE9 X\r\nA: \xFF\r\n\r\n", u"GET /\uFFFD X", {u"A: \uFFFD"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxBuffer buffer;
    Append(buffer, c.input);
    // Limits far above any row here, so that only the extraction is under test.
    http::RequestHeadScanner scanner({1024, 4096, 100});
    // ASSERT rather than EXPECT: without a complete scan, HeadBytes() would be no valid length to
    // extract.
    ASSERT_EQ(scanner.Scan(buffer), http::HeadScan::kComplete);
    String requestLine;
    VxStringList headerLines;
    http::ExtractHead(buffer, scanner.HeadBytes(), EncodingOfKind(tekASCII), requestLine,
                      headerLines);
    EXPECT_EQ(requestLine, c.requestLine);
    std::vector<String> lines;
    for (int i = 0; i < headerLines.Count(); ++i) lines.push_back(headerLines[i]);
    EXPECT_EQ(lines, c.headerLines);
    EXPECT_EQ(Contents(buffer), c.left);
  }
}

}  // namespace
