// The response writer's own decisions: what it still sends after a handler
// wrote part of the answer, and what a failure leaves behind (it passes on
// unchanged, with the header counted as written and no write buffer left open
// on the connection), on a transport that can fail on a chosen send.
#include "http/ResponseWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "core/Exception.h"
#include "core/Stream.h"
#include "http/HTTPDate.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "support/MemoryTransport.h"

namespace {

// Records each send; the send numbered FailingSend (from 1) raises the error
// of a peer that reset the connection instead. Counts pushes.
class FailingTransport : public VxIOHandler {
 public:
  explicit FailingTransport(int failingSend) : FFailingSend(failingSend) { Open(); }
  std::vector<std::string> sends;
  int pushes = 0;

  bool Connected() override { return true; }
  void CheckForDisconnect(bool, bool) override {}
  void PushOutput() override { ++pushes; }

 protected:
  net::Received ReceiveRaw(VxBytes&) override { return net::Received::Closed(); }
  int SendRaw(const VxBytes& buffer, int offset, int length) override {
    if (++FSendCalls == FFailingSend) VxSocketError::Toss(u"reset", 10054);
    sends.emplace_back(buffer.begin() + offset, buffer.begin() + offset + length);
    return length;
  }
  bool TransportAvailable() override { return true; }
  bool Readable(int) override { return false; }

 private:
  int FFailingSend;
  int FSendCalls = 0;
};

std::unique_ptr<VxStream> StreamOf(size_t size) {
  auto stream = std::make_unique<VxMemoryStream>();
  const std::string bytes(size, 'x');
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(size));
  return stream;
}

