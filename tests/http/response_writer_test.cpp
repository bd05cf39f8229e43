// The response writer's own decisions: what it still sends after a handler
// wrote part of the answer, and what a failure leaves behind (it passes on
// unchanged, with the header counted as written and no write buffer left open
// on the connection), on a transport that can fail on a chosen send.
#include "http/ResponseWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/Stream.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "net/TCPConnection.h"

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
    VxTCPConnection connection;
    connection.SetIOHandler(&transport);
    VxHTTPRequestInfo request(nullptr);
    VxHTTPResponseInfo response(nullptr, &connection, &request);
    response.SetContentStream(StreamOf(c.bodySize));

    http::ResponseWriter writer(transport);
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
    connection.SetIOHandler(nullptr);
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
    VxTCPConnection connection;
    connection.SetIOHandler(&transport);
    VxHTTPResponseInfo response(nullptr, &connection, nullptr);
    response.SetContentStream(std::make_unique<UnreadableStream>(bodySize));

    try {
      http::ResponseWriter(transport).WriteAnswer(response, /*withBody=*/true);
      ADD_FAILURE() << "no exception";
    } catch (const VxError& error) {
      EXPECT_EQ(error.Message(), u"illisible");
    }
    EXPECT_FALSE(transport.WriteBufferingActive());
    ASSERT_EQ(transport.sends.size(), 1u);
    EXPECT_EQ(transport.sends[0].rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(transport.sends[0].substr(transport.sends[0].size() - 4), "\r\n\r\n");
    connection.SetIOHandler(nullptr);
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
    VxTCPConnection connection;
    connection.SetIOHandler(&transport);
    VxHTTPRequestInfo request(nullptr);
    VxHTTPResponseInfo response(nullptr, &connection, &request);
    response.SetContentText(u"late");
    if (c.handlerWroteBody) {
      response.WriteContent();
    } else {
      response.WriteHeader();
    }
    const size_t handlerSends = transport.sends.size();

    http::ResponseWriter(transport).WriteAnswer(response, c.withBody);
    EXPECT_EQ(transport.sends.size() - handlerSends, c.wantSends);
    if (c.wantSends == 1) {
      EXPECT_EQ(transport.sends.back(), "late");
    }
    EXPECT_EQ(transport.pushes, c.wantPushes);
    connection.SetIOHandler(nullptr);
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
    VxTCPConnection connection;
    connection.SetIOHandler(&transport);
    VxHTTPResponseInfo response(nullptr, &connection, nullptr);
    auto stream = std::make_unique<VxMemoryStream>();
    std::string content(c.streamSize, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    stream->WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    response.SetContentStream(std::move(stream));
    response.SetContentStreamPart(c.start, c.length);

    http::ResponseWriter(transport).WriteAnswer(response, /*withBody=*/true);
    std::string sent;
    for (const std::string& piece : transport.sends) sent += piece;
    const size_t headEnd = sent.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_NE(sent.substr(0, headEnd).find("\r\nContent-Length: " + std::to_string(c.length)),
              std::string::npos);
    EXPECT_TRUE(sent.substr(headEnd + 4) ==
                content.substr(static_cast<size_t>(c.start), static_cast<size_t>(c.length)));
    connection.SetIOHandler(nullptr);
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

}  // namespace
