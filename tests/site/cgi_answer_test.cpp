// A script's CGI output turned into the answer: left whole in the record when
// it is complete before anything had to go out, otherwise handed in parts to
// the response writer, which frames it. The bytes are read off a memory
// transport under the writer.
#include "site/CgiAnswer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DateTime.h"
#include "http/HTTPDate.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/ResponseWriter.h"
#include "support/MemoryTransport.h"

namespace {

// A constant moment, 4 March 2021 at 05:06:07, so that the Date header is the same on each run and
// whole answers can be compared byte for byte.
VxDateTime FixedDate() {
  return core::EncodeDate(2021, 3, 4) + core::EncodeTime(5, 6, 7, 0);
}
// Computed with LocalDateTimeToHttpText instead of written out, so the expected line follows
// whatever that conversion yields on the machine running the test.
std::string DateLine() {
  return "Date: " + core::ToUtf8(LocalDateTimeToHttpText(FixedDate())) + "\r\n";
}

// One request as the loop leaves it for the handler, with its answer.
struct Exchange {
  // A minor version of 0 marks the connection for closing, which is why the HTTP/1.0 case expects
  // "Connection: close" and the others keep-alive.
  Exchange(VxHTTPCommandType command, int minor) {
    request.SetCommandType(command);
    request.SetVersionMajor(1);
    request.SetVersionMinor(minor);
    response.SetCloseConnection(minor == 0);
    response.SetDate(FixedDate());
  }
  // Hands `text` to the answer as the script's output.
  void Output(const std::string& text) {
    // A fatal assertion in a helper leaves only the helper: after a failure here the calling test
    // still runs on.
    ASSERT_TRUE(answer.Output(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

  // Members are built in this order and each leans on earlier ones: the writer on the transport,
  // the response on writer and request, the answer on request and response. Keep the order when
  // adding members.
  test::MemoryTransport transport;
  http::ResponseWriter writer{transport};
  VxHTTPRequestInfo request{nullptr};
  VxHTTPResponseInfo response{nullptr, &writer, &request};
  site::CgiAnswer answer{request, response};
};

// Ends with the empty line that closes the script's header block; kTypeLine is the same field as
// it must reappear in the answer, without that empty line.
constexpr const char* kScriptHead = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
const std::string kTypeLine = "Content-Type: text/plain; charset=utf-8\r\n";

TEST(CgiAnswerTest, OutputThatPausesGoesOutInParts) {
  struct Case {
    const char* name;
    VxHTTPCommandType command;
    int minor;                         // of HTTP/1.x
    std::string head;                  // the script's header block
    std::vector<std::string> flushed;  // output, each piece followed by a pause
    std::string tail;                  // output after the last pause
    std::string want;                  // every byte sent
    bool closes;
  };
  // In the first case each flush closes a chunk: "he" gives size 2, "llo" size 3, the tail "!"
  // size 1, then the 0 chunk ends the body. HTTP/1.0 has no chunks, so there the end of the
  // connection marks the end of the body.
  const Case cases[] = {
      {"chunked for HTTP/1.1",
       hcGET,
       1,
       kScriptHead,
       {"he", "llo"},
       "!",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n" + kTypeLine + DateLine() +
           "Transfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n1\r\n!\r\n0\r\n\r\n",
       false},
      {"until the end of the connection for HTTP/1.0",
       hcGET,
       0,
       kScriptHead,
       {"he"},
       "llo",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n" + kTypeLine + DateLine() + "\r\nhello",
       true},
      {"the script's own length",
       hcGET,
       1,
       "Content-Length: 5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n",
       {"he"},
       "llo",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n" + kTypeLine + "Content-Length: 5\r\n" +
           DateLine() + "\r\nhello",
       false},
      {"HEAD: the header alone",
       hcHEAD,
       1,
       kScriptHead,
       {"he"},
       "llo",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n" + kTypeLine + DateLine() + "\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange(c.command, c.minor);
    exchange.Output(c.head);
    for (const std::string& piece : c.flushed) {
      exchange.Output(piece);
      exchange.answer.Flush();
    }
    // Checked before the tail is handed over, so it is the flushes that must have sent the header,
    // not Finish.
    EXPECT_TRUE(exchange.answer.Committed());
    exchange.Output(c.tail);
    ASSERT_TRUE(exchange.answer.Finish());
    exchange.writer.WriteAnswer(exchange.response, c.command != hcHEAD);
    EXPECT_EQ(exchange.transport.Sent(), c.want);
    EXPECT_EQ(exchange.response.CloseConnection(), c.closes);
  }
}

// The header block arrives split just before its empty line, so it has to be gathered over two
// calls. The script claims 99 bytes but delivers "hello": the answer must say 5.
TEST(CgiAnswerTest, CompleteOutputIsLeftWholeWithItsExactLength) {
  Exchange exchange(hcGET, 1);
  exchange.Output("Status: 201\r\nContent-Length: 99\r\nContent-Type: text/plain; charset=utf-8");
  exchange.Output("\r\n\r\nhello");
  ASSERT_TRUE(exchange.answer.Finish());
  EXPECT_FALSE(exchange.answer.Committed());
  // Nothing may reach the transport before WriteAnswer, since the whole answer still lies in the
  // record.
  EXPECT_TRUE(exchange.transport.Sends().empty());
  exchange.writer.WriteAnswer(exchange.response, /*withBody=*/true);
  EXPECT_EQ(exchange.transport.Sent(),
            "HTTP/1.1 201 Cr\xC3\xA9\xC3\xA9\r\nConnection: keep-alive\r\n" + kTypeLine +
                "Content-Length: 5\r\n" + DateLine() + "\r\nhello");
}

// A 204 has no body, so "stray" is dropped and neither a length nor chunked framing is announced.
// The answer counts as committed although nothing was flushed.
TEST(CgiAnswerTest, NoContentAnswersGoOutAsAHeaderAlone) {
  Exchange exchange(hcGET, 1);
  exchange.Output("Status: 204\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nstray");
  ASSERT_TRUE(exchange.answer.Finish());
  EXPECT_TRUE(exchange.answer.Committed());
  exchange.writer.WriteAnswer(exchange.response, /*withBody=*/true);
  EXPECT_EQ(exchange.transport.Sent(), "HTTP/1.1 204 Pas de contenu\r\nConnection: keep-alive\r\n" +
                                           kTypeLine + DateLine() + "\r\n");
}

// The 200 header and "he" are already out when the failure comes, so neither status 502 nor its
// page can be sent. Closing without the final 0 chunk is how the client learns that the body is
// incomplete.
TEST(CgiAnswerTest, AFailureAfterTheHeaderCutsTheBodyShort) {
  Exchange exchange(hcGET, 1);
  exchange.Output(std::string(kScriptHead) + "he");
  exchange.answer.Flush();
  exchange.answer.Fail(502, u"page");
  exchange.writer.WriteAnswer(exchange.response, /*withBody=*/true);
  EXPECT_TRUE(exchange.response.CloseConnection());
  const std::string sent = exchange.transport.Sent();
  const std::string lastPart = "\r\n\r\n2\r\nhe\r\n";
  // The bytes must stop right after the chunk holding "he": no error page behind it and, by the
  // next check, no closing chunk.
  EXPECT_EQ(sent.substr(sent.size() - lastPart.size()), lastPart);
  EXPECT_EQ(sent.find("0\r\n\r\n"), std::string::npos);
}

}  // namespace
