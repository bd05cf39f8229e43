/*
 * Follows a script's header block through its three stages: CgiHeaderEnd finds where the block
 * stops, ParseCgiHeader turns it into a record, and ApplyCgiHeader carries that record into the
 * HTTP response. Scripts may write odd things, so many cases feed malformed lines and expect a
 * default, such as status 200 or length -1, instead of a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/HTTPResponseInfo.h"
#include "site/CgiResponseHeader.h"

namespace {

// The result is the offset of the first body byte, the empty line included, or npos while that
// line is still incomplete.
TEST(CgiResponseHeaderTest, TheHeaderBlockEndsAtItsEmptyLine) {
  struct Case {
    std::string bytes;
    size_t want;
  };
  // In the third case 6 bytes, 5 bytes and the 2 of the empty line give 13, so both line endings
  // may be mixed. In the last one the first empty line ends the block at 6 + 6 + 2 = 14 and the
  // further CR LF belongs to the body.
  const Case cases[] = {
      {"A: b\r\n\r\nbody", 8},
      {"A: b\n\nbody", 6},
      {"A: b\r\nC: d\n\r\nbody", 13},
      {"\r\nbody", 2},
      {"\nbody", 1},
      {"A: b\r\n", std::string::npos},
      {"A: b\r\n\r", std::string::npos},
      {"A: b\r\nbody\r\n\r\n\r\n", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(site::CgiHeaderEnd(c.bytes), c.want);
  }
}

TEST(CgiResponseHeaderTest, StatusAndLocationGiveTheCode) {
  struct Case {
    std::string block;
    int status;
    const char16_t* reason;
  };
  // Status wins over Location in either order; Location alone means 302. Codes such as 99, 100 and
  // 600 fall back to 200 and lose their text too. The empty reason for 2000 shows that it is not
  // read as 200 followed by "0".
  const Case cases[] = {
      {"Content-Type: text/html\r\n", 200, u""},
      {"Status: 404 Not Found\r\n", 404, u"Not Found"},
      {"Status: 201\r\n", 201, u""},
      {"status:   503   Plus tard  \r\n", 503, u"Plus tard"},
      {"Location: /ailleurs\r\n", 302, u""},
      {"Status: 301 Moved\r\nLocation: /x\r\n", 301, u"Moved"},
      {"Location: /x\r\nStatus: 201 Created\r\n", 201, u"Created"},
      {"Status: abc\r\n", 200, u""},
      {"Status: 99\r\n", 200, u""},
      {"Status: 100 Continue\r\n", 200, u""},
      {"Status: 600 Trop\r\n", 200, u""},
      {"Status: 2000\r\n", 200, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    const site::CgiResponseHeader header = site::ParseCgiHeader(c.block);
    EXPECT_EQ(header.status, c.status);
    EXPECT_EQ(header.reason, c.reason);
  }
}

// Type, length and cookies go to members of their own. Connection, Transfer-Encoding, Date and the
// line without a colon are dropped, which leaves two general fields.
TEST(CgiResponseHeaderTest, FieldsAreSortedOutAndKeptInOrder) {
  const site::CgiResponseHeader header = site::ParseCgiHeader(
      "X-Powered-By: PHP\r\nSet-Cookie: a=1\r\nContent-type: image/png\r\n"
      "Content-Length: 42\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"
      "Date: hier\r\nSet-Cookie: b=2; path=/\r\nno colon here\r\nCache-Control: no-store\r\n");
  EXPECT_EQ(header.contentType, u"image/png");
  EXPECT_EQ(header.contentLength, 42);
  EXPECT_EQ(header.cookies, (std::vector<String>{u"a=1", u"b=2; path=/"}));
  // Fatal, because the lines below index the list.
  ASSERT_EQ(header.fields.size(), 2u);
  EXPECT_EQ(header.fields[0].name, u"X-Powered-By");
  EXPECT_EQ(header.fields[1].name, u"Cache-Control");
  EXPECT_EQ(header.fields[1].value, u"no-store");
  // -1 stands for no usable length. The whole value has to be a number: "12a" is not taken as 12.
  for (const char* bad :
       {"Content-Length: -1\r\n", "Content-Length: 12a\r\n", "Content-Length:\r\n"}) {
    EXPECT_EQ(site::ParseCgiHeader(bad).contentLength, -1) << bad;
  }
}

TEST(CgiResponseHeaderTest, AppliedToTheResponseRecord) {
  struct Case {
    const char* name;
    std::string block;
    int status;
    String reason;
  };
  // The expected 404 text is asked from the engine, so this case holds whatever wording its table
  // has.
  const Case cases[] = {
      {"listed code keeps the engine's text", "Status: 404 Not Found\r\n", 404,
       String(http::ResponseTextOf(404))},
      {"unlisted code keeps the script's text", "Status: 299 Tres Special\r\n", 299,
       u"Tres Special"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
    // Set beforehand, so that the last check in this loop shows that applying a 404 leaves it
    // alone.
    response.SetCloseConnection(false);
    site::ApplyCgiHeader(site::ParseCgiHeader(c.block), response);
    EXPECT_EQ(response.ResponseNo(), c.status);
    EXPECT_EQ(response.ResponseText(), c.reason);
    // A script's 404 does not end the connection the way the site's own does.
    EXPECT_FALSE(response.CloseConnection());
  }

  VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
  site::ApplyCgiHeader(
      site::ParseCgiHeader("Location: /x\r\nContent-Type: application/json\r\nSet-Cookie: a=1\r\n"
                           "X-Un: 1\r\nSet-Cookie: b=2\r\nServer: Autre\r\n"),
      response);
  // The header list is filled from the record here, so it has to run before RawHeaders is read.
  response.BuildRawHeaders();
  VxStringList cookies;
  response.RawHeaders().Extract(u"Set-Cookie", &cookies);
  // Each cookie needs a Set-Cookie line of its own, in the script's order; they may not be joined
  // with commas as other fields can be.
  ASSERT_EQ(cookies.Count(), 2);
  EXPECT_EQ(cookies[0], u"a=1");
  EXPECT_EQ(cookies[1], u"b=2");
  EXPECT_EQ(response.RawHeaders().Values(u"Content-Type"), u"application/json");
  EXPECT_EQ(response.RawHeaders().Values(u"Location"), u"/x");
  EXPECT_EQ(response.RawHeaders().Values(u"X-Un"), u"1");
  EXPECT_EQ(response.RawHeaders().Values(u"Server"), u"Autre");
  // The block has no Status line, so the code comes from Location.
  EXPECT_EQ(response.ResponseNo(), 302);
}

// The exact comparison fails if a default charset is appended anywhere between parsing and the
// built header.
TEST(CgiResponseHeaderTest, ATextTypeStaysWithoutACharsetItDidNotName) {
  VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
  site::ApplyCgiHeader(site::ParseCgiHeader("Content-Type: text/plain\r\n"), response);
  response.BuildRawHeaders();
  EXPECT_EQ(response.RawHeaders().Values(u"Content-Type"), u"text/plain");
}

}  // namespace
