/*
 * Checks how the Content-Length and Transfer-Encoding lines of a request decide where its body
 * ends. Every row of one table gives header lines and a protocol version, and the loop compares
 * the three fields of the result with the row. A refused request carries an HTTP status in Refusal
 * together with kNone and -1, so a caller finds no usable length beside a refusal.
 */
#include "http/RequestFraming.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "http/HeaderList.h"

namespace {

using http::BodyFraming;

TEST(FramingOfTest, LengthsAndCodingsAreTrustedOnlyWhenUnambiguous) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    std::vector<String> lines;
    // False stands for an HTTP/1.0 request, where a length still counts but chunked is refused.
    bool atLeast11;
    BodyFraming kind;
    // -1 unless the kind is kLength; a length of 0 is thus distinct from no length at all.
    int64_t length;
    // 0 when the framing is accepted, otherwise the status to answer with.
    int refusal;
  };
  // Lengths are compared as numbers, so "5, 05" agrees on 5, while "5, 6" gets 400. Digits beyond
  // 64 bits stop at kMax instead of wrapping round to a small or negative length. A coding other
  // than chunked gets 501 only if it is a valid token and chunked comes last: "gzip, chunked"
  // gives 501, but "gzip" alone and "chunked, identity" give 400.
  const Case cases[] = {
      {"nothing announced", {u"Host: h"}, true, BodyFraming::kNone, -1, 0},
      {"a length", {u"Content-Length: 5"}, true, BodyFraming::kLength, 5, 0},
      {"a length of 0", {u"content-length:0"}, true, BodyFraming::kLength, 0, 0},
      {"a length with leading zeros", {u"Content-Length: 007"}, true, BodyFraming::kLength, 7, 0},
      {"a length in HTTP/1.0", {u"Content-Length: 5"}, false, BodyFraming::kLength, 5, 0},
      {"the same length twice",
       {u"Content-Length: 5", u"Content-Length: 5"},
       true,
       BodyFraming::kLength,
       5,
       0},
      {"the same length in a list", {u"Content-Length: 5, 05"}, true, BodyFraming::kLength, 5, 0},
      {"a length beyond 64 bits",
       {u"Content-Length: 99999999999999999999999"},
       true,
       BodyFraming::kLength,
       kMax,
       0},
      {"two lengths that differ",
       {u"Content-Length: 5", u"Content-Length: 41"},
       true,
       BodyFraming::kNone,
       -1,
       400},
      {"a list of lengths that differ",
       {u"Content-Length: 5, 6"},
       true,
       BodyFraming::kNone,
       -1,
       400},
      {"a plus sign", {u"Content-Length: +5"}, true, BodyFraming::kNone, -1, 400},
      {"a minus sign", {u"Content-Length: -5"}, true, BodyFraming::kNone, -1, 400},
      {"no digits", {u"Content-Length: abc"}, true, BodyFraming::kNone, -1, 400},
      {"hexadecimal", {u"Content-Length: 0x5"}, true, BodyFraming::kNone, -1, 400},
      {"a blank inside", {u"Content-Length: 1 0"}, true, BodyFraming::kNone, -1, 400},
      {"an empty length", {u"Content-Length:"}, true, BodyFraming::kNone, -1, 400},
      {"a length, then an empty one",
       {u"Content-Length: 5", u"Content-Length: "},
       true,
       BodyFraming::kNone,
       -1,
       400},
      {"chunked", {u"Transfer-Encoding: chunked"}, true, BodyFraming::kChunked, -1, 0},
      {"chunked in capitals",
       {u"Transfer-Encoding:  CHUNKED "},
       true,
       BodyFraming::kChunked,
       -1,
       0},
      {"identity alone", {u"Transfer-Encoding: identity"}, true, BodyFraming::kNone, -1, 0},
      {"a length beside chunked",
       {u"Content-Length: 5", u"Transfer-Encoding: chunked"},
       true,
       BodyFraming::kNone,
       -1,
       400},
      {"a length beside identity",
       {u"Transfer-Encoding: identity", u"Content-Length: 5"},
       true,
       BodyFraming::kNone,
       -1,
       400},
      {"chunked in HTTP/1.0", {u"Transfer-Encoding: chunked"}, false, BodyFraming::kNone, -1, 400},
      {"a name that holds chunked",
       {u"Transfer-Encoding: xchunked"},
       true,
       BodyFraming::kNone,
       -1,
       400},
      {"chunked, then another coding",
       {u"Transfer-Encoding: chunked, identity"},
       true,
       BodyFraming::kNone,
       -1,
       400},
      {"chunked on two lines",
       {u"Transfer-Encoding: chunked", u"Transfer-Encoding: chunked"},
       true,
       BodyFraming::kNone,
       -1,
       400},
      {"chunked with a parameter",
       {u"Transfer-Encoding: chunked;x=1"},
       true,
       BodyFraming::kNone,
       -1,
       400},
      {"a coding alone", {u"Transfer-Encoding: gzip"}, true, BodyFraming::kNone, -1, 400},
      {"an empty coding", {u"Transfer-Encoding: ,"}, true, BodyFraming::kNone, -1, 400},
      {"gzip, then chunked",
       {u"Transfer-Encoding: gzip, chunked"},
       true,
       BodyFraming::kNone,
       -1,
       501},
      {"gzip, then chunked, on two lines",
       {u"Transfer-Encoding: gzip", u"Transfer-Encoding: chunked"},
       true,
       BodyFraming::kNone,
       -1,
       501},
      {"a coding that is no token, then chunked",
       {u"Transfer-Encoding: g\"z, chunked"},
       true,
       BodyFraming::kNone,
       -1,
       400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each row, so no header carries over from the row before.
    VxHeaderList headers(QuoteHTTP);
    // Rows with several lines repeat or combine headers, whereas a comma inside one line makes a
    // list; both forms have to lead to the same verdict.
    for (const String& line : c.lines) headers.Add(line);
    const http::RequestFraming framing = http::FramingOf(headers, c.atLeast11);
    EXPECT_EQ(framing.Kind, c.kind);
    EXPECT_EQ(framing.Length, c.length);
    EXPECT_EQ(framing.Refusal, c.refusal);
  }
}

}  // namespace
