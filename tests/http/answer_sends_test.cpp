// How the request loop hands an answer to the transport: a small body
// leaves in the same send as its header (sent apart, it would wait for the
// client's delayed acknowledgement under Nagle's rule), a large body follows
// a header of its own and the transport is then asked to push its tail.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "net/Buffer.h"
#include "net/Context.h"
#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "net/TCPConnection.h"

namespace {

// A client over memory: hands out the request bytes, then stays silent for
// bounded waits and counts as closed for an unbounded one. Records every
// send and every push.
class ClientTransport : public VxIOHandler {
 public:
  explicit ClientTransport(std::string requests) : FInput(std::move(requests)) { Open(); }
  std::vector<std::string> sends;
  int pushes = 0;

  bool Connected() override {
    FillInputBuffer(false, 0, false);
    return (!FClosed && FOpened) || InputBuffer().Size() > 0;
  }
  void CheckForDisconnect(bool raiseExceptionIfDisconnected, bool ignoreBuffer) override {
    if (FClosedGracefully) FClosed = true;
    if (FClosed && raiseExceptionIfDisconnected && (ignoreBuffer || InputBuffer().Size() == 0)) {
      VxConnClosedGracefullyError::Toss(u"La connexion s'est fermée proprement.");
    }
  }
  void PushOutput() override { ++pushes; }

 protected:
  int ReceiveRaw(VxBytes& buffer) override {
    if (FInput.empty()) return 0;
    const size_t count = std::min(buffer.size(), FInput.size());
    std::copy_n(FInput.begin(), count, buffer.begin());
    FInput.erase(0, count);
    return static_cast<int>(count);
  }
  int SendRaw(const VxBytes& buffer, int offset, int length) override {
    sends.emplace_back(buffer.begin() + offset, buffer.begin() + offset + length);
    return length;
  }
  bool TransportAvailable() override { return !FClosed; }
  bool Readable(int msec) override { return !FInput.empty() || msec < 0; }

 private:
  std::string FInput;
  bool FClosed = false;
};

// The server's loop run straight on one memory connection.
class LoopRunner : public VxHTTPServer {
 public:
  // Runs the loop until the client has nothing more to say.
  void Serve(ClientTransport& transport) {
    VxTCPConnection connection;
    connection.SetIOHandler(&transport);
    {
      VxContext context(&connection, nullptr);
      context.SetOwnsConnection(false);
      try {
        ExecuteStep(&context);
      } catch (const VxConnClosedGracefullyError&) {
        // The client is done.
      }
    }
    connection.SetIOHandler(nullptr);
  }
};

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
    size_t bodySize;        // bytes after the header block
    bool headerAlone;       // the first send holds the header block only
    int pushes;
  };
  const Case cases[] = {
      {"small text", "GET", [](VxHTTPResponseInfo& r) { r.SetContentText(String(100, u'a')); },
       100, false, 0},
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
    LoopRunner server;
    server.SetKeepAlive(true);
    server.OnCommandGet = [&c](VxContext*, VxHTTPRequestInfo&, VxHTTPResponseInfo& response) {
      c.fill(response);
    };
    ClientTransport transport(std::string(c.method) + " /x HTTP/1.1\r\nHost: a\r\n\r\n");
    server.Serve(transport);

    ASSERT_FALSE(transport.sends.empty());
    std::string all;
    for (const std::string& piece : transport.sends) all += piece;
    const size_t headerEnd = all.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_EQ(all.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(all.size() - (headerEnd + 4), c.bodySize);  // the body, whole
    if (c.headerAlone) {
      EXPECT_EQ(transport.sends[0].size(), headerEnd + 4);
    } else {
      EXPECT_EQ(transport.sends.size(), 1u);
    }
    EXPECT_EQ(transport.pushes, c.pushes);
  }
}

}  // namespace
