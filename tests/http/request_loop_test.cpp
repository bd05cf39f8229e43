#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/Stream.h"
#include "http/Cookie.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/RequestLoopText.h"
#include "net/Context.h"
#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "net/SocketHandle.h"
#include "net/TCPConnection.h"
#include "net/Thread.h"
#include "support/MemoryServer.h"
#include "support/MemoryTransport.h"
#include "support/Ports.h"
#include "support/RawClient.h"
#include "support/Waiting.h"

namespace {

using test::MemoryHttpServer;
using test::MemoryTransport;
using test::RawClient;
using test::RawResponse;

// ---- the text steps --------------------------------------------------------

TEST(SplitRequestLineTest, SplitsMethodTargetAndVersion) {
  struct Case {
    StringView line;
    String method;
    String target;
    String version;
    int major;
    int minor;
  };
  const Case cases[] = {
      {u"GET / HTTP/1.1", u"GET", u"/", u"HTTP/1.1", 1, 1},
      {u"get /a%20b?x=1 HTTP/1.0", u"GET", u"/a%20b?x=1", u"HTTP/1.0", 1, 0},
      // Two words: the target is taken as the version.
      {u"GET /", u"GET", u"", u"/", -1, -1},
      // Blanks inside the target stay in it.
      {u"POST /a b HTTP/1.1", u"POST", u"/a b", u"HTTP/1.1", 1, 1},
      {u"GET / HTTP/2", u"GET", u"/", u"HTTP/2", 2, -1},
      {u"GET / 1.1", u"GET", u"/", u"1.1", -1, -1},
      {u"GET / HTTP/x.y", u"GET", u"/", u"HTTP/x.y", -1, -1},
      {u"GET / HTTP/$1.0x1", u"GET", u"/", u"HTTP/$1.0x1", -1, -1},
      {u"GET / HTTP/\t1.1\t", u"GET", u"/", u"HTTP/\t1.1\t", 1, 1},
      {u"GET / HTTP/1.1 ", u"GET", u"/ HTTP/1.1", u"", -1, -1},
      {u"GET / HTTP/1.1.5", u"GET", u"/", u"HTTP/1.1.5", 1, -1},
      {u" x", u"", u"", u"x", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.line));
    const http::RequestLineParts parts = http::SplitRequestLine(c.line);
    EXPECT_EQ(parts.Method, c.method);
    EXPECT_EQ(parts.Target, c.target);
    EXPECT_EQ(parts.Version, c.version);
    EXPECT_EQ(parts.VersionMajor, c.major);
    EXPECT_EQ(parts.VersionMinor, c.minor);
  }
}

TEST(SplitRequestLineTest, LineWithoutSpaceIsAParseError) {
  for (StringView line : {StringView(u""), StringView(u"GET"), StringView(u"GET\t/\tHTTP/1.1")}) {
    SCOPED_TRACE(core::ToUtf8(line));
    try {
      http::SplitRequestLine(line);
      ADD_FAILURE() << "no exception";
    } catch (const VxHTTPErrorParsingCommandError& error) {
      EXPECT_EQ(error.Message(), u"Erreur lors de l'analyse de la commande.");
    }
  }
}

TEST(CommandTypeOfTest, MapsEachMethodWordIgnoringCase) {
  struct Case {
    StringView command;
    VxHTTPCommandType want;
  };
  const Case cases[] = {
      {u"GET", hcGET},         {u"head", hcHEAD},   {u"Post", hcPOST},      {u"DELETE", hcDELETE},
      {u"PUT", hcPUT},         {u"TRACE", hcTRACE}, {u"OPTIONS", hcOPTION}, {u"OPTION", hcUnknown},
      {u"UNKNOWN", hcUnknown}, {u"FOO", hcUnknown}, {u"", hcUnknown},       {u"GET ", hcUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.command));
    EXPECT_EQ(http::CommandTypeOf(c.command), c.want);
  }
}

TEST(CloseConnectionForTest, FollowsVersionAndConnectionHeader) {
  struct Case {
    bool keepAlive;
    bool atLeast11;
    StringView connection;
    bool wantClose;
  };
  const Case cases[] = {
      {false, true, u"", true},           {false, false, u"keep-alive", true},
      {true, true, u"", false},           {true, true, u"Close", true},
      {true, true, u"close, foo", false}, {true, true, u"keep-alive", false},
      {true, false, u"", true},           {true, false, u"Keep-Alive", false},
      {true, false, u"close", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.connection) + (c.keepAlive ? " keepAlive" : "") +
                 (c.atLeast11 ? " 1.1" : " 1.0"));
    EXPECT_EQ(http::CloseConnectionFor(c.keepAlive, c.atLeast11, c.connection), c.wantClose);
  }
}

