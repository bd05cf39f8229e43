// How a response reaches the transport: the status line and the whole header
// block (cookies included) in a single send, into the caller's write buffer
// when one is open, and the text body in its charset's bytes.
#include "http/HTTPResponseInfo.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/Cookie.h"
#include "http/HTTPRequestInfo.h"
#include "http/ResponseWriter.h"
#include "net/IOHandler.h"
#include "support/MemoryTransport.h"

namespace {

using test::MemoryTransport;

class ResponseSend : public ::testing::Test {
 protected:
  ResponseSend() : FResponse(nullptr, &FWriter, &FRequest) { FResponse.SetCloseConnection(false); }

  MemoryTransport FTransport;
  http::ResponseWriter FWriter{FTransport};
  VxHTTPRequestInfo FRequest{nullptr};
  VxHTTPResponseInfo FResponse;
};

// What a response sends on a connection of its own over memory: `write`
// fills and writes it, and the response is freed before the sends are read.
std::vector<std::string> SendsOf(const std::function<void(VxHTTPResponseInfo&)>& write) {
  MemoryTransport transport;
  http::ResponseWriter writer(transport);
  VxHTTPRequestInfo request(nullptr);
  {
    VxHTTPResponseInfo response(nullptr, &writer, &request);
    write(response);
  }
  return transport.Sends();
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(ResponseSend, TheHeaderBlockLeavesInOneSend) {
  struct Case {
    const char* name;
    std::function<void(VxHTTPResponseInfo&)> fill;
    std::vector<std::string> lines;  // lines the block must hold, in this order
  };
  const Case cases[] = {
      {"nothing set",
       [](VxHTTPResponseInfo&) {},
       {"HTTP/1.1 200 OK", "Connection: keep-alive", "Content-Length: 0"}},
      {"text body and two cookies",
       [](VxHTTPResponseInfo& r) {
         r.SetContentText(u"<p>caf\u00E9</p>");
         VxCookie* first = r.Cookies().Add();
         first->SetCookieName(u"a");
         first->SetValue(u"1");
         VxCookie* second = r.Cookies().Add();
         second->SetCookieName(u"b");
         second->SetValue(u"2");
       },
       {"HTTP/1.1 200 OK", "Content-Type: text/html; charset=ISO-8859-1", "Content-Length: 11",
        "Set-Cookie: a=1", "Set-Cookie: b=2"}},
      {"404 keeps the connection",
       [](VxHTTPResponseInfo& r) { r.SetResponseNo(404); },
       {"HTTP/1.1 404 Introuvable", "Connection: keep-alive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> sends = SendsOf([&c](VxHTTPResponseInfo& response) {
      response.SetCloseConnection(false);
      c.fill(response);
      response.WriteHeader();
    });
    ASSERT_EQ(sends.size(), 1u);
    const std::string& block = sends[0];
    EXPECT_EQ(block.substr(block.size() - 4), "\r\n\r\n");
    EXPECT_EQ(CountOf(block, "\r\n\r\n"), 1u);
    size_t from = 0;
    for (const std::string& line : c.lines) {
      const size_t at = block.find(line + "\r\n", from);
      ASSERT_NE(at, std::string::npos) << line << " in " << block;
      from = at + line.size();
    }
    EXPECT_EQ(block.find(c.lines[0]), 0u);  // the status line comes first
  }
}

TEST_F(ResponseSend, AnOpenWriteBufferCollectsHeaderAndBodyForOneSend) {
  FResponse.SetContentText(u"abc");
  FTransport.WriteBufferOpen();
  FResponse.WriteHeader();
  FResponse.WriteContent();
  EXPECT_TRUE(FTransport.Sends().empty());
  FTransport.WriteBufferClose();
  ASSERT_EQ(FTransport.Sends().size(), 1u);
  EXPECT_EQ(FTransport.Sends()[0].substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(FTransport.Sends()[0].substr(FTransport.Sends()[0].size() - 7), "\r\n\r\nabc");
}

TEST_F(ResponseSend, TextBodiesUseTheirCharsetBytes) {
  struct Case {
    const char* name;
    String contentType;
    String text;
    std::string body;
  };
  const Case cases[] = {
      {"default ISO-8859-1", u"", u"\u00E9", "\xE9"},
      {"ISO-8859-1 named", u"text/plain; charset=ISO-8859-1", u"a\u00E9\u20AC", "a\xE9?"},
      {"latin1 alias, surrogate pair is one character", u"text/plain; charset=latin1",
       u"x\U0001F600y", "x?y"},
      {"UTF-8", u"text/html; charset=utf-8", u"\u00E9", "\xC3\xA9"},
  };
  // Asked twice each, so a shared encoding serves the second answer as well.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<std::string> sends = SendsOf([&c](VxHTTPResponseInfo& response) {
        if (!c.contentType.empty()) response.SetContentType(c.contentType);
        response.SetContentText(c.text);
        response.WriteContent();
      });
      ASSERT_EQ(sends.size(), 2u);
      EXPECT_NE(sends[0].find("Content-Length: " + std::to_string(c.body.size()) + "\r\n"),
                std::string::npos);
      EXPECT_EQ(sends[1], c.body);
    }
  }
}

}  // namespace
