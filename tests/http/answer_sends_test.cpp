// How the request loop hands an answer to the transport: a small body
// leaves in the same send as its header (sent apart, it would wait for the
// client's delayed acknowledgement under Nagle's rule), a large body follows
// a header of its own and the transport is then asked to push its tail.
// With deferred output, a large answer to a client that does not read
// leaves the connection's thread free, and still arrives whole and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "core/Text.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "net/SchedulerOfThreadPool.h"
#include "support/MemoryServer.h"
#include "support/MemoryTransport.h"
#include "support/Ports.h"
#include "support/RawClient.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace {

using test::MemoryHttpServer;
using test::MemoryTransport;

// A client that sends its requests, then stays quiet: bounded waits time
// out and the wait for a next request finds the end.
MemoryTransport ClientSending(const std::string& requests) {
  return MemoryTransport({requests}, MemoryTransport::AtEnd::kGoesQuiet);
}

using Fill = std::function<void(VxHTTPResponseInfo&)>;

std::unique_ptr<VxStream> StreamOf(size_t size) {
  auto stream = std::make_unique<VxMemoryStream>();
  const std::string bytes(size, 'x');
  stream->WriteBuffer(bytes.data(), static_cast<int64_t>(size));
  return stream;
}

TEST(AnswerSends, SmallBodiesShareTheHeaderSendAndLargeOnesArePushed) {
  struct Case {
    const char* name;
    const char* method;
    Fill fill;
    size_t bodySize;   // bytes after the header block
    bool headerAlone;  // the first send holds the header block only
    int pushes;
  };
  const Case cases[] = {
      {"small text", "GET", [](VxHTTPResponseInfo& r) { r.SetContentText(String(100, u'a')); }, 100,
       false, 0},
      {"small stream", "GET", [](VxHTTPResponseInfo& r) { r.SetContentStream(StreamOf(10000)); },
       10000, false, 0},
      {"stream at the limit", "GET",
       [](VxHTTPResponseInfo& r) { r.SetContentStream(StreamOf(32768)); }, 32768, false, 0},
      {"no body", "GET", [](VxHTTPResponseInfo&) {}, 0, true, 0},
      {"HEAD of a large stream", "HEAD",
       [](VxHTTPResponseInfo& r) { r.SetContentStream(StreamOf(100000)); }, 0, true, 0},
      {"large stream", "GET", [](VxHTTPResponseInfo& r) { r.SetContentStream(StreamOf(100000)); },
       100000, true, 1},
      {"large text", "GET", [](VxHTTPResponseInfo& r) { r.SetContentText(String(40000, u'b')); },
       40000, true, 1},
      {"header written by the handler", "GET",
       [](VxHTTPResponseInfo& r) {
         r.SetContentText(u"late");
         r.WriteHeader();
       },
       4, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHttpServer server;
    server.SetKeepAlive(true);
    server.OnCommandGet = [&c](VxContext*, VxHTTPRequestInfo&, VxHTTPResponseInfo& response) {
      c.fill(response);
    };
    MemoryTransport transport =
        ClientSending(std::string(c.method) + " /x HTTP/1.1\r\nHost: a\r\n\r\n");
    server.Serve(transport);

    ASSERT_FALSE(transport.Sends().empty());
    const std::string all = transport.Sent();
    const size_t headerEnd = all.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_EQ(all.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(all.size() - (headerEnd + 4), c.bodySize);  // the body, whole
    if (c.headerAlone) {
      EXPECT_EQ(transport.Sends()[0].size(), headerEnd + 4);
    } else {
      EXPECT_EQ(transport.Sends().size(), 1u);
    }
    EXPECT_EQ(transport.Pushes(), c.pushes);
  }
}

// Bytes whose value depends on their position.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 251);
  return bytes;
}

TEST(DeferredAnswers, ALargeAnswerToAClientThatDoesNotReadWaitsWithoutAThread) {
  const std::string large = Pattern(4 * 1024 * 1024);
  const test::TempFolder folder;
  const std::string largeFile = folder.File("large");
  test::WriteFileBytes(largeFile, large);

  std::atomic<int> smallServed{0};
  VxHTTPServer server;
  server.SetKeepAlive(true);
  server.OnCommandGet = [&](VxContext*, VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
    if (request.Document() == u"/memory") {
      auto stream = std::make_unique<VxMemoryStream>();
      stream->WriteBuffer(large.data(), static_cast<int64_t>(large.size()));
      response.SetContentStream(std::move(stream));
    } else if (request.Document() == u"/file") {
      response.SetContentStream(
          std::make_unique<VxFileStream>(core::FromUtf8(largeFile), fmOpenRead | fmShareDenyWrite));
    } else {
      response.SetContentText(u"small");
      ++smallServed;
    }
  };
  const uint16_t port = test::ListenOnLoopback(server);
  auto* pool = dynamic_cast<VxSchedulerOfThreadPool*>(server.Scheduler());
  ASSERT_NE(pool, nullptr);
  for (const char* document : {"/memory", "/file"}) {
    SCOPED_TRACE(document);
    ASSERT_TRUE(test::WaitUntil([&] { return pool->ParkedCount() == 0; }));
    // A small receive buffer: the client takes a few KiB of the answer at most.
    test::RawClient client(port, test::Loopback::kIPv4, 16 * 1024);
    const int servedBefore = smallServed;
    const std::string small = "GET /small HTTP/1.1\r\nHost: a\r\n\r\n";
    ASSERT_TRUE(
        client.Send("GET " + std::string(document) + " HTTP/1.1\r\nHost: a\r\n\r\n" + small));
    // The client reads nothing: the answer waits in the pool's set for room
    // to send, and no thread waits with it.
    EXPECT_TRUE(
        test::WaitUntil([&] { return pool->ParkedCount() == 1 && pool->BusyWorkerCount() == 0; }));
    EXPECT_EQ(smallServed, servedBefore);
    const test::RawResponse first = client.ReadResponse();
    EXPECT_EQ(first.Status(), 200);
    EXPECT_EQ(first.Body.size(), large.size());
    EXPECT_TRUE(first.Body == large);
    // The request behind it is served once the answer has gone.
    EXPECT_EQ(client.ReadResponse().Body, "small");
    EXPECT_EQ(smallServed, servedBefore + 1);
    ASSERT_TRUE(client.Send("GET /small HTTP/1.1\r\n"));
    ASSERT_TRUE(client.Send("Host: a\r\n\r\n"));
    EXPECT_EQ(client.ReadResponse().Body, "small");
  }
  server.SetActive(false);
}

}  // namespace