TEST(SplitTargetTest, CutsAtTheFirstQuestionMark) {
  struct Case {
    StringView target;
    String uri;
    String query;
  };
  const Case cases[] = {
      {u"/a?x=1?y=2", u"/a", u"x=1?y=2"},
      {u"/a", u"/a", u""},
      {u"?x", u"", u"x"},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.target));
    String uri;
    String query;
    http::SplitTarget(c.target, uri, query);
    EXPECT_EQ(uri, c.uri);
    EXPECT_EQ(query, c.query);
  }
}

TEST(DocumentOfTest, DecodesThePathOnly) {
  struct Case {
    String uri;
    String document;
    String host;
  };
  const Case cases[] = {
      {u"/a%20b", u"/a b", u""},
      {u"*", u"*", u""},
      {u"", u"", u""},
      {u"/d%C3%A9j%C3%A0/", u"/déjà/", u""},
      {u"/../x//y", u"/../x//y", u""},
      {u"/a%5Cb", u"/a\\b", u""},
      {u"\\a\\b", u"/a/b", u""},
      {u"/x#frag", u"/x", u""},
      {u"http://example.org:8080/p/q%21", u"/p/q!", u"example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.uri));
    String host = u"stale";
    EXPECT_EQ(http::DocumentOf(c.uri, host), c.document);
    EXPECT_EQ(host, c.host);
  }
}

TEST(ChunkSizeOfTest, ReadsHexadecimalBeforeExtensions) {
  struct Case {
    StringView line;
    int64_t size;
  };
  const Case cases[] = {
      {u"5", 5},
      {u"5;ext=1", 5},
      {u"  1a  ", 26},
      {u"FF", 255},
      {u"0", 0},
      {u"", 0},
      {u"zz", 0},
      {u"-5", 0},
      {u"$10", 0},
      {u"0x10", 0},
      {u"7FFFFFFF", 0x7FFFFFFF},
      {u"0000000010", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.line));
    EXPECT_EQ(http::ChunkSizeOf(c.line), c.size);
  }
}

TEST(ChunkSizeOfTest, RefusesChunksBeyondSigned32Bits) {
  for (StringView line : {StringView(u"80000000"), StringView(u"FFFFFFFF;x"),
                          StringView(u"100000000"), StringView(u"FFFFFFFFFFFFFFFFFFFFFFFF")}) {
    SCOPED_TRACE(core::ToUtf8(line));
    EXPECT_THROW(http::ChunkSizeOf(line), VxHTTPChunkSizeTooLargeError);
  }
}

TEST(ExceptionMessageOfTest, TakesTheEngineMessageOrTheUtf8Text) {
  EXPECT_EQ(http::ExceptionMessageOf(VxError(u"panne é")), u"panne é");
  EXPECT_EQ(http::ExceptionMessageOf(std::runtime_error("d\xC3\xA9"
                                                        "faut")),
            u"défaut");
}

// ---- the loop over a real connection ---------------------------------------

// What the command event saw of one request.
struct SeenRequest {
  String Command;
  VxHTTPCommandType CommandType = hcUnknown;
  String Version;
  int VersionMajor = 0;
  int VersionMinor = 0;
  String URI;
  String Document;
  String QueryParams;
  String FormParams;
  String UnparsedParams;
  std::vector<String> Params;
  std::optional<std::string> PostBody;  // none when there was no PostStream
  String Host;
  String RemoteIP;
  bool AuthExists = false;
  String AuthUsername;
  String AuthPassword;
  int CookieCount = 0;
  bool ByOther = false;  // OnCommandOther rather than OnCommandGet
};

SeenRequest Capture(const VxHTTPRequestInfo& request, bool byOther) {
  SeenRequest seen;
  seen.Command = request.Command();
  seen.CommandType = request.CommandType();
  seen.Version = request.Version();
  seen.VersionMajor = request.VersionMajor();
  seen.VersionMinor = request.VersionMinor();
  seen.URI = request.URI();
  seen.Document = request.Document();
  seen.QueryParams = request.QueryParams();
  seen.FormParams = request.FormParams();
  seen.UnparsedParams = request.UnparsedParams();
  for (int i = 0; i < request.Params().Count(); ++i) seen.Params.push_back(request.Params()[i]);
  if (VxStream* body = request.PostStream()) {
    std::string bytes(static_cast<size_t>(body->Size()), '\0');
    body->SetPosition(0);
    if (!bytes.empty()) body->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    body->SetPosition(0);
    seen.PostBody = bytes;
  }
  seen.Host = request.Host();
  seen.RemoteIP = request.RemoteIP();
  seen.AuthExists = request.AuthExists();
  seen.AuthUsername = request.AuthUsername();
  seen.AuthPassword = request.AuthPassword();
  seen.CookieCount = request.Cookies().Count();
  seen.ByOther = byOther;
  return seen;
}

