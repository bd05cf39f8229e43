#include "http/RequestSyntax.h"

#include <gtest/gtest.h>

#include <vector>

#include "http/HeaderList.h"

namespace {

TEST(RequestLineRefusalTest, OnlyThreePartsAndVersionOneAreServed) {
  struct Case {
    StringView line;
    int want;
  };
  // 505 is kept for a version that is well written but has another major number, so HTTP/2.0 gives
  // 505 while HTTP/2 gives 400. The NUL row passes its length, 17 units, because a plain literal
  // would end at the NUL.
  const Case cases[] = {
      {u"GET / HTTP/1.1", 0},
      {u"get /a%20b?x=1 HTTP/1.0", 0},
      {u"OPTIONS * HTTP/1.1", 0},
      {u"GET http://example.org:8080/x HTTP/1.1", 0},
      // A later minor version of 1 is served as 1.1.
      {u"GET / HTTP/1.2", 0},
      {u"GET / HTTP/1.9", 0},
      // Another major version: well written, not served.
      {u"GET / HTTP/2.0", 505},
      {u"GET / HTTP/9.9", 505},
      {u"GET / HTTP/0.9", 505},
      // Versions not written as HTTP/digit.digit.
      {u"GET / HOTP/1.1", 400},
      {u"GET / http/1.1", 400},
      {u"GET / HTTP/1", 400},
      {u"GET / HTTP/2", 400},
      {u"GET / HTTP/1.10", 400},
      {u"GET / HTTP/01.1", 400},
      {u"GET / HTTP/1.1.5", 400},
      {u"GET / HTTP/x.y", 400},
      {u"GET / 1.1", 400},
      {u"GET / HTTP/1.1\r", 400},
      // Not three parts each after one space.
      {u"", 400},
      {u"GARBAGE", 400},
      {u"GET\t/\tHTTP/1.1", 400},
      {u"GET /", 400},
      {u"GET / HTTP/1.1 ", 400},
      {u"GET  / HTTP/1.1", 400},
      {u"GET /a b HTTP/1.1", 400},
      {u" GET / HTTP/1.1", 400},
      {u"GET  HTTP/1.1", 400},
      // A method that is no token; control characters in the target.
      {u"G(T / HTTP/1.1", 400},
      {u"GET /a\rb HTTP/1.1", 400},
      {u"GET /a\tb HTTP/1.1", 400},
      {StringView(u"GET /a\0b HTTP/1.1", 17), 400},
      {u"GET /a\x7F HTTP/1.1", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.line));
    EXPECT_EQ(http::RequestLineRefusalOf(c.line), c.want);
  }
}

TEST(HeaderLinesRefusalTest, LinesMustBeANameAColonAndAPlainValue) {
  struct Case {
    const char* name;
    std::vector<String> lines;
    int want;
  };
  // Lines are judged together as well as singly: two Host lines are refused although each is well
  // formed, and their names match in any case. The NUL row gives its length, 8, to reach past the
  // NUL.
  const Case cases[] = {
      {"no lines", {}, 0},
      {"plain lines", {u"Host: h", u"Accept: */*", u"X-Empty:", u"X-Tight:v"}, 0},
      {"a tab in a value", {u"Host: h", u"X-A: a\tb"}, 0},
      {"bytes above 127 in a value", {u"X-A: caf\u00E9"}, 0},
      {"a continuation line", {u"Host: h", u"X-A: a", u" b", u"\tc"}, 0},
      {"two Host lines", {u"Host: a", u"Accept: */*", u"host: a"}, 400},
      {"a blank before the colon", {u"Host : h"}, 400},
      {"a tab before the colon", {u"Host\t: h"}, 400},
      {"no colon", {u"Host: h", u"Garbage"}, 400},
      {"an empty name", {u": v"}, 400},
      {"a name that is no token", {u"X(A): v"}, 400},
      {"a bare CR in a value", {u"Host: h", u"X-A: a\rContent-Length: 5"}, 400},
      {"a NUL in a value", {u"Host: h", String(u"X-A: a\0b", 8)}, 400},
      {"a control character in a value", {u"X-A: a\x01"}, 400},
      {"a DEL in a value", {u"X-A: a\x7F"}, 400},
      {"a control character in a continuation", {u"X-A: a", u" b\x0B"}, 400},
      {"a continuation first", {u" Host: h", u"Accept: */*"}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxHeaderList headers(QuoteHTTP);
    // Order matters: a line that starts with a blank or tab continues the one before it, so it is
    // refused when it comes first.
    for (const String& line : c.lines) headers.Add(line);
    EXPECT_EQ(http::HeaderLinesRefusalOf(headers), c.want);
  }
}

TEST(IsHttpVersionTextTest, DigitDotDigitAfterTheExactName) {
  EXPECT_TRUE(http::IsHttpVersionText(u"HTTP/1.1"));
  EXPECT_TRUE(http::IsHttpVersionText(u"HTTP/3.0"));
  for (StringView text : {u"", u"HTTP/", u"HTTP/1.", u"HTTP/1.1 ", u"Http/1.1", u"HTTP/a.1"}) {
    SCOPED_TRACE(core::ToUtf8(text));
    EXPECT_FALSE(http::IsHttpVersionText(text));
  }
}

}  // namespace