TEST(ResponseWriterTest, AFailedSendPassesOnAndLeavesNoBufferOpen) {
  struct Case {
    const char* name;
    size_t bodySize;    // bytes of a stream body
    int failingSend;    // numbered from 1
    size_t sentBefore;  // sends that went out before the failure
  };
  const Case cases[] = {
      {"small body, header and body in one send", 100, 1, 0},
      {"large body, the header's send", 100000, 1, 0},
      {"large body, a send of the body", 100000, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingTransport transport(c.failingSend);
    http::ResponseWriter writer(transport);
    VxHTTPRequestInfo request(nullptr);
    VxHTTPResponseInfo response(nullptr, &writer, &request);
    response.SetContentStream(StreamOf(c.bodySize));

    try {
      writer.WriteAnswer(response, /*withBody=*/true);
      ADD_FAILURE() << "no exception";
    } catch (const VxSocketError& error) {
      EXPECT_EQ(error.LastError(), 10054);
    }
    EXPECT_TRUE(response.HeaderHasBeenWritten());
    EXPECT_FALSE(transport.WriteBufferingActive());
    EXPECT_EQ(transport.sends.size(), c.sentBefore);
    EXPECT_EQ(transport.pushes, 0);
  }
}

// A body that fails while it is being read, as a file can.
class UnreadableStream : public VxMemoryStream {
 public:
  explicit UnreadableStream(size_t size) {
    const std::string bytes(size, 'x');
    WriteBuffer(bytes.data(), static_cast<int64_t>(size));
  }
  int64_t Read(void*, int64_t) override { VxError::Toss(u"illisible"); }
};

TEST(ResponseWriterTest, ABodyThatFailsToReadStillLetsTheHeaderGo) {
  // Whatever the header went into, buffered or not, it leaves before the
  // error passes on: the client sees the answer's head, then the connection
  // ends.
  for (size_t bodySize : {size_t{100}, size_t{100000}}) {
    SCOPED_TRACE(bodySize);
    FailingTransport transport(/*failingSend=*/0);
    http::ResponseWriter writer(transport);
    VxHTTPResponseInfo response(nullptr, &writer, nullptr);
    response.SetContentStream(std::make_unique<UnreadableStream>(bodySize));

    try {
      writer.WriteAnswer(response, /*withBody=*/true);
      ADD_FAILURE() << "no exception";
    } catch (const VxError& error) {
      EXPECT_EQ(error.Message(), u"illisible");
    }
    EXPECT_FALSE(transport.WriteBufferingActive());
    ASSERT_EQ(transport.sends.size(), 1u);
    EXPECT_EQ(transport.sends[0].rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(transport.sends[0].substr(transport.sends[0].size() - 4), "\r\n\r\n");
  }
}

TEST(ResponseWriterTest, WhatTheHandlerSentIsNotSentAgain) {
  struct Case {
    const char* name;
    bool withBody;          // false for HEAD
    bool handlerWroteBody;  // the handler called WriteContent, not only WriteHeader
    size_t wantSends;       // after the handler's own
    int wantPushes;
  };
  const Case cases[] = {
      {"GET, header written", true, false, 1, 1},
      {"GET, header and body written", true, true, 0, 1},
      {"HEAD, header written", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingTransport transport(/*failingSend=*/0);
    http::ResponseWriter writer(transport);
    VxHTTPRequestInfo request(nullptr);
    VxHTTPResponseInfo response(nullptr, &writer, &request);
    response.SetContentText(u"late");
    if (c.handlerWroteBody) {
      response.WriteContent();
    } else {
      response.WriteHeader();
    }
    const size_t handlerSends = transport.sends.size();

    writer.WriteAnswer(response, c.withBody);
    EXPECT_EQ(transport.sends.size() - handlerSends, c.wantSends);
    if (c.wantSends == 1) {
      EXPECT_EQ(transport.sends.back(), "late");
    }
    EXPECT_EQ(transport.pushes, c.wantPushes);
  }
}

// A part of the body stream (the answer to a byte range) goes out alone,
// from its first byte, whatever size it has, and the header declares its
// length; the whole stream goes out again once the stream is replaced.
TEST(ResponseWriterTest, APartOfTheStreamIsSentWithItsOwnLength) {
  struct Case {
    const char* name;
    size_t streamSize;
    int64_t start;
    int64_t length;
  };
  const Case cases[] = {
      {"small part, sent with the header", 1000, 10, 5},
      {"last byte", 1000, 999, 1},
      {"large part, sent apart", 200000, 70000, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingTransport transport(/*failingSend=*/0);
    http::ResponseWriter writer(transport);
    VxHTTPResponseInfo response(nullptr, &writer, nullptr);
    auto stream = std::make_unique<VxMemoryStream>();
    std::string content(c.streamSize, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    stream->WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    response.SetContentStream(std::move(stream));
    response.SetContentStreamPart(c.start, c.length);

    writer.WriteAnswer(response, /*withBody=*/true);
    std::string sent;
    for (const std::string& piece : transport.sends) sent += piece;
    const size_t headEnd = sent.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_NE(sent.substr(0, headEnd).find("\r\nContent-Length: " + std::to_string(c.length)),
              std::string::npos);
    EXPECT_TRUE(sent.substr(headEnd + 4) ==
                content.substr(static_cast<size_t>(c.start), static_cast<size_t>(c.length)));
  }

  VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
  response.SetContentStream(StreamOf(10));
  response.SetContentStreamPart(2, 3);
  response.SetContentStream(StreamOf(20));
  EXPECT_EQ(response.ContentStreamLength(), -1);
  EXPECT_NE(response.ComposeHeader().find(u"\r\nContent-Length: 20\r\n"), String::npos);
}

// A 204 answer has no body and so no Content-Length; others keep theirs.
TEST(ResponseWriterTest, NoContentAnswersCarryNoContentLength) {
  struct Case {
    int responseNo;
    bool contentLength;
  };
  for (const Case c : {Case{204, false}, Case{200, true}, Case{304, true}, Case{405, true}}) {
    SCOPED_TRACE(c.responseNo);
    VxHTTPResponseInfo response(nullptr, nullptr, nullptr);
    response.SetResponseNo(c.responseNo);
    const std::string head = core::ToUtf8(response.ComposeHeader());
    EXPECT_EQ(head.find("Content-Length") != std::string::npos, c.contentLength) << head;
  }
}

// --- a body in parts -------------------------------------------------------

VxBytes BytesOf(const std::string& text) {
  return VxBytes(text.begin(), text.end());
}

// The Date line of a record dated FixedDate.
VxDateTime FixedDate() {
  return core::EncodeDate(2021, 3, 4) + core::EncodeTime(5, 6, 7, 0);
}
std::string DateLine() {
  return "Date: " + core::ToUtf8(LocalDateTimeToHttpText(FixedDate())) + "\r\n";
}

// A request of `command` and HTTP/`major`.`minor`, and its answer on a
// memory transport, as the request loop leaves them before the handler.
struct PartsAnswer {
  PartsAnswer(VxHTTPCommandType command, int major, int minor, int status) {
    request.SetCommandType(command);
    request.SetVersionMajor(major);
    request.SetVersionMinor(minor);
    response.SetCloseConnection(!request.IsVersionAtLeast(1, 1));
    response.SetResponseNo(status);
    response.SetContentType(u"text/plain; charset=utf-8");
    response.SetDate(FixedDate());
  }
  test::MemoryTransport transport;
  http::ResponseWriter writer{transport};
  VxHTTPRequestInfo request{nullptr};
  VxHTTPResponseInfo response{nullptr, &writer, &request};
};

TEST(ResponseWriterPartsTest, EachFramingGivesItsExactBytes) {
  struct Case {
    const char* name;
    VxHTTPCommandType command;
    int minor;  // of HTTP/1.x
    int status;
    int64_t length;  // handed to Begin
    std::vector<std::string> parts;
    std::string last;  // handed to End
    std::string want;  // every byte sent
    bool closes;       // CloseConnection afterwards
  };
  const std::string keepAlive =
      "Connection: keep-alive\r\nContent-Type: text/plain; charset=utf-8\r\n";
  const std::string close = "Connection: close\r\nContent-Type: text/plain; charset=utf-8\r\n";
  const Case cases[] = {
      {"known length",
       hcGET,
       1,
       200,
       6,
       {"hel", "lo"},
       "!",
       "HTTP/1.1 200 OK\r\n" + keepAlive + "Content-Length: 6\r\n" + DateLine() + "\r\nhello!",
       false},
      {"known length, the excess cut and the connection closed",
       hcGET,
       1,
       200,
       4,
       {"hel", "lo"},
       "!",
       "HTTP/1.1 200 OK\r\n" + keepAlive + "Content-Length: 4\r\n" + DateLine() + "\r\nhell",
       true},
      {"known length, a short body closes the connection",
       hcGET,
       1,
       200,
       10,
       {"hello"},
       "",
       "HTTP/1.1 200 OK\r\n" + keepAlive + "Content-Length: 10\r\n" + DateLine() + "\r\nhello",
       true},
      {"chunked for HTTP/1.1",
       hcPOST,
       1,
       200,
       -1,
       {"hello", "", "0123456789abcdef"},
       "!",
       "HTTP/1.1 200 OK\r\n" + keepAlive + DateLine() +
           "Transfer-Encoding: chunked\r\n\r\n"
           "5\r\nhello\r\n10\r\n0123456789abcdef\r\n1\r\n!\r\n0\r\n\r\n",
       false},
      {"chunked, ended without a last part",
       hcGET,
       1,
       200,
       -1,
       {"ab"},
       "",
       "HTTP/1.1 200 OK\r\n" + keepAlive + DateLine() +
           "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       false},
      {"until the connection closes for HTTP/1.0",
       hcGET,
       0,
       200,
       -1,
       {"hel", "lo"},
       "!",
       "HTTP/1.1 200 OK\r\n" + close + DateLine() + "\r\nhello!",
       true},
      {"HEAD with a known length declares it",
       hcHEAD,
       1,
       200,
       5,
       {"hello"},
       "",
       "HTTP/1.1 200 OK\r\n" + keepAlive + "Content-Length: 5\r\n" + DateLine() + "\r\n",
       false},
      {"HEAD without a length",
       hcHEAD,
       1,
       200,
       -1,
       {"hello"},
       "",
       "HTTP/1.1 200 OK\r\n" + keepAlive + DateLine() + "\r\n",
       false},
      {"204",
       hcGET,
       1,
       204,
       -1,
       {"ignored"},
       "",
       "HTTP/1.1 204 Pas de contenu\r\n" + keepAlive + DateLine() + "\r\n",
       false},
      {"304 with a length states none",
       hcGET,
       1,
       304,
       7,
       {"ignored"},
       "x",
       "HTTP/1.1 304 Non modifi\xC3\xA9\r\n" + keepAlive + DateLine() + "\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartsAnswer answer(c.command, 1, c.minor, c.status);
    answer.writer.Begin(answer.response, c.length);
    EXPECT_TRUE(answer.response.HeaderHasBeenWritten());
    EXPECT_TRUE(answer.transport.Sends().empty());  // the header waits for the first part
    for (const std::string& part : c.parts) answer.writer.WritePart(BytesOf(part));
    answer.writer.End(BytesOf(c.last));
    EXPECT_EQ(answer.transport.Sent(), c.want);
    EXPECT_EQ(answer.response.CloseConnection(), c.closes);
    EXPECT_EQ(answer.transport.Pushes(), 1);
    // The loop's own answer afterwards adds nothing.
    answer.writer.WriteAnswer(answer.response, c.command != hcHEAD);
    EXPECT_EQ(answer.transport.Sent(), c.want);
  }
}

TEST(ResponseWriterPartsTest, TheHeaderLeavesWithTheFirstPartOrWhenPushed) {
  {
    SCOPED_TRACE("first part");
    PartsAnswer answer(hcGET, 1, 1, 200);
    answer.writer.Begin(answer.response, -1);
    answer.writer.WritePart(BytesOf("abc"));
    ASSERT_EQ(answer.transport.Sends().size(), 1u);
    EXPECT_EQ(answer.transport.Sends()[0].substr(answer.transport.Sends()[0].size() - 12),
              "\r\n\r\n3\r\nabc\r\n");
    answer.writer.Flush();
    EXPECT_EQ(answer.transport.Pushes(), 1);
  }
  {
    SCOPED_TRACE("flush before any part");
    PartsAnswer answer(hcGET, 1, 1, 200);
    answer.writer.Begin(answer.response, -1);
    answer.writer.Flush();
    ASSERT_EQ(answer.transport.Sends().size(), 1u);
    EXPECT_EQ(answer.transport.Sent().substr(answer.transport.Sent().size() - 4), "\r\n\r\n");
  }
  {
    SCOPED_TRACE("the loop's answer sends a header left waiting");
    PartsAnswer answer(hcGET, 1, 1, 200);
    answer.writer.Begin(answer.response, 3);
    answer.writer.WriteAnswer(answer.response, /*withBody=*/true);
    EXPECT_EQ(answer.transport.Sent(),
              "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 3\r\n" +
                  DateLine() + "\r\n");
  }
}

TEST(ResponseWriterPartsTest, AnAbortedBodyClosesTheConnection) {
  PartsAnswer answer(hcGET, 1, 1, 200);
  answer.writer.Begin(answer.response, -1);
  answer.writer.WritePart(BytesOf("ab"));
  answer.writer.Abort();
  EXPECT_TRUE(answer.response.CloseConnection());
  // No last chunk: the client sees the body end early.
  EXPECT_EQ(answer.transport.Sent().substr(answer.transport.Sent().size() - 7), "2\r\nab\r\n");
}

TEST(ResponseWriterPartsTest, TheNextAnswerStartsAfresh) {
  test::MemoryTransport transport;
  http::ResponseWriter writer(transport);
  VxHTTPRequestInfo request(nullptr);
  request.SetVersionMajor(1);
  request.SetVersionMinor(1);
  {
    VxHTTPResponseInfo first(nullptr, &writer, &request);
    writer.Begin(first, 10);
    writer.End(BytesOf("abc"));
    EXPECT_TRUE(first.CloseConnection());
    writer.WriteAnswer(first, /*withBody=*/true);
  }
  transport.ClearSends();
  // A part with no answer begun is refused; a whole answer goes out as usual.
  EXPECT_THROW(writer.WritePart(BytesOf("x")), VxHTTPServerError);
  VxHTTPResponseInfo second(nullptr, &writer, &request);
  second.SetCloseConnection(false);
  second.SetContentText(u"ok");
  writer.WriteAnswer(second, /*withBody=*/true);
  EXPECT_EQ(transport.Sent().substr(transport.Sent().size() - 6), "\r\n\r\nok");
  EXPECT_FALSE(second.CloseConnection());
  // And a second header for the same answer is refused, writing nothing.
  transport.ClearSends();
  EXPECT_THROW(writer.Begin(second, -1), VxHTTPHeaderAlreadyWrittenError);
  EXPECT_TRUE(transport.Sends().empty());
}

}  // namespace