class RequestLoopTest : public ::testing::Test {
 protected:
  RequestLoopTest() {
    server.SetKeepAlive(true);
    server.OnCommandGet = [this](VxContext*, VxHTTPRequestInfo& request,
                                 VxHTTPResponseInfo& response) {
      Record(request, false);
      if (handler) handler(request, response);
    };
    server.OnException = [this](VxContext*, const std::exception& error) {
      std::lock_guard guard(lock);
      exceptions.push_back(net::ExceptionClassName(error) + u": " + net::ExceptionMessage(error));
      changed.notify_all();
    };
  }
  ~RequestLoopTest() override { server.SetActive(false); }

  uint16_t Start() { return test::ListenOnLoopback(server); }

  void Record(const VxHTTPRequestInfo& request, bool byOther) {
    std::lock_guard guard(lock);
    seen.push_back(Capture(request, byOther));
  }
  std::vector<SeenRequest> Seen() {
    std::lock_guard guard(lock);
    return seen;
  }
  // Waits until a connection thread reported an exception of the class
  // `className` and returns its message. Empty when none came within the
  // safety limit.
  String ExceptionOf(StringView className) {
    const String prefix = String(className) + u": ";
    String found;
    std::unique_lock guard(lock);
    changed.wait_for(guard, test::kSafetyLimit, [&] {
      for (const String& text : exceptions) {
        if (text.compare(0, prefix.size(), prefix) == 0) {
          found = text.substr(prefix.size());
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Waits until connection threads reported more than `index` exceptions and
  // returns the one at `index` as "class: message". Empty when none came
  // within the safety limit.
  String ExceptionAt(size_t index) {
    std::unique_lock guard(lock);
    changed.wait_for(guard, test::kSafetyLimit, [&] { return exceptions.size() > index; });
    return exceptions.size() > index ? exceptions[index] : String();
  }

  // Runs on the connection thread after the request was recorded.
  std::function<void(VxHTTPRequestInfo&, VxHTTPResponseInfo&)> handler;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<SeenRequest> seen;   // guarded by lock
  std::vector<String> exceptions;  // guarded by lock
  // Last: its threads end before the state its events use goes.
  VxHTTPServer server;
};

TEST_F(RequestLoopTest, Http11WithHostKeepsTheConnectionOpen) {
  RawClient client(Start());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(client.Send("GET /page HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.Header("Connection"), "keep-alive");
    EXPECT_EQ(response.Header("Content-Length"), "0");
  }
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Host, u"localhost");
  EXPECT_EQ(requests[0].RemoteIP, u"127.0.0.1");
  EXPECT_EQ(requests[0].Document, u"/page");
}

TEST_F(RequestLoopTest, Http11WithoutHostIsRefusedWith400) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nAccept: */*\r\n\r\n"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.StatusLine, "HTTP/1.1 400 Requ?te incorrecte");
  EXPECT_EQ(response.Header("Connection"), "close");
  EXPECT_EQ(response.Header("Content-Length"), "0");
  EXPECT_FALSE(response.HasHeader("Content-Type"));
  EXPECT_EQ(client.ReadUntilClosed(), "");
  EXPECT_TRUE(Seen().empty());
}

TEST_F(RequestLoopTest, KeepAliveFollowsVersionAndConnectionHeader) {
  struct Case {
    const char* name;
    bool keepAlive;
    std::string request;
    std::string wantConnection;
    bool wantOpen;
  };
  const Case cases[] = {
      {"1.0 plain", true, "GET / HTTP/1.0\r\n\r\n", "close", false},
      {"1.0 keep-alive", true, "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "keep-alive",
       true},
      {"1.1 close", true, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "close", false},
      {"1.1 server without keep-alive", false, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", "close", false},
      {"1.0 keep-alive, server without", false, "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "close", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetActive(false);
    server.SetKeepAlive(c.keepAlive);
    server.Bindings().Clear();
    RawClient client(Start());
    ASSERT_TRUE(client.Send(c.request));
    EXPECT_EQ(client.ReadResponse().Header("Connection"), c.wantConnection);
    if (c.wantOpen) {
      // Still served: the next request on the same connection is answered.
      ASSERT_TRUE(client.Send(c.request));
      EXPECT_EQ(client.ReadResponse().Status(), 200);
    } else {
      EXPECT_EQ(client.ReadUntilClosed(), "");
    }
  }
}

TEST_F(RequestLoopTest, TwoWordRequestLineHasNoVersion) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET /\r\n\r\n"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(response.Header("Connection"), "close");
  EXPECT_EQ(client.ReadUntilClosed(), "");
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Version, u"/");
  EXPECT_EQ(requests[0].VersionMajor, -1);
  EXPECT_EQ(requests[0].VersionMinor, -1);
  EXPECT_EQ(requests[0].Command, u"GET");
  EXPECT_EQ(requests[0].Document, u"");
}

TEST_F(RequestLoopTest, RequestLineAndQueryAreTakenApart) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send("get /a%20b?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Command, u"GET");
  EXPECT_EQ(requests[0].CommandType, hcGET);
  EXPECT_EQ(requests[0].URI, u"/a%20b");
  EXPECT_EQ(requests[0].Document, u"/a b");
  EXPECT_EQ(requests[0].QueryParams, u"x=1");
  EXPECT_EQ(requests[0].UnparsedParams, u"x=1");
  EXPECT_EQ(requests[0].Params, std::vector<String>{u"x=1"});
  EXPECT_FALSE(requests[0].PostBody.has_value());
}

TEST_F(RequestLoopTest, AbsoluteTargetGivesTheHostOnlyWhenNoneWasSent) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET http://example.org/x HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  ASSERT_TRUE(client.Send("GET http://example.org/y HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Host, u"h");
  EXPECT_EQ(requests[0].Document, u"/x");
  EXPECT_EQ(requests[1].Host, u"example.org");
}

TEST_F(RequestLoopTest, UnknownMethodWithoutOtherHandlerGetsAnEmpty200) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send("FOO / HTTP/1.1\r\nHost: h\r\n\r\n"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(response.Header("Content-Length"), "0");
  EXPECT_FALSE(response.HasHeader("Content-Type"));
  EXPECT_TRUE(Seen().empty());
  // Nothing follows the head: the next answer starts right after it.
  ASSERT_TRUE(client.Send("FOO / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().StatusLine, "HTTP/1.1 200 OK");
}

TEST_F(RequestLoopTest, MethodOverrideSelectsTheCommand) {
  server.OnCommandOther = [this](VxContext*, VxHTTPRequestInfo& request, VxHTTPResponseInfo&) {
    Record(request, true);
  };
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET /r HTTP/1.1\r\nHost: h\r\nX-HTTP-Method-Override: delete\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  ASSERT_TRUE(client.Send("PUT /r HTTP/1.1\r\nHost: h\r\nX-HTTP-Method-Override: head\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse(/*headOnly=*/true).Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Command, u"DELETE");
  EXPECT_EQ(requests[0].CommandType, hcDELETE);
  EXPECT_TRUE(requests[0].ByOther);
  EXPECT_EQ(requests[1].Command, u"HEAD");
  EXPECT_EQ(requests[1].CommandType, hcHEAD);
  EXPECT_FALSE(requests[1].ByOther);
}

TEST_F(RequestLoopTest, ExpectContinueGetsTheInterimAnswerFirst) {
  handler = [](VxHTTPRequestInfo&, VxHTTPResponseInfo& response) {
    response.SetContentText(u"reçu");
  };
  RawClient client(Start());
  ASSERT_TRUE(client.Send(
      "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  const RawResponse interim = client.ReadHead();
  EXPECT_EQ(interim.Head, "HTTP/1.1 100 Continuer\r\n\r\n");
  ASSERT_TRUE(client.Send("hello"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(response.Body, "re\xE7u");
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].PostBody, "hello");
}

TEST_F(RequestLoopTest, ExpectationsTheServerRefusesGet417) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send(
      "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: something-else\r\n\r\n"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.StatusLine, "HTTP/1.1 417 Echec de l'attente");
  EXPECT_EQ(response.Header("Connection"), "close");
  EXPECT_EQ(client.ReadUntilClosed(), "");
  EXPECT_TRUE(Seen().empty());
}

TEST_F(RequestLoopTest, ExpectationsEventDecides) {
  std::vector<String> asked;  // guarded by lock
  server.OnHeaderExpectations = [this, &asked](VxContext*, const String& expectations, bool& go) {
    std::lock_guard guard(lock);
    asked.push_back(expectations + (go ? u" preset" : u" refused"));
    go = true;
    changed.notify_all();
  };
  auto waitForAsked = [this, &asked](size_t count) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return asked.size() >= count; });
  };
  RawClient client(Start());
  ASSERT_TRUE(
      client.Send("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nExpect: custom\r\n\r\nok"));
  // The body was already there: no expectation is asked about.
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  ASSERT_TRUE(
      client.Send("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nExpect: custom\r\n\r\n"));
  // Accepted but not 100-continue: no interim answer, the body is read.
  waitForAsked(1);
  ASSERT_TRUE(client.Send("ok"));
  EXPECT_EQ(client.ReadResponse().StatusLine, "HTTP/1.1 200 OK");
  ASSERT_TRUE(client.Send(
      "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nExpect: 100-CONTINUE\r\n\r\n"));
  EXPECT_EQ(client.ReadHead().StatusLine, "HTTP/1.1 100 Continuer");
  ASSERT_TRUE(client.Send("ok"));
  EXPECT_EQ(client.ReadResponse().StatusLine, "HTTP/1.1 200 OK");
  std::lock_guard guard(lock);
  EXPECT_EQ(asked, (std::vector<String>{u"custom refused", u"100-CONTINUE preset"}));
}

TEST_F(RequestLoopTest, ChunkedBodyIsReassembled) {
  RawClient client(Start());
  ASSERT_TRUE(
      client.Send("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5;ext=1\r\nhello\r\n"
                  "0\r\nX-Trailer: 1\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  ASSERT_TRUE(
      client.Send("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
                  "3\r\nabc\r\n"
                  "A \r\n0123456789\r\n"
                  "0\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].PostBody, "hello");
  EXPECT_EQ(requests[1].PostBody, "abc0123456789");
}

TEST_F(RequestLoopTest, OversizedChunkIsAnswered400AndClosed) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send(
      "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\nxyz"));
  const std::optional<std::string> answer = client.ReadUntilClosed();
  ASSERT_TRUE(answer) << "the server kept the connection open";
  EXPECT_EQ(answer->rfind("HTTP/1.1 400 ", 0), 0u) << *answer;
  EXPECT_NE(answer->find("Connection: close\r\n"), std::string::npos) << *answer;
  EXPECT_TRUE(Seen().empty());
}

TEST_F(RequestLoopTest, AnnouncedLengthTakesNoMemoryBeforeTheBytesArrive) {
  // 64 GiB announced, 3 bytes sent: the server must neither allocate the
  // announced size nor give up on the connection because of it.
  RawClient client(Start());
  ASSERT_TRUE(client.Send(
      "POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 68719476736\r\n\r\nabc"));
  client.CloseWrite();
  EXPECT_EQ(client.ReadUntilClosed(), "");
  EXPECT_TRUE(Seen().empty());
}

TEST_F(RequestLoopTest, RefusedBodiesAreAnsweredAndClosed) {
  struct Case {
    const char* name;
    std::string request;
    std::string wantStatusLine;
  };
  const Case cases[] = {
      {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nxx",
       "HTTP/1.1 400 Requ?te incorrecte"},
      // Two requests in one write, the first announcing no body.
      {"pipelined without length",
       "GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 411 Longueur requise"},
      {"HTTP/1.0 body without length", "POST / HTTP/1.0\r\n\r\nbody",
       "HTTP/1.1 411 Longueur requise"},
  };
  const uint16_t port = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, c.wantStatusLine);
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_EQ(response.Header("Content-Length"), "0");
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
  EXPECT_TRUE(Seen().empty());
}

TEST_F(RequestLoopTest, UrlencodedFormJoinsBodyAndQuery) {
  RawClient client(Start());
  const std::string body = "a=%C3%A9&b=1";
  ASSERT_TRUE(
      client.Send("POST /f?c=2 HTTP/1.1\r\nHost: h\r\n"
                  "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].FormParams, u"a=%C3%A9&b=1");
  EXPECT_EQ(requests[0].QueryParams, u"c=2");
  EXPECT_EQ(requests[0].UnparsedParams, u"a=%C3%A9&b=1&c=2");
  EXPECT_EQ(requests[0].Params, (std::vector<String>{u"a=é", u"b=1", u"c=2"}));
  EXPECT_FALSE(requests[0].PostBody.has_value());
}

TEST_F(RequestLoopTest, NonFormBodyKeepsItsStreamAndOnlyTheQueryIsDecoded) {
  RawClient client(Start());
  ASSERT_TRUE(
      client.Send("POST /j?q=%41 HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                  "Content-Length: 7\r\n\r\n{\"a\":1}"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].PostBody, "{\"a\":1}");
  EXPECT_EQ(requests[0].FormParams, u"");
  EXPECT_EQ(requests[0].Params, std::vector<String>{u"q=A"});
}

TEST_F(RequestLoopTest, CreateAndDoneWithPostStreamEvents) {
  // The application's own stream receives the body; keeping it after the
  // form was read leaves it with the request.
  server.OnCreatePostStream = [](VxContext*, VxHeaderList& headers,
                                 std::unique_ptr<VxStream>& stream) {
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(headers.Values(u"Content-Length"), u"3");
    auto own = std::make_unique<VxMemoryStream>();
    own->Write("pre", 3);  // overwritten: the body is read from position 0
    stream = std::move(own);
  };
  server.OnDoneWithPostStream = [](VxContext*, VxHTTPRequestInfo& request, bool& canFree) {
    EXPECT_TRUE(canFree);
    EXPECT_EQ(request.FormParams(), u"x=1");
    canFree = false;
  };
  RawClient client(Start());
  ASSERT_TRUE(client.Send(
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 3\r\n\r\nx=1"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].PostBody, "x=1");
  EXPECT_EQ(requests[0].Params, std::vector<String>{u"x=1"});
}

TEST_F(RequestLoopTest, BasicCredentialsSplitAtTheFirstColon) {
  RawClient client(Start());
  // "user:pa:ss" in Base64.
  ASSERT_TRUE(
      client.Send("GET / HTTP/1.1\r\nHost: h\r\nAuthorization: basic dXNlcjpwYTpzcw==\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].AuthExists);
  EXPECT_EQ(requests[0].AuthUsername, u"user");
  EXPECT_EQ(requests[0].AuthPassword, u"pa:ss");
  EXPECT_FALSE(requests[1].AuthExists);
  EXPECT_EQ(requests[1].AuthUsername, u"");
}

TEST_F(RequestLoopTest, UnknownAuthorizationSchemeClosesUnanswered) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer abc\r\n\r\n"));
  EXPECT_EQ(client.ReadUntilClosed(), "");
  EXPECT_EQ(ExceptionOf(u"VxHTTPUnsupportedAuthorisationSchemeError"),
            u"Schéma d'autorisation non supporté.");
  EXPECT_TRUE(Seen().empty());
}

TEST_F(RequestLoopTest, AuthenticationEventTakesOtherSchemes) {
  server.OnParseAuthentication = [](VxContext*, const String& type, const String& data,
                                    String& user, String& password, bool& handled) {
    EXPECT_FALSE(handled);
    if (type != u"Bearer") return;
    user = u"jeton";
    password = data;
    handled = true;
  };
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer  abc\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].AuthExists);
  EXPECT_EQ(requests[0].AuthUsername, u"jeton");
  EXPECT_EQ(requests[0].AuthPassword, u" abc");
}

TEST_F(RequestLoopTest, HandlerExceptionBecomes500WithItsMessage) {
  handler = [](VxHTTPRequestInfo& request, VxHTTPResponseInfo&) {
    if (request.Document() == u"/boom") VxError::Toss(u"Panne du gestionnaire é");
    throw std::runtime_error("plain failure");
  };
  std::vector<String> reported;  // guarded by lock
  server.OnCommandError = [this, &reported](VxContext*, VxHTTPRequestInfo&,
                                            VxHTTPResponseInfo& response,
                                            const std::exception& error) {
    std::lock_guard guard(lock);
    reported.push_back(core::IntToStr(response.ResponseNo()) + u" " + net::ExceptionMessage(error));
  };
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET /boom HTTP/1.1\r\nHost: h\r\n\r\n"));
  RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.StatusLine, "HTTP/1.1 500 Erreur serveur interne");
  EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=ISO-8859-1");
  EXPECT_EQ(response.Body, "Panne du gestionnaire \xE9");
  EXPECT_EQ(response.Header("Connection"), "keep-alive");
  // The connection goes on by the keep-alive rule.
  ASSERT_TRUE(client.Send("GET /other HTTP/1.1\r\nHost: h\r\n\r\n"));
  response = client.ReadResponse();
  EXPECT_EQ(response.Status(), 500);
  EXPECT_EQ(response.Body, "plain failure");
  std::lock_guard guard(lock);
  EXPECT_EQ(reported, (std::vector<String>{u"500 Panne du gestionnaire é", u"500 plain failure"}));
}

TEST_F(RequestLoopTest, CommandErrorEventMayRewriteTheAnswer) {
  handler = [](VxHTTPRequestInfo&, VxHTTPResponseInfo&) { VxError::Toss(u"secret"); };
  server.OnCommandError = [](VxContext*, VxHTTPRequestInfo&, VxHTTPResponseInfo& response,
                             const std::exception&) {
    response.SetResponseNo(503);
    response.SetContentText(u"indisponible");
  };
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.StatusLine, "HTTP/1.1 503 Service indisponible");
  EXPECT_EQ(response.Body, "indisponible");
}

TEST_F(RequestLoopTest, HeaderLineLimitAllowsExactlyOneMoreThanTheCount) {
  auto requestWith = [](int headerLines) {
    std::string request = "GET / HTTP/1.1\r\nHost: h\r\n";
    for (int i = 1; i < headerLines; ++i) request += "X-L" + std::to_string(i) + ": v\r\n";
    return request + "\r\n";
  };
  const uint16_t port = Start();
  {
    RawClient client(port);
    ASSERT_TRUE(client.Send(requestWith(1025)));
    EXPECT_EQ(client.ReadResponse().Status(), 200);
  }
  {
    RawClient client(port);
    // The server may stop reading before the last lines: not checked.
    (void)client.Send(requestWith(1026));
    EXPECT_EQ(client.ReadUntilClosed(), "");
    EXPECT_EQ(ExceptionOf(u"VxMaxCaptureLineExceededError"),
              u"Le nombre de lignes maximal autorisé a été dépassé");
  }
  EXPECT_EQ(Seen().size(), 1u);
}

TEST_F(RequestLoopTest, HeadSendsTheHeadOfGetWithoutTheBody) {
  handler = [](VxHTTPRequestInfo&, VxHTTPResponseInfo& response) {
    auto stream = std::make_unique<VxMemoryStream>();
    const std::string bytes(1000, 'z');
    stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    response.SetContentStream(std::move(stream));
  };
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET /file HTTP/1.1\r\nHost: h\r\n\r\n"));
  const RawResponse get = client.ReadResponse();
  EXPECT_EQ(get.Body, std::string(1000, 'z'));
  ASSERT_TRUE(client.Send("HEAD /file HTTP/1.1\r\nHost: h\r\n\r\n"));
  const RawResponse head = client.ReadResponse(/*headOnly=*/true);
  EXPECT_EQ(head.StatusLine, get.StatusLine);
  EXPECT_EQ(head.HeadersWithoutDate(), get.HeadersWithoutDate());
  EXPECT_EQ(head.Header("Content-Length"), "1000");
  // The very next bytes are the answer to the next request.
  ASSERT_TRUE(client.Send("FOO / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().StatusLine, "HTTP/1.1 200 OK");
}

TEST_F(RequestLoopTest, RequestLineWithoutSpaceClosesUnanswered) {
  const uint16_t port = Start();
  for (const char* line : {"GARBAGE\r\n", "\r\n"}) {
    SCOPED_TRACE(line);
    RawClient client(port);
    ASSERT_TRUE(client.Send(line));
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
  EXPECT_EQ(ExceptionOf(u"VxHTTPErrorParsingCommandError"),
            u"Erreur lors de l'analyse de la commande.");
}

TEST_F(RequestLoopTest, ReadTimeOutClosesTheConnectionUnanswered) {
  // Every read of the connection waits this long for the client's next bytes.
  constexpr int kReadTimeout = 100;  // milliseconds
  server.OnConnect = [](VxContext* context) {
    context->Connection()->RequireIOHandler().SetReadTimeout(kReadTimeout);
  };
  struct Case {
    const char* name;
    std::string request;  // sent at once; then the client stays silent
    int answered;         // whole responses the client gets before the end
  };
  const Case cases[] = {
      {"inside the request line", "GET /pa", 0},
      {"between two requests", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", 1},
      {"at a chunk size line",
       "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 0},
      {"inside a chunk", "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe",
       0},
      {"inside a body of known length", "POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc",
       0},
  };
  const uint16_t port = Start();
  size_t exceptionCount = 0;
  size_t requestCount = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    for (int i = 0; i < c.answered; ++i) EXPECT_EQ(client.ReadResponse().Status(), 200);
    // Nothing more is written: the connection just ends.
    EXPECT_EQ(client.ReadUntilClosed(), "");
    EXPECT_EQ(ExceptionAt(exceptionCount++), u"VxReadTimeoutError: Délai de lecture.");
    requestCount += static_cast<size_t>(c.answered);
    EXPECT_EQ(Seen().size(), requestCount);
  }
}

TEST_F(RequestLoopTest, HeadersRefusedByTheApplication) {
  struct Case {
    const char* name;
    int responseNo;  // 0: leave the preset
    String responseText;
    String contentText;
    std::string wantStatusLine;
    std::string wantBody;
  };
  const Case cases[] = {
      {"presets", 0, u"", u"", "HTTP/1.1 403 Interdit", ""},
      {"own answer", 451, u"Unavailable", u"<p>non</p>", "HTTP/1.1 451 Unavailable", "<p>non</p>"},
  };
  std::atomic<const Case*> current{nullptr};
  server.OnHeadersAvailable = [](VxContext*, const String& uri, VxHeaderList& headers, bool& go) {
    EXPECT_TRUE(go);
    EXPECT_EQ(uri, u"/secret");
    EXPECT_EQ(headers.Values(u"X-Token"), u"bad");
    go = false;
  };
  server.OnHeadersBlocked = [&current](VxContext*, VxHeaderList&, int& no, String& text,
                                       String& content) {
    EXPECT_EQ(no, 403);
    EXPECT_EQ(text, u"");
    EXPECT_EQ(content, u"");
    const Case& c = *current.load();
    if (c.responseNo != 0) no = c.responseNo;
    text = c.responseText;
    content = c.contentText;
  };
  const uint16_t port = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /secret?x HTTP/1.1\r\nHost: h\r\nX-Token: bad\r\n\r\n"));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, c.wantStatusLine);
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_EQ(response.Body, c.wantBody);
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
  server.SetActive(false);
  EXPECT_TRUE(Seen().empty());
}

TEST_F(RequestLoopTest, CookiesOfEveryCookieLineAreLoaded) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\nCookie: a=1; b=2\r\nCookie: c=3\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].CookieCount, 3);
}

TEST_F(RequestLoopTest, ServerSoftwareIsSentTrimmed) {
  server.SetServerSoftware(u"  Velanox/1.0 ");
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Header("Server"), "Velanox/1.0");
}

// ---- the loop over memory ----------------------------------------------------

// Feeds one request cut into pieces, each arriving by a receive of its own,
// and checks it was read whole.
class GrindTest : public ::testing::Test {
 protected:
  static constexpr const char* kRequest =
      "POST /g%C3%A9?q=1 HTTP/1.1\r\n"
      "Host: h\r\n"
      "X-Folded: a\r\n"
      " b\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 7\r\n"
      "\r\n"
      "f=x+y&g";

  GrindTest() {
    server.SetKeepAlive(true);
    server.OnCommandGet = [this](VxContext*, VxHTTPRequestInfo& request,
                                 VxHTTPResponseInfo& response) {
      seen.push_back(Capture(request, false));
      response.SetContentType(u"text/plain; charset=utf-8");
      response.SetContentText(request.Document());
    };
  }

  void SendAndCheck(const std::vector<std::string>& pieces) {
    MemoryTransport client(pieces, MemoryTransport::AtEnd::kGoesQuiet);
    server.Serve(client);
    const RawResponse response = test::ResponseOf(client.Sent());
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, "/gé");
    ASSERT_FALSE(seen.empty());
    const SeenRequest& last = seen.back();
    EXPECT_EQ(last.Params, (std::vector<String>{u"f=x y", u"g", u"q=1"}));
    EXPECT_EQ(last.UnparsedParams, u"f=x+y&g&q=1");
  }

  std::vector<SeenRequest> seen;
  MemoryHttpServer server;
};

TEST_F(GrindTest, RequestSplitAtEveryOffset) {
  const std::string request = kRequest;
  for (size_t split = 1; split < request.size(); ++split) {
    SCOPED_TRACE(split);
    SendAndCheck({request.substr(0, split), request.substr(split)});
  }
  EXPECT_EQ(seen.size(), request.size() - 1);
}

TEST_F(GrindTest, RequestByteByByte) {
  const std::string request = kRequest;
  std::vector<std::string> bytes;
  for (char c : request) bytes.emplace_back(1, c);
  SendAndCheck(bytes);
  EXPECT_EQ(seen.size(), 1u);
}

// The answers that start the bytes a transport was sent.
size_t AnswerCount(const std::string& sent) {
  size_t count = 0;
  for (size_t at = sent.find("HTTP/1.1 "); at != std::string::npos;
       at = sent.find("HTTP/1.1 ", at + 1)) {
    ++count;
  }
  return count;
}

TEST(RequestLoopOverMemory, APeerThatVanishesEndsTheConnectionQuietly) {
  struct Case {
    const char* name;
    int failingCall;  // the first transport call that finds the peer gone
    size_t served;    // requests the handler saw
  };
  const Case cases[] = {
      {"before the request arrives", 1, 0},
      {"while the first answer leaves", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHttpServer server;
    server.SetKeepAlive(true);
    size_t served = 0;
    server.OnCommandGet = [&served](VxContext*, VxHTTPRequestInfo&, VxHTTPResponseInfo& response) {
      ++served;
      response.SetContentText(u"page");
    };
    // Call 1 receives the request, call 2 sends the answer.
    MemoryTransport client({"GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"},
                           MemoryTransport::AtEnd::kGoesQuiet);
    client.FailFromCall(c.failingCall);
    EXPECT_NO_THROW(server.Serve(client));
    EXPECT_EQ(served, c.served);
    EXPECT_TRUE(client.Sends().empty());
    EXPECT_FALSE(client.Opened());
  }
}

TEST(RequestLoopOverMemory, ALineThatTimesOutEndsTheConnectionUnanswered) {
  struct Case {
    const char* name;
    std::string input;
    size_t answers;  // answers sent before the time-out
  };
  const Case cases[] = {
      {"request line cut short", "GET /page HT", 0},
      {"no next request on a kept connection", "GET /page HTTP/1.1\r\nHost: h\r\n\r\n", 1},
      {"no chunk size line",
       "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHttpServer server;
    server.SetKeepAlive(true);
    MemoryTransport client({c.input}, MemoryTransport::AtEnd::kGoesQuiet);
    client.SetReadTimeout(50);
    try {
      server.Serve(client);
      ADD_FAILURE() << "no time-out";
    } catch (const VxReadTimeoutError& error) {
      EXPECT_EQ(error.Message(), u"Délai de lecture.");
    }
    EXPECT_EQ(AnswerCount(client.Sent()), c.answers) << client.Sent();
    EXPECT_FALSE(client.Opened());
  }
}

}  // namespace
