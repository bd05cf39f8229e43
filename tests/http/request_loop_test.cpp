/*
 * Checks how the HTTP server reads requests and answers them, at three levels. The text steps
 * (request line, target, chunk size, connection rule) are called directly with tables of input.
 * The loop as a whole is driven by RawClient over a loopback connection, where status lines,
 * headers and the end of the connection can be seen byte for byte, and by MemoryTransport, which
 * feeds chosen pieces without a socket. The events of the socket fixture copy each request into a
 * SeenRequest on a server thread, and the test thread reads the copies under the same mutex. The
 * server has to stop before anything its events refer to goes away.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/FileName.h"
#include "core/Stream.h"
#include "core/TextEncoding.h"
#include "http/Cookie.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/RequestBodyStream.h"
#include "http/RequestLoopText.h"
#include "http/URI.h"
#include "net/Context.h"
#include "net/Exceptions.h"
#include "net/IOHandler.h"
#include "net/SchedulerOfThreadPool.h"
#include "net/SocketHandle.h"
#include "net/TCPConnection.h"
#include "net/Thread.h"
#include "support/FullSpool.h"
#include "support/MemoryServer.h"
#include "support/MemoryTransport.h"
#include "support/Ports.h"
#include "support/ProcessProbe.h"
#include "support/RawClient.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace {

using test::MemoryHttpServer;
using test::MemoryTransport;
using test::RawClient;
using test::RawResponse;

// ---- the text steps --------------------------------------------------------

TEST(SplitRequestLineTest, SplitsMethodTargetAndVersion) {
  // A major or minor of -1 stands for a number that could not be read, which is not an error at
  // this step; the loop decides later what to refuse.
  struct Case {
    StringView line;
    String method;
    String target;
    String version;
    int major;
    int minor;
  };
  // The method ends at the first space and the version starts after the last one, so what lies
  // between is the target, blanks included. With one space both cuts fall on it: "GET /" has an
  // empty target and the version "/". A trailing space makes the version empty and pushes
  // "HTTP/1.1" into the target. The version numbers need the HTTP/ prefix and whole decimal parts:
  // HTTP/1.1.5 reads major 1, but "1.5" is no minor.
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

// With no space there is nowhere to cut, and a tab does not count as one. The step throws rather
// than return half-filled parts, and the message is checked because it is part of what a caller
// sees.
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

// The word must match as a whole, whatever its case. "OPTION" is unknown although the constant is
// spelt hcOPTION, since the method on the wire is OPTIONS, and a trailing blank is enough to make
// "GET " unknown as well.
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

// Answers whether the connection ends after this response. A server without keep-alive closes. At
// HTTP/1.1 or later the connection stays open unless "close" is listed; below that it ends unless
// "keep-alive" is listed without "close". Options are compared as whole words, so "closed" does
// not close and "keep-alived" does not keep.
TEST(CloseConnectionForTest, FollowsVersionAndConnectionHeader) {
  struct Case {
    bool keepAlive;
    bool atLeast11;
    StringView connection;
    bool wantClose;
  };
  const Case cases[] = {
      {false, true, u"", true},
      {false, false, u"keep-alive", true},
      {true, true, u"", false},
      {true, true, u"Close", true},
      {true, true, u"close, foo", true},
      {true, true, u"keep-alive", false},
      {true, false, u"", true},
      {true, false, u"Keep-Alive", false},
      {true, false, u"close", true},
      // Every option of the list counts; "close" wins over "keep-alive".
      {true, true, u"keep-alive, close", true},
      {true, true, u"keep-alive,CLOSE", true},
      {true, true, u"closed, foo", false},
      {true, false, u"foo, keep-alive", false},
      {true, false, u"keep-alive, close", true},
      {true, false, u"keep-alived", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.connection) + (c.keepAlive ? " keepAlive" : "") +
                 (c.atLeast11 ? " 1.1" : " 1.0"));
    EXPECT_EQ(http::CloseConnectionFor(c.keepAlive, c.atLeast11, c.connection), c.wantClose);
  }
}

// HEAD decides whether the answer has a body, so an override can neither turn another method into
// HEAD nor turn HEAD into another; the method of the request line then stands. Other overrides win
// and come out in capitals, known or not: FOO with "bar" gives BAR.
TEST(CommandOfTest, OverrideNeverPutsHeadInOrOut) {
  struct Case {
    StringView method;
    StringView methodOverride;
    String want;
  };
  const Case cases[] = {
      {u"get", u"", u"GET"},       {u"GET", u"delete", u"DELETE"}, {u"POST", u"Put", u"PUT"},
      {u"GET", u"head", u"GET"},   {u"POST", u"HEAD", u"POST"},    {u"HEAD", u"GET", u"HEAD"},
      {u"head", u"post", u"HEAD"}, {u"HEAD", u"HEAD", u"HEAD"},    {u"FOO", u"bar", u"BAR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.method) + " " + core::ToUtf8(c.methodOverride));
    EXPECT_EQ(http::CommandOf(c.method, c.methodOverride), c.want);
  }
}

// Later question marks belong to the query, and the mark that cuts is in neither part. Both
// outputs are written on every call, so a target without a '?' gives an empty query.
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

// Returns the decoded path and puts the target's authority into the second argument: the port is
// kept, the user name and password are left out, and a fragment is dropped. Dots and doubled
// slashes stay as they are. A literal backslash becomes '/', but an escaped one, %5C, comes out as
// a backslash.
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
      {u"http://example.org:8080/p/q%21", u"/p/q!", u"example.org:8080"},
      {u"http://example.org/p", u"/p", u"example.org"},
      {u"http://user:pw@example.org/p", u"/p", u"example.org"},
      {u"http://[::1]:8090/p", u"/p", u"[::1]:8090"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.uri));
    // Starts with an old value, to show that a target without an authority empties the argument
    // instead of leaving it alone.
    String authority = u"stale";
    EXPECT_EQ(http::DocumentOf(c.uri, authority), c.document);
    EXPECT_EQ(authority, c.host);
  }
}

// A path made of printable ASCII is taken as it is, without a parse; the
// result is the one the full parse and decoding give, whichever character
// sits inside, at the end or right after the first '/'.
TEST(DocumentOfTest, PlainPathsGiveWhatTheFullParseGives) {
  // The reference result: a full parse of the target, then the path and the document decoded one
  // by one in the file name encoding and joined.
  const auto parsed = [](const String& uri) {
    const VxURI parts(uri);
    const std::shared_ptr<VxTextEncoding>& bytes = core::FileNameEncoding();
    return VxURI::URLDecode(parts.Path(), bytes) + VxURI::URLDecode(parts.Document(), bytes);
  };
  // The range takes in characters with a meaning of their own, such as '%', '?', '#', '/' and the
  // backslash. For those the shortcut has to give way to the parse, or the two results would
  // differ. The last pattern, with two slashes at the start, is one the parse may take for an
  // authority.
  for (char16_t c = 0x20; c < 0x80; ++c) {
    for (const String& uri : {String(u"/a") + c + u"b/c.html", String(u"/") + c,
                              String(u"/x/") + c + u"/" + c, String(u"//") + c + u"y"}) {
      SCOPED_TRACE(core::ToUtf8(uri));
      String authority = u"stale";
      const String document = http::DocumentOf(uri, authority);
      EXPECT_EQ(document, parsed(uri));
      EXPECT_EQ(authority, u"");
    }
  }
  // Into a text that held a longer document before.
  String document = u"/an/earlier/and/longer/document.html";
  String authority;
  http::DocumentInto(u"/i.html", document, authority);
  EXPECT_EQ(document, u"/i.html");
  // This target holds an escape, so it cannot be taken as it is and goes through decoding; that
  // way must replace the text left by the call above just as the shortcut does.
  http::DocumentInto(u"/a%20b", document, authority);
  EXPECT_EQ(document, u"/a b");
}

// Bytes that are not UTF-8 stay the bytes they were (as U+DC80..U+DCFF),
// so that the document still names the file; a dot or a separator is never
// made of them.
TEST(DocumentOfTest, KeepsBytesThatAreNotUtf8) {
  struct Case {
    String uri;
    String document;
  };
  // A byte that is not part of valid UTF-8 becomes the unit U+DC00 plus its value, so E9 gives
  // U+DCE9 and can be turned back into the same byte. C0 AE and C0 AF are overlong forms of '.'
  // and '/'; they stay two units each instead of becoming those characters. E2 82 is a sequence
  // cut short and is kept byte by byte too.
  const Case cases[] = {
      {u"/caf%E9.txt", u"/caf\xDCE9.txt"},
      {u"/caf%C3%A9.txt", u"/café.txt"},
      {u"/%C0%AE%C0%AE/x", u"/\xDCC0\xDCAE\xDCC0\xDCAE/x"},
      {u"/%C0%AF", u"/\xDCC0\xDCAF"},
      {u"/a%E2%82", u"/a\xDCE2\xDC82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.uri));
    String host;
    EXPECT_EQ(http::DocumentOf(c.uri, host), c.document);
  }
}

// Blanks around the digits and everything from the ';' on are left out, then only hexadecimal
// digits may remain: "  1a  " is 1 * 16 + 10 = 26. Leading zeros do no harm. An absent result must
// not be confused with 0, which is the size of the last chunk and ends the body.
TEST(ChunkSizeOfTest, ReadsHexadecimalBeforeExtensions) {
  struct Case {
    StringView line;
    std::optional<int64_t> size;  // none: not a chunk size this server reads
  };
  const Case cases[] = {
      {u"5", 5},
      {u"5;ext=1", 5},
      {u"  1a  ", 26},
      {u"FF", 255},
      {u"0", 0},
      {u"7FFFFFFF", 0x7FFFFFFF},
      {u"0000000010", 16},
      // Malformed: no digits, or anything but hexadecimal digits.
      {u"", std::nullopt},
      {u" ;ext", std::nullopt},
      {u"zz", std::nullopt},
      {u"5x", std::nullopt},
      {u"-5", std::nullopt},
      {u"$10", std::nullopt},
      {u"0x10", std::nullopt},
      {u"1 2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.line));
    EXPECT_EQ(http::ChunkSizeOf(c.line), c.size);
  }
}

// 7FFFFFFF (2147483647) is the largest size read, and 80000000 is one more. The line of 24 digits
// goes past 64 bits as well: it must be refused, not wrap round to some smaller number.
TEST(ChunkSizeOfTest, RefusesChunksBeyondSigned32Bits) {
  for (StringView line : {StringView(u"80000000"), StringView(u"FFFFFFFF;x"),
                          StringView(u"100000000"), StringView(u"FFFFFFFFFFFFFFFFFFFFFFFF")}) {
    SCOPED_TRACE(core::ToUtf8(line));
    EXPECT_EQ(http::ChunkSizeOf(line), std::nullopt);
  }
}

// With neither a length nor chunks, a request of one of these methods is complete at the end of
// its head, so the bytes that follow belong to the next request. POST and PUT are off the list
// because such bytes could be a body without a known end; the loop answers those with 411.
TEST(HasNoBodyWithoutLengthTest, OnlyMethodsWhoseRequestsCarryNoBody) {
  struct Case {
    VxHTTPCommandType commandType;
    bool bodiless;
  };
  const Case cases[] = {
      {hcGET, true},   {hcHEAD, true},  {hcDELETE, true}, {hcOPTION, true},
      {hcTRACE, true}, {hcPOST, false}, {hcPUT, false},   {hcUnknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.commandType));
    EXPECT_EQ(http::HasNoBodyWithoutLength(c.commandType), c.bodiless);
  }
}

TEST(ExceptionMessageOfTest, TakesTheEngineMessageOrTheUtf8Text) {
  EXPECT_EQ(http::ExceptionMessageOf(VxError(u"panne é")), u"panne é");
  // The literal is cut in two because a hexadecimal escape takes in every hex digit that follows:
  // written in one piece, \xA9 would swallow the "fa" of "faut".
  EXPECT_EQ(http::ExceptionMessageOf(std::runtime_error("d\xC3\xA9"
                                                        "faut")),
            u"défaut");
}

// ---- the loop over a real connection ---------------------------------------

// What the command event saw of one request.
struct SeenRequest {
  // The fields are copies, not references into the request: the connection goes on to its next
  // request, with its records emptied, while the test may still be looking at this one.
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

// Runs on the thread that serves the request, inside the event, while the request and its body
// stream are still valid. byOther records which event delivered it.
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
  // A missing stream means that there was no body or that a form was already read into FormParams;
  // PostBody then has no value, which is not the same as an empty body.
  if (VxStream* body = request.PostStream()) {
    std::string bytes(static_cast<size_t>(body->Size()), '\0');
    body->SetPosition(0);
    if (!bytes.empty()) body->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Winds the stream back to its start, so that a handler running after the capture can read the
    // body from the beginning.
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
    // On for the whole fixture so that a test can send several requests over one connection; tests
    // of the closing rule switch it off themselves.
    server.SetKeepAlive(true);
    // Despite its name this event also receives HEAD and POST; a DELETE or PUT goes to
    // OnCommandOther. The request is recorded before the handler runs and before the answer
    // leaves, so Seen() already holds a request once the client has read its response. It holds
    // even when the handler throws.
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
  // Ends the serving threads while the lock, the lists and the handler are all still there.
  ~RequestLoopTest() override { server.SetActive(false); }

  // Connections may be served as soon as this returns, so a test sets its events, time-outs and
  // limits before it calls Start.
  uint16_t Start() { return test::ListenOnLoopback(server); }

  void Record(const VxHTTPRequestInfo& request, bool byOther) {
    std::lock_guard guard(lock);
    seen.push_back(Capture(request, byOther));
  }
  // Returns a copy made under the lock, so a test can check it at leisure while connection threads
  // go on recording.
  std::vector<SeenRequest> Seen() {
    std::lock_guard guard(lock);
    return seen;
  }
  // Waits until a connection thread reported an exception of the class
  // `className` and returns its message. Empty when none came within the
  // safety limit.
  String ExceptionOf(StringView className) {
    // The colon and the blank are part of the prefix, so a class whose name only begins with
    // className does not match.
    const String prefix = String(className) + u": ";
    String found;
    std::unique_lock guard(lock);
    // The condition is tested before the first wait, so an exception reported earlier is found at
    // once; the time limit only keeps a failing test from hanging.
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
    // The size is tested again because the wait may have ended by its time limit with nothing at
    // this index.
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

// Three rounds on one connection: the second and the third can only succeed if the server kept it
// open and read the earlier heads exactly to their end.
TEST_F(RequestLoopTest, Http11WithHostKeepsTheConnectionOpen) {
  RawClient client(Start());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(client.Send("GET /page HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.Header("Connection"), "keep-alive");
    // Sent even with no content. Without a length the client could not tell that the answer is
    // over on a connection that stays open.
    EXPECT_EQ(response.Header("Content-Length"), "0");
  }
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Host, u"localhost");
  EXPECT_EQ(requests[0].RemoteIP, u"127.0.0.1");
  EXPECT_EQ(requests[0].Document, u"/page");
}

// HTTP/1.1 requires a Host line, and a head without one is refused before the command event. The
// reason phrase goes out as UTF-8, C3 AA being the ê.
TEST_F(RequestLoopTest, Http11WithoutHostIsRefusedWith400) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nAccept: */*\r\n\r\n"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.StatusLine, "HTTP/1.1 400 Requ\xC3\xAAte incorrecte");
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
    // Each case changes a server setting, so the server is stopped first and started anew; the
    // bindings are cleared so that no earlier one is opened again beside the new one.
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

TEST_F(RequestLoopTest, ConnectionOptionsOfEveryLineAreRead) {
  struct Case {
    const char* name;
    std::string request;
    std::string wantConnection;
    bool wantOpen;
  };
  const std::string get11 = "GET / HTTP/1.1\r\nHost: h\r\n";
  const std::string get10 = "GET / HTTP/1.0\r\n";
  const Case cases[] = {
      {"close after keep-alive", get11 + "Connection: keep-alive, close\r\n\r\n", "close", false},
      {"close on a second line", get11 + "Connection: keep-alive\r\nConnection: close\r\n\r\n",
       "close", false},
      {"close among other options", get11 + "Connection: TE, Close\r\n\r\n", "close", false},
      {"1.0 keep-alive among other options", get10 + "Connection: TE, keep-alive\r\n\r\n",
       "keep-alive", true},
      {"1.0 keep-alive on a second line",
       get10 + "Connection: TE\r\nConnection: Keep-Alive\r\n\r\n", "keep-alive", true},
      {"1.0 close beside keep-alive", get10 + "Connection: keep-alive\r\nConnection: close\r\n\r\n",
       "close", false},
  };
  // One server serves all cases, each on a new connection. The options of several Connection lines
  // are joined before the rule is applied, so a "close" counts on whichever line it stands, and
  // case does not matter.
  const uint16_t port = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    EXPECT_EQ(client.ReadResponse().Header("Connection"), c.wantConnection);
    if (c.wantOpen) {
      ASSERT_TRUE(client.Send(c.request));
      EXPECT_EQ(client.ReadResponse().Status(), 200);
    } else {
      EXPECT_EQ(client.ReadUntilClosed(), "");
    }
  }
}

// A head of a form this server does not read is refused whole: no event
// sees it, and the connection ends after the refusal.
TEST_F(RequestLoopTest, MalformedHeadsAreRefusedBeforeAnyEvent) {
  // Raised on connection threads and read by the test thread, hence atomic. This event sees a
  // head's lines before the command event does, so a count of 0 shows that the refusal came
  // earlier still.
  std::atomic<int> headersSeen = 0;
  server.OnHeadersAvailable = [&headersSeen](VxContext*, const String&, VxHeaderList&, bool&) {
    ++headersSeen;
  };
  struct Case {
    const char* name;
    std::string request;
    std::string wantStatusLine;
  };
  const std::string malformed = "HTTP/1.1 400 Requ\xC3\xAAte incorrecte";
  // The last letter stands in a literal of its own because 'e' is a hex digit and would be read as
  // part of the escape before it.
  const std::string version =
      "HTTP/1.1 505 Version HTTP non support\xC3\xA9"
      "e";
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
  // The loop is stricter than SplitRequestLine, which cuts a line with blanks in its target
  // without complaint. A version of the right form but not served gives 505, one of the wrong form
  // 400; in HTTP/1.10 the minor has two digits. The GARBAGE lines have no empty line after them,
  // so they show a request line being judged as soon as it is complete. The NUL case passes its
  // length, 12, since a string built from the bare literal would end at the NUL.
  const Case cases[] = {
      // The request line.
      {"no space", "GARBAGE\r\n", malformed},
      {"no space after empty lines", "\r\nGARBAGE\r\n", malformed},
      {"two words", "GET /\r\n\r\n", malformed},
      {"a blank in the target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", malformed},
      {"two blanks in a row", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", malformed},
      {"a bare CR in the target", "GET /a\rb HTTP/1.1\r\nHost: h\r\n\r\n", malformed},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", version},
      {"HTTP/9.9", "GET / HTTP/9.9\r\nHost: h\r\n\r\n", version},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", version},
      {"HOTP/1.1", "GET / HOTP/1.1\r\nHost: h\r\n\r\n", malformed},
      {"http/1.1", "GET / http/1.1\r\nHost: h\r\n\r\n", malformed},
      {"HTTP/1.10", "GET / HTTP/1.10\r\nHost: h\r\n\r\n", malformed},
      // The header lines.
      {"two Host lines", head + "Host: h\r\n\r\n", malformed},
      {"two Host lines in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", malformed},
      {"a blank before the colon", head + "Accept : */*\r\n\r\n", malformed},
      {"no colon", head + "Garbage\r\n\r\n", malformed},
      {"a bare CR in a value", head + "X-A: a\rContent-Length: 5\r\n\r\nhello", malformed},
      {"a NUL in a value", head + std::string("X-A: a\0b\r\n\r\n", 12), malformed},
      {"a control byte in a value", head + "X-A: a\x01\r\n\r\n", malformed},
      {"a continuation line first", "GET / HTTP/1.1\r\n Host: x\r\nHost: h\r\n\r\n", malformed},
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
  EXPECT_EQ(headersSeen, 0);
  EXPECT_TRUE(Seen().empty());
}

// Follows one request through the text steps: the method is put in capitals, the target is cut at
// the '?', URI keeps the escape as sent and Document is decoded. With no form body the query alone
// makes up UnparsedParams and the parameter list.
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

// An authority in the target takes precedence over the Host line, port included when it has one.
// The HTTP/1.0 request sends no Host at all and still gets its host from the target, while a
// target that is a plain path leaves the Host line in force.
TEST_F(RequestLoopTest, AbsoluteTargetNamesTheHostWhateverHostSays) {
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET http://example.org:8080/x HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  // HTTP/1.0 closes by default, so this request has to ask for keep-alive; otherwise the third one
  // would find the connection gone.
  ASSERT_TRUE(client.Send("GET http://example.org/y HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  ASSERT_TRUE(client.Send("GET /z HTTP/1.1\r\nHost: h:81\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Host, u"example.org:8080");
  EXPECT_EQ(requests[0].Document, u"/x");
  EXPECT_EQ(requests[1].Host, u"example.org");
  EXPECT_EQ(requests[2].Host, u"h:81");
}

// FOO maps to no known command and goes to OnCommandOther, which is not set here. The untouched
// answer, a 200 without content or Content-Type, is then what the client gets, and the connection
// stays usable.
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

// A header never changes the method a request is served as, unless the
// server is told to let it.
TEST_F(RequestLoopTest, MethodOverrideLeavesTheRequestLinesMethod) {
  // Set so that an override taken into account would show: a PUT or DELETE would arrive here and
  // be recorded with ByOther true.
  server.OnCommandOther = [this](VxContext*, VxHTTPRequestInfo& request, VxHTTPResponseInfo&) {
    Record(request, true);
  };
  RawClient client(Start());
  ASSERT_TRUE(
      client.Send("POST /r HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nX-HTTP-Method-Override: "
                  "PUT\r\n\r\na=1"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  ASSERT_TRUE(client.Send("GET /r HTTP/1.1\r\nHost: h\r\nX-HTTP-Method-Override: delete\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Command, u"POST");
  EXPECT_EQ(requests[0].CommandType, hcPOST);
  EXPECT_FALSE(requests[0].ByOther);
  // The 3 body bytes are read by the rules of the request line's POST, and the PUT in the header
  // changes nothing about them.
  EXPECT_EQ(requests[0].PostBody, "a=1");
  EXPECT_EQ(requests[1].Command, u"GET");
  EXPECT_EQ(requests[1].CommandType, hcGET);
  EXPECT_FALSE(requests[1].ByOther);
}

// The head is bytes both ways: each received byte is one unit of the
// request's text, and each unit of the answer's head text one byte sent.
TEST_F(RequestLoopTest, HeadBytesPassUnchangedBothWays) {
  String cookie;
  String raw;
  handler = [&cookie, &raw](VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
    cookie = request.RawHeaders().Values(u"Cookie");
    raw = request.RawHeaders().Values(u"X-Raw");
    // Passed on as received: a script's header does this.
    response.CustomHeaders().AddValue(u"X-Echo", raw);
    // FromLatin1 makes one unit of each byte, so the two bytes C3 A9 stay two units and leave as
    // the same two bytes. The split in the first literal keeps the 'e' out of the hex escape.
    response.SetLocation(
        core::FromLatin1("/donn\xC3\xA9"
                         "es/caf\xC3\xA9.php?x=\xC3\xA9"));
    response.SetResponseNo(201);
    response.SetContentText(u"ok");
  };
  // 80 FF E9 is not valid UTF-8, so a decoding step anywhere between the request's head and the
  // answer's head would change those bytes and show.
  RawClient client(Start());
  ASSERT_TRUE(
      client.Send("GET /caf\xC3\xA9?q=\xC3\xA9&r=%C3%A9 HTTP/1.1\r\nHost: h\r\n"
                  "Cookie: v=\xC3\xA9t\xC3\xA9\r\nX-Raw: \x80\xFF\xE9\r\n\r\n"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.StatusLine, "HTTP/1.1 201 Cr\xC3\xA9\xC3\xA9");
  EXPECT_EQ(response.Header("X-Echo"), "\x80\xFF\xE9");
  EXPECT_EQ(response.Header("Location"),
            "/donn\xC3\xA9"
            "es/caf\xC3\xA9.php?x=\xC3\xA9");
  EXPECT_EQ(cookie, core::FromLatin1("v=\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(raw, core::FromLatin1("\x80\xFF\xE9"));
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].URI, core::FromLatin1("/caf\xC3\xA9"));
  EXPECT_EQ(requests[0].QueryParams, core::FromLatin1("q=\xC3\xA9&r=%C3%A9"));
  // The path decodes the same whether its bytes came raw or escaped.
  EXPECT_EQ(requests[0].Document, u"/café");
}

// With the setting on, the override replaces Command and CommandType before the event is chosen: a
// GET with "delete" arrives as DELETE through OnCommandOther. Neither request has a body or a
// Content-Length, yet the POST gets its 200, since the override to PUT is what selects the event
// and nothing follows the head.
TEST_F(RequestLoopTest, MethodOverrideSelectsTheCommandWhenHonoured) {
  server.SetHonoursMethodOverride(true);
  server.OnCommandOther = [this](VxContext*, VxHTTPRequestInfo& request, VxHTTPResponseInfo&) {
    Record(request, true);
  };
  RawClient client(Start());
  ASSERT_TRUE(client.Send("GET /r HTTP/1.1\r\nHost: h\r\nX-HTTP-Method-Override: delete\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  ASSERT_TRUE(client.Send("POST /r HTTP/1.1\r\nHost: h\r\nX-HTTP-Method-Override: put\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Command, u"DELETE");
  EXPECT_EQ(requests[0].CommandType, hcDELETE);
  EXPECT_TRUE(requests[0].ByOther);
  EXPECT_EQ(requests[1].Command, u"PUT");
  EXPECT_EQ(requests[1].CommandType, hcPUT);
  EXPECT_TRUE(requests[1].ByOther);
}

// Whether an answer carries its body follows the method on the wire: an
// override to or from HEAD would announce one body and send another.
TEST_F(RequestLoopTest, MethodOverrideNeverChangesWhetherTheBodyIsSent) {
  server.SetHonoursMethodOverride(true);
  const std::string body = "0123456789abcdef";
  handler = [&body](VxHTTPRequestInfo&, VxHTTPResponseInfo& response) {
    response.SetContentText(core::FromUtf8(body));
  };
  RawClient client(Start());
  // In one write: each answer must end exactly where the next one starts.
  ASSERT_TRUE(
      client.Send("GET /a HTTP/1.1\r\nHost: h\r\nX-HTTP-Method-Override: HEAD\r\n\r\n"
                  "HEAD /b HTTP/1.1\r\nHost: h\r\nX-HTTP-Method-Override: GET\r\n\r\n"
                  "GET /c HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The override to HEAD is left aside, so the 16 bytes announced do follow. Had the body been
  // held back, the client would have taken the start of the next answer for it.
  const RawResponse overriddenGet = client.ReadResponse();
  EXPECT_EQ(overriddenGet.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(overriddenGet.Header("Content-Length"), "16");
  EXPECT_EQ(overriddenGet.Body, body);
  // A HEAD answer announces the length a GET would have and sends no body; headOnly keeps the
  // client from waiting for those 16 bytes.
  const RawResponse overriddenHead = client.ReadResponse(/*headOnly=*/true);
  EXPECT_EQ(overriddenHead.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(overriddenHead.Header("Content-Length"), "16");
  const RawResponse plainGet = client.ReadResponse();
  EXPECT_EQ(plainGet.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(plainGet.Body, body);
  // Nothing is left over: a body sent after the HEAD answer would have put the third answer out of
  // step or be found here.
  EXPECT_FALSE(client.HasInput());
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].CommandType, hcGET);
  EXPECT_EQ(requests[1].CommandType, hcHEAD);
  EXPECT_EQ(requests[2].CommandType, hcGET);
}

TEST_F(RequestLoopTest, ExpectContinueGetsTheInterimAnswerFirst) {
  handler = [](VxHTTPRequestInfo&, VxHTTPResponseInfo& response) {
    response.SetContentText(u"reçu");
  };
  RawClient client(Start());
  // The 5 bytes of the body are held back on purpose of the protocol: a client that sends
  // 100-continue waits, so the server has to send its interim answer after the head and before it
  // tries to read the body.
  ASSERT_TRUE(client.Send(
      "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  const RawResponse interim = client.ReadHead();
  EXPECT_EQ(interim.Head, "HTTP/1.1 100 Continuer\r\n\r\n");
  ASSERT_TRUE(client.Send("hello"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.Status(), 200);
  // The content text has no charset set and goes out in ISO-8859-1, so the ç is the single byte
  // E7.
  EXPECT_EQ(response.Body, "re\xE7u");
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].PostBody, "hello");
}

// The server states its own version, HTTP/1.1, in the interim and in the final answer, while the
// record keeps HTTP/1.2 as the client wrote it. Keep-alive applies too, since 1.2 is at least 1.1.
TEST_F(RequestLoopTest, InterimAnswerCarriesTheServersVersion) {
  RawClient client(Start());
  // A later minor version of HTTP/1 is served as HTTP/1.1.
  ASSERT_TRUE(client.Send(
      "POST /up HTTP/1.2\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(client.ReadHead().Head, "HTTP/1.1 100 Continuer\r\n\r\n");
  ASSERT_TRUE(client.Send("hello"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(response.Header("Connection"), "keep-alive");
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Version, u"HTTP/1.2");
  EXPECT_EQ(requests[0].PostBody, "hello");
}

// With no event set, an expectation other than 100-continue is refused. The connection ends with
// the 417 because the 5 announced bytes have not been read and could still arrive; on an open
// connection they would be taken for the next request.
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
  // go comes in holding the server's own decision, true for 100-continue in whatever case and
  // false for the rest, and the value left in it is what counts. The text recorded here keeps the
  // preset, not the final choice.
  server.OnHeaderExpectations = [this, &asked](VxContext*, const String& expectations, bool& go) {
    std::lock_guard guard(lock);
    asked.push_back(expectations + (go ? u" preset" : u" refused"));
    go = true;
    changed.notify_all();
  };
  // Waits until the event has been called a given number of times. In the second request below the
  // client gets no interim answer it could wait for, and sending the body too soon would change
  // the case: bytes already there mean the event is not asked.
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
  // Two entries for three requests: the first one, whose body came with its head, asked nothing.
  EXPECT_EQ(asked, (std::vector<String>{u"custom refused", u"100-CONTINUE preset"}));
}

// Sizes are hexadecimal, so "A " with its stray blank stands for 10 bytes. The extension after ';'
// is dropped, and the trailer has to be read up to its empty line, or X-Trailer would be taken for
// the next request line on this connection. The coding's name matches whatever its case.
TEST_F(RequestLoopTest, ChunkedBodyIsReassembled) {
  RawClient client(Start());
  ASSERT_TRUE(
      client.Send("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5;ext=1\r\nhello\r\n"
                  "0\r\nX-Trailer: 1\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  ASSERT_TRUE(
      client.Send("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n"
                  "3\r\nabc\r\n"
                  "A \r\n0123456789\r\n"
                  "0\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].PostBody, "hello");
  EXPECT_EQ(requests[1].PostBody, "abc0123456789");
}

TEST_F(RequestLoopTest, AnnouncedLengthTakesNoMemoryBeforeTheBytesArrive) {
  // The largest body accepted (2 GiB) announced, 3 bytes sent: the server
  // must neither allocate the announced size nor give up on the connection
  // because of it.
  RawClient client(Start());
  ASSERT_TRUE(client.Send("POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 2147483648\r\n\r\nabc"));
  // Ends the client's sending side with 3 of 2147483648 bytes delivered. The body can no longer be
  // completed, so the connection ends without an answer and without an event.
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
  // In both cases the end of the body cannot be told: gzip alone does not delimit it, and HTTP/1.0
  // has neither chunks nor, here, a length. The connection closes because the bytes already sent,
  // "xx" and "body", would otherwise be read as a request.
  const Case cases[] = {
      {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nxx",
       "HTTP/1.1 400 Requ\xC3\xAAte incorrecte"},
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

// A body two readers could delimit two ways is refused, and no byte after
// its head is ever served as a request of its own.
TEST_F(RequestLoopTest, AmbiguousBodyFramingIsRefusedAndClosed) {
  struct Case {
    const char* name;
    std::string request;
    std::string wantStatusLine;
  };
  const std::string malformed = "HTTP/1.1 400 Requ\xC3\xAAte incorrecte";
  const std::string notImplemented = "HTTP/1.1 501 Non impl\xC3\xA9ment\xC3\xA9";
  // What a reader going by the other framing takes for the next request.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\n";
  const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
  // In the first case a reader going by 5 ends the body after "hello", while one going by the
  // larger number takes the whole GET into it. "gzip, chunked" does have a clear end, but the
  // server does not decode gzip, hence 501 instead of 400. The record's own parse would read +5 as
  // 5; the loop applies the stricter rule, digits only, because another reader might not agree. A
  // bad length is refused on a GET as well, although a GET needs no body.
  const Case cases[] = {
      {"two lengths that differ",
       post + "Content-Length: 5\r\nContent-Length: " + std::to_string(5 + smuggled.size()) +
           "\r\n\r\nhello" + smuggled,
       malformed},
      {"a length beside chunked",
       post + "Content-Length: " + std::to_string(5 + smuggled.size()) +
           "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
       malformed},
      {"chunked beside a length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" + chunks + smuggled,
       malformed},
      {"a coding whose name holds chunked",
       post + "Transfer-Encoding: xchunked\r\n\r\n" + chunks + smuggled, malformed},
      {"chunked, then identity",
       post + "Transfer-Encoding: chunked, identity\r\n\r\n" + chunks + smuggled, malformed},
      {"chunked on two lines",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
           smuggled,
       malformed},
      {"gzip, then chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunks + smuggled,
       notImplemented},
      {"chunked in HTTP/1.0",
       "POST /p HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
           smuggled,
       malformed},
      {"a length with a plus sign", post + "Content-Length: +5\r\n\r\nhello" + smuggled, malformed},
      {"a negative length on a GET",
       "GET /g HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n" + smuggled, malformed},
      {"a length that is no number", post + "Content-Length: 5x\r\n\r\nhello" + smuggled,
       malformed},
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
    // An empty result means that the connection ended right after the refusal: no second answer,
    // so the GET behind the body was not served.
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
  EXPECT_TRUE(Seen().empty());
}

// Equal values leave one way to read the body, so a repeat is accepted both as a second line and
// as a list in one line. The second request also shows that the first body was read to its exact
// end.
TEST_F(RequestLoopTest, TheSameLengthWrittenTwiceIsServed) {
  const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\n";
  RawClient client(Start());
  ASSERT_TRUE(client.Send(post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello"));
  EXPECT_EQ(client.ReadResponse().StatusLine, "HTTP/1.1 200 OK");
  ASSERT_TRUE(client.Send(post + "Content-Length: 5, 5\r\n\r\nworld"));
  EXPECT_EQ(client.ReadResponse().StatusLine, "HTTP/1.1 200 OK");
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].PostBody, "hello");
  EXPECT_EQ(requests[1].PostBody, "world");
}

// A client that ends its side after a head announcing no body took that end
// for the end of a body: it is told a length is required.
TEST_F(RequestLoopTest, BodyMethodWithoutLengthThenHalfCloseGets411) {
  // The head is looked at only once the end of the client's side (all that
  // follows it) is there to receive, so that the server finds it there.
  server.OnHeadersAvailable = [](VxContext* context, const String&, VxHeaderList&, bool&) {
    // A socket becomes readable when the peer ends its side, too. Without this wait the server
    // could look for what follows the head before the end has arrived, and the case would depend
    // on timing.
    context->Binding()->Readable(
        static_cast<int>(std::chrono::milliseconds(test::kSafetyLimit).count()));
  };
  const uint16_t port = Start();
  // A GET in the same position would simply be served, since its head is complete in itself; these
  // two methods may have a body, whose length the client left out.
  for (const char* method : {"POST", "PUT"}) {
    SCOPED_TRACE(method);
    RawClient client(port);
    ASSERT_TRUE(client.Send(std::string(method) + " /p HTTP/1.1\r\nHost: h\r\n\r\n"));
    client.CloseWrite();
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 411 Longueur requise");
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
  EXPECT_TRUE(Seen().empty());
}

// A body the temporary folder has no room for: 507, never dispatched, the
// connection closed after the answer (the rest of the body is not read).
TEST_F(RequestLoopTest, BodiesWithoutRoomAreAnswered507AndClosed) {
  constexpr int64_t kMemoryLimit = 16;  // bytes kept before the file
  test::SpoolBodiesOnAFullDevice(server, kMemoryLimit);
  std::atomic<bool> eventRaises = false;
  std::vector<String> reported;  // guarded by lock
  // Called with the answer already preset to 507 and to closing, while the request has its
  // document but not its body. The content set here becomes the body of the answer, and what was
  // set before a throw is still sent, which the last case checks.
  server.OnBodyNotStored = [&](VxContext*, VxHTTPRequestInfo& request, VxHTTPResponseInfo& response,
                               const std::exception& error) {
    EXPECT_EQ(response.ResponseNo(), 507);
    EXPECT_TRUE(response.CloseConnection());
    {
      std::lock_guard guard(lock);
      reported.push_back(request.Document() + u" " + http::ExceptionMessageOf(error));
    }
    response.SetContentText(u"<p>plein</p>");
    if (eventRaises) throw std::runtime_error("Erreur E/S 28");
  };
  const std::string body(100, 'b');
  // The chunk sizes are hexadecimal: a is 10 bytes and 5a is 90, 100 in all. The first chunk fits
  // the 16 bytes of memory and the second does not, so the failure comes in the middle of the body
  // rather than from an announced length.
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n" + std::string("a\r\n") +
                              body.substr(0, 10) + "\r\n5a\r\n" + body.substr(10) + "\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool eventRaises;
    std::string wantBody;
  };
  const Case cases[] = {
      {"announced above the limit",
       "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n" + body, false, "<p>plein</p>"},
      {"in chunks past the limit", "POST /b HTTP/1.1\r\nHost: h\r\n" + chunked, false,
       "<p>plein</p>"},
      {"HTTP/1.0, kept alive",
       "PUT /c HTTP/1.0\r\nConnection: keep-alive\r\n"
       "Content-Length: 100\r\n\r\n" +
           body,
       false, "<p>plein</p>"},
      {"the event raises: its answer still goes",
       "POST /d HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n" + body, true, "<p>plein</p>"},
  };
  const uint16_t port = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the client connects, so the event on the connection's thread sees the value of
    // this case.
    eventRaises = c.eventRaises;
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 507 Stockage insuffisant");
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_EQ(response.Body, c.wantBody);
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
  EXPECT_TRUE(Seen().empty());
  {
    std::lock_guard guard(lock);
    ASSERT_EQ(reported.size(), 4u);
    EXPECT_EQ(reported[0].substr(0, 3), u"/a ");
    // The message of the error passed to the event says that the device is full; only its wording
    // is looked for, not the whole text.
    EXPECT_NE(reported[0].find(u"est plein"), String::npos) << core::ToUtf8(reported[0]);
  }

  // A body within the memory limit is served on the same server.
  RawClient client(port);
  // Exactly kMemoryLimit bytes still stay in memory, so the full device plays no part.
  ASSERT_TRUE(client.Send("POST /e HTTP/1.1\r\nHost: h\r\nContent-Length: 16\r\n\r\n" +
                          body.substr(0, 16)));
  EXPECT_EQ(client.ReadResponse().Status(), 200);
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].PostBody, body.substr(0, 16));
}

// UnparsedParams is the form body, an '&' and then the query, and is decoded as one text in the
// form's charset: %C3%A9 gives one é. The order is fixed, so a name in both places is met in the
// body first. Once the form is in FormParams its stream is let go, hence no PostBody.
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

// A body that is not a urlencoded form is left to the handler as a stream and adds no parameters,
// so the list holds the query alone, with %41 decoded to A.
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
    // The event starts with no stream. The other tests set no such event and still get their
    // bodies, so one left null is made by the server.
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(headers.Values(u"Content-Length"), u"3");
    auto own = std::make_unique<VxMemoryStream>();
    own->Write("pre", 3);  // overwritten: the body is read from position 0
    stream = std::move(own);
  };
  // canFree comes in true: the form has been read into FormParams and the stream is about to go.
  // Setting it to false leaves the stream with the request, so here the handler finds both the
  // form text and the 3 bytes.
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
  // The body is written over "pre" from position 0; both are 3 bytes long, so nothing of the
  // earlier content is left.
  EXPECT_EQ(requests[0].PostBody, "x=1");
  EXPECT_EQ(requests[0].Params, std::vector<String>{u"x=1"});
}

// A user name cannot hold a colon, but a password can, so the cut is at the first one: user and
// pa:ss. The scheme's name matches in any case. The second request, on the same connection and
// without the header, shows that credentials do not carry over.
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

TEST_F(RequestLoopTest, AuthenticationEventTakesOtherSchemes) {
  // Called for a scheme the server does not read itself, with the scheme's name and the rest of
  // the value. One blank is taken as the separator, so of the two sent here the second stays in
  // the data, " abc". Setting handled is what makes AuthExists true; returning without it leaves
  // the request without credentials.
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
  // Throws for every request: an engine exception for /boom and a plain std::exception for the
  // other, since the message is taken from each in its own way.
  handler = [](VxHTTPRequestInfo& request, VxHTTPResponseInfo&) {
    if (request.Document() == u"/boom") VxError::Toss(u"Panne du gestionnaire é");
    throw std::runtime_error("plain failure");
  };
  std::vector<String> reported;  // guarded by lock
  // Runs after the answer has been set to 500 with the exception's message and before it is sent,
  // which is why ResponseNo already reads 500 here.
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
  // The message becomes the body in the default charset, so é is the single byte E9. With a length
  // and a complete body, the connection can stay open after the failure.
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
  // The status line takes its text from the new number, and "secret" does not reach the client,
  // because the event replaces the content before anything is sent. An application that must not
  // show its messages does it here.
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

// The handler is the same for both methods and sets a stream of 1000 bytes; leaving the body out
// for HEAD is the server's task. Comparing the headers as a whole catches one that is missing or
// different in the HEAD answer.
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
  // The Date line is left out, since the two answers may be made in different seconds.
  EXPECT_EQ(head.HeadersWithoutDate(), get.HeadersWithoutDate());
  EXPECT_EQ(head.Header("Content-Length"), "1000");
  // The very next bytes are the answer to the next request.
  ASSERT_TRUE(client.Send("FOO / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadResponse().StatusLine, "HTTP/1.1 200 OK");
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
  // The events are set once and serve both cases, so the connection's thread finds the current one
  // through this pointer. The test thread changes it before it connects.
  std::atomic<const Case*> current{nullptr};
  // Receives the path without its query: /secret?x arrives as /secret. go comes in true, and false
  // refuses the request before its command event.
  server.OnHeadersAvailable = [](VxContext*, const String& uri, VxHeaderList& headers, bool& go) {
    EXPECT_TRUE(go);
    EXPECT_EQ(uri, u"/secret");
    EXPECT_EQ(headers.Values(u"X-Token"), u"bad");
    go = false;
  };
  // Comes after a refusal, with 403 and empty texts preset. Number, text and content may each be
  // replaced; with the presets left alone the reason phrase follows from the number and the body
  // is empty.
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
  // Stopped first, so that no connection thread can still be recording when the list is found
  // empty.
  server.SetActive(false);
  EXPECT_TRUE(Seen().empty());
}

// OnHeadersRefused gets the answer once OnHeadersBlocked has set it: a
// challenge line and a content of its own go out, before any interim 100 or
// body, and the connection still closes.
TEST_F(RequestLoopTest, RefusedHeadersAnswerCarriesTheHandlersOwnLines) {
  server.OnHeadersAvailable = [](VxContext*, const String&, VxHeaderList&, bool& go) {
    go = false;
  };
  // The number set here is the one OnHeadersRefused sees as ResponseNo, so a handler can tell a
  // challenge from a plain refusal there.
  server.OnHeadersBlocked = [](VxContext*, VxHeaderList&, int& no, String&, String&) { no = 401; };
  server.OnHeadersRefused = [](VxContext*, VxHeaderList& headers, VxHTTPResponseInfo& response) {
    EXPECT_EQ(response.ResponseNo(), 401);
    EXPECT_EQ(headers.Values(u"Expect"), u"100-continue");
    response.CustomHeaders().AddValue(u"WWW-Authenticate", u"Basic realm=\"R\"");
    response.SetContentType(u"text/html; charset=UTF-8");
    response.SetContentText(u"<p>refusé</p>");
  };
  RawClient client(Start());
  // The client announces 9 bytes and waits for the interim 100 instead of sending them. The first
  // answer it reads being the 401 shows that no 100 went before it.
  ASSERT_TRUE(client.Send(
      "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n"));
  const RawResponse response = client.ReadResponse();
  EXPECT_EQ(response.StatusLine, "HTTP/1.1 401 Non autorisé");
  EXPECT_EQ(response.Header("WWW-Authenticate"), "Basic realm=\"R\"");
  EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(response.Header("Connection"), "close");
  EXPECT_EQ(response.Body, "<p>refusé</p>");
  EXPECT_EQ(client.ReadUntilClosed(), "");
  server.SetActive(false);
  EXPECT_TRUE(Seen().empty());
}

// The first line gives two cookies and the second one more. Reading only the first Cookie line
// would leave the count at 2.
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

// ---- the faults a client could trigger ---------------------------------------

// `size` bytes of a pattern that starts at `from` and repeats only every
// 251 bytes, so that a shifted or repeated piece shows.
std::string Pattern(size_t size, size_t from = 0) {
  std::string bytes(size, '\0');
  // The two remainders keep each byte between '!' and 'z' (33 to 33 + 89), so it is printable
  // ASCII and passes as text unchanged. With from set, the pattern goes on where an earlier one
  // stopped: Pattern(700, 1000) is what follows Pattern(1000).
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('!' + (from + i) % 251 % 90);
  return bytes;
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  // Keeps the pointer and not a copy of the name, so the name must outlive the object, as a
  // literal does. The old value is copied, because setting the variable may change the text that
  // getenv pointed to.
  ScopedEnvironment(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not there before is removed again rather than left empty, since a reader
  // can tell the two apart. The environment belongs to the whole process, so the change reaches
  // its other threads as well.
  ~ScopedEnvironment() {
    if (FOld) {
      ::setenv(FName, FOld->c_str(), 1);
    } else {
      ::unsetenv(FName);
    }
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// Lowers the process's soft limit on descriptors for the life of the object.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(int soft) {
    ::getrlimit(RLIMIT_NOFILE, &FOld);
    // Starts from the current limits so that the hard limit stays as it is; without that the
    // destructor could not raise the soft limit again.
    rlimit lowered = FOld;
    lowered.rlim_cur = static_cast<rlim_t>(soft);
    FApplied = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &FOld); }
  // False when the system refused the change. A test has to check it, or it would run under the
  // old limit without noticing.
  bool Applied() const { return FApplied; }

 private:
  rlimit FOld{};
  bool FApplied = false;
};

// The length is fixed once the head is sent, so the body must match it whatever the file does
// meanwhile. A file that grew to 1700 bytes is sent up to byte 1000. A file cut to 600 cannot fill
// the length, and ending the connection is then the only way to tell the client that the body is
// incomplete.
TEST_F(RequestLoopTest, StreamBodyGoesOutWithExactlyItsAnnouncedLength) {
  struct Case {
    const char* name;
    size_t announced;  // the file's size when its answer announced it
    long change;       // bytes appended (above 0) or cut (below 0) before its bytes go out
  };
  const Case cases[] = {
      {"small file that grew (read and write)", 1000, 700},
      {"small file that shrank (read and write)", 1000, -400},
      {"large file that grew (sendfile)", 300000, 50000},
      {"large file that shrank (sendfile)", 300000, -120000},
  };
  const test::TempFolder folder;
  const std::filesystem::path path = folder.Path() / "served.bin";
  std::atomic<const Case*> current{nullptr};
  handler = [&](VxHTTPRequestInfo&, VxHTTPResponseInfo& response) {
    const Case& c = *current.load();
    // Written anew for each request, because the case before has changed the file's size. The
    // temporary stream is closed at the end of the statement, so the bytes are in the file when it
    // is opened for reading.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Pattern(c.announced);
    response.SetContentStream(std::make_unique<VxFileStream>(core::FromUtf8(path.string()),
                                                             fmOpenRead | fmShareDenyWrite));
    response.SetContentType(u"application/octet-stream");
    response.SetContentLength(static_cast<int64_t>(c.announced));
    // The file changes once its length is announced, before its bytes go out.
    if (c.change > 0) {
      std::ofstream(path, std::ios::binary | std::ios::app)
          << Pattern(static_cast<size_t>(c.change), c.announced);
    } else {
      std::filesystem::resize_file(path, c.announced - static_cast<size_t>(-c.change));
    }
  };
  const uint16_t port = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /file HTTP/1.1\r\nHost: h\r\n\r\n"));
    if (c.change > 0) {
      const RawResponse response = client.ReadResponse();
      EXPECT_EQ(response.Header("Content-Length"), std::to_string(c.announced));
      EXPECT_EQ(response.Body, Pattern(c.announced));
      // Nothing more came: the next answer starts right after the body.
      ASSERT_TRUE(client.Send("FOO / HTTP/1.1\r\nHost: h\r\n\r\n"));
      EXPECT_EQ(client.ReadResponse().StatusLine, "HTTP/1.1 200 OK");
    } else {
      // Only the head is read here: waiting for a whole response would mean waiting for bytes that
      // do not come.
      const RawResponse head = client.ReadHead();
      EXPECT_EQ(head.Header("Content-Length"), std::to_string(c.announced));
      // What the file still had, then the end of the connection.
      const std::string body = client.ReadUntilClosed().value_or("(kept open)");
      EXPECT_EQ(body.size(), c.announced - static_cast<size_t>(-c.change));
      EXPECT_EQ(body, Pattern(body.size()));
    }
  }
}

TEST_F(RequestLoopTest, RequestsWithoutBodyAreFollowedAtOnceByTheNextOne) {
  // Used for both command events, so the answer does not depend on which of them a method is
  // delivered to. Its text names the method and the document, which ties each answer to its
  // request.
  auto echo = [](VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
    response.SetContentText(request.Command() + u" " + request.Document());
  };
  handler = echo;
  server.OnCommandOther = [this, echo](VxContext*, VxHTTPRequestInfo& request,
                                       VxHTTPResponseInfo& response) {
    Record(request, true);
    echo(request, response);
  };
  struct Answer {
    int status;
    std::string body;  // for HEAD: what its Content-Length counts, not sent
    bool head = false;
  };
  struct Case {
    const char* name;
    std::string bytes;  // sent in one write
    std::vector<Answer> answers;
    bool closes;  // the connection ends after the answers
  };
  const std::string host = " HTTP/1.1\r\nHost: h\r\n\r\n";
  // Everything is sent in one write, so the server has the next request in hand while it answers
  // the first. A stray empty line before a request line is skipped. After POST or PUT without a
  // length, the bytes of the following GET might be a body, so the answer is 411 and the GET is
  // not served. HTTP/1.0 without keep-alive closes after its first answer and leaves the second
  // GET unread.
  const Case cases[] = {
      {"two GETs in one write",
       "GET /1" + host + "GET /2" + host,
       {{200, "GET /1"}, {200, "GET /2"}},
       false},
      {"every method without a body",
       "HEAD /h" + host + "DELETE /d" + host + "OPTIONS /o" + host + "TRACE /t" + host + "GET /g" +
           host,
       {{200, "HEAD /h", true},
        {200, "DELETE /d"},
        {200, "OPTIONS /o"},
        {200, "TRACE /t"},
        {200, "GET /g"}},
       false},
      {"a stray empty line after a GET",
       "GET /1" + host + "\r\n" + "GET /2" + host,
       {{200, "GET /1"}, {200, "GET /2"}},
       false},
      {"empty lines before the first request", "\r\n\n\r\nGET /1" + host, {{200, "GET /1"}}, false},
      {"HTTP/1.0 GETs", "GET /1 HTTP/1.0\r\n\r\nGET /2 HTTP/1.0\r\n\r\n", {{200, "GET /1"}}, true},
      {"POST keeps the length rule", "POST /p" + host + "GET /2" + host, {{411, ""}}, true},
      {"PUT keeps the length rule", "PUT /p" + host + "GET /2" + host, {{411, ""}}, true},
  };
  const uint16_t port = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.bytes));
    for (const Answer& want : c.answers) {
      SCOPED_TRACE(want.body);
      const RawResponse response = client.ReadResponse(want.head);
      EXPECT_EQ(response.Status(), want.status);
      if (want.head) {
        EXPECT_EQ(response.Header("Content-Length"), std::to_string(want.body.size()));
      } else {
        EXPECT_EQ(response.Body, want.body);
      }
    }
    if (c.closes) {
      EXPECT_EQ(client.ReadUntilClosed(), "");
    } else {
      // One more request proves that the connection is open and that no byte of the earlier ones
      // was left over or swallowed.
      ASSERT_TRUE(client.Send("GET /last" + host));
      EXPECT_EQ(client.ReadResponse().Body, "GET /last");
    }
  }
}

TEST_F(RequestLoopTest, ClientThatHalfClosesStillGetsTheWholeAnswer) {
  // Larger than a socket buffer: the answer goes out in many sends.
  const std::string big = Pattern(200000);
  // The pattern is ASCII and the charset one byte per character, so the length announced equals
  // big.size().
  handler = [&big](VxHTTPRequestInfo&, VxHTTPResponseInfo& response) {
    response.SetContentType(u"text/plain; charset=ISO-8859-1");
    response.SetContentText(core::FromUtf8(big));
  };
  struct Case {
    const char* name;
    std::string bytes;  // sent, then the client's sending side ends
    int answers;
    bool head;
  };
  const Case cases[] = {
      {"HTTP/1.0 GET", "GET / HTTP/1.0\r\n\r\n", 1, false},
      {"HTTP/1.1 GET", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 1, false},
      {"two GETs", "GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n", 2,
       false},
      {"HEAD", "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", 1, true},
      {"POST with its length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", 1,
       false},
  };
  const uint16_t port = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.bytes));
    // Ends only the sending side. The server then meets the end of its input while it still owes
    // an answer, and must not take that for a client that has gone.
    client.CloseWrite();
    for (int i = 0; i < c.answers; ++i) {
      const RawResponse response = client.ReadResponse(c.head);
      EXPECT_EQ(response.Status(), 200);
      EXPECT_EQ(response.Header("Content-Length"), std::to_string(big.size()));
      if (!c.head) {
        // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 200000 bytes.
        EXPECT_TRUE(response.Body == big);
      }
    }
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
}

TEST_F(RequestLoopTest, AuthorizationOfAnotherSchemeIsServedWithoutCredentials) {
  struct Case {
    std::string value;
    bool exists;
    String user;
    String password;
  };
  // A scheme the server does not read is no error: the request is served without credentials and
  // the connection stays. "Basicx" shows that the scheme is compared as a whole word, so its data
  // is not decoded even though it is valid Base64.
  const Case cases[] = {
      {"Bearer abc", false, u"", u""},
      {"Negotiate YII=", false, u"", u""},
      {"Digest username=\"a\", realm=\"r\"", false, u"", u""},
      {"Basicx dXNlcg==", false, u"", u""},
      {"Basic dXNlcjpwYXNz", true, u"user", u"pass"},
  };
  RawClient client(Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\nAuthorization: " + c.value + "\r\n\r\n"));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Header("Connection"), "keep-alive");
  }
  const std::vector<SeenRequest> requests = Seen();
  // Counted against the table because the loop below pairs request i with case i; they match since
  // one connection carries the cases in order.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].value);
    EXPECT_EQ(requests[i].AuthExists, cases[i].exists);
    EXPECT_EQ(requests[i].AuthUsername, cases[i].user);
    EXPECT_EQ(requests[i].AuthPassword, cases[i].password);
  }
}

TEST_F(RequestLoopTest, MalformedChunksAreAnswered400AndClosed) {
  struct Case {
    const char* name;
    std::string chunks;  // what follows the head
  };
  // After the data of a chunk a line end must follow: with size 3 the server has read "hel" and
  // finds "lo" instead. Sizes from 80000000 on are refused from the size line alone, before their
  // data. The line of 20000 digits has a limit of its own, so a size line cannot grow for as long
  // as the client sends.
  const Case cases[] = {
      {"size with a stray letter", "5x\r\nhello\r\n0\r\n\r\n"},
      {"size without a hexadecimal digit", "zz\r\nhello\r\n0\r\n\r\n"},
      {"empty size line", "\r\nhello\r\n0\r\n\r\n"},
      {"negative size", "-5\r\nhello\r\n0\r\n\r\n"},
      {"size beyond 31 bits", "80000000\r\nxyz"},
      {"chunk longer than its size", "3\r\nhello\r\n0\r\n\r\n"},
      {"chunk line longer than any line read", std::string(20000, '1') + "\r\n"},
  };
  const uint16_t port = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            c.chunks));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 400 Requ\xC3\xAAte incorrecte");
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_EQ(response.Header("Content-Length"), "0");
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
  EXPECT_TRUE(Seen().empty());
}

// "GET /aaa... HTTP/1.1" of exactly `bytes` bytes, without its line end.
std::string RequestLineOf(size_t bytes) {
  const std::string start = "GET /";
  const std::string end = " HTTP/1.1";
  // The fixed parts take 5 and 9 bytes, so bytes must be at least 14, or the unsigned difference
  // would wrap to a huge count. For 8192 the path is filled with 8178 letters.
  return start + std::string(bytes - start.size() - end.size(), 'a') + end;
}

// A GET head of exactly `bytes` bytes, the closing empty line included.
std::string HeadOf(size_t bytes) {
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX-Fill: ";
  const std::string end = "\r\n\r\n";
  // The fixed parts take 33 and 4 bytes, which leaves 65499 fill letters for a head of 65536. As
  // in RequestLineOf, a smaller size than the fixed parts is not allowed.
  return start + std::string(bytes - start.size() - end.size(), 'f') + end;
}

// A GET head with `lines` header lines.
std::string HeadWithLines(int lines) {
  std::string head = "GET / HTTP/1.1\r\nHost: h\r\n";
  // Starts at 1 because the Host line already counts as the first: for 1024 lines it adds 1023.
  for (int i = 1; i < lines; ++i) head += "X-L" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

TEST_F(RequestLoopTest, RequestsOverTheLimitsAreAnsweredBeforeClosing) {
  struct Case {
    const char* name;
    std::string request;
    std::string wantStatusLine;  // "HTTP/1.1 200 OK": served, the connection stays
  };
  const std::string served = "HTTP/1.1 200 OK";
  const std::string uriTooLong = "HTTP/1.1 414 URI de requ\xC3\xAAte trop longue. 8 Kio max";
  const std::string fieldsTooLarge =
      "HTTP/1.1 431 Champs d'en-t\xC3\xAAte de la requ\xC3\xAAte trop grands";
  const std::string tooLarge = "HTTP/1.1 413 Entit\xC3\xA9 de requ\xC3\xAAte trop longue";
  // Each limit is tried at its last accepted value and one above. The cases "still arriving" have
  // no end of line or of head, so they show the refusal coming as soon as the limit is passed and
  // not once the rest is there. In the chunk case 2 + 2147483647 is one byte over 2 GiB, and the
  // size line is enough to tell. The trailer adds up to 8 lines of 9007 bytes, over the 65536
  // allowed.
  const Case cases[] = {
      {"request line of 8 KiB", RequestLineOf(8192) + "\r\nHost: h\r\n\r\n", served},
      {"request line over 8 KiB", RequestLineOf(8193) + "\r\nHost: h\r\n\r\n", uriTooLong},
      {"request line over 8 KiB still arriving", RequestLineOf(9000), uriTooLong},
      {"head of 64 KiB", HeadOf(65536), served},
      {"head over 64 KiB", HeadOf(65537), fieldsTooLarge},
      {"head over 64 KiB still arriving", HeadOf(70000).substr(0, 69000), fieldsTooLarge},
      {"1024 header lines", HeadWithLines(1024), served},
      {"1025 header lines", HeadWithLines(1025), fieldsTooLarge},
      {"body announced over 2 GiB",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2147483649\r\n\r\nabc", tooLarge},
      {"HTTP/1.0 body announced over 2 GiB",
       "POST / HTTP/1.0\r\nContent-Length: 2147483649\r\n\r\n", tooLarge},
      {"chunks adding up over 2 GiB",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n7FFFFFFF\r\n",
       tooLarge},
      {"chunk trailer over 64 KiB",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
           std::string(5, 'x').append(": v\r\n") +
           [] {
             std::string trailer;
             for (int i = 0; i < 8; ++i) trailer += "X-T: " + std::string(9000, 't') + "\r\n";
             return trailer + "\r\n";
           }(),
       fieldsTooLarge},
  };
  const uint16_t port = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, c.wantStatusLine);
    if (c.wantStatusLine == served) {
      // An accepted request at the limit leaves the connection in step: the next one is read from
      // its first byte.
      ASSERT_TRUE(client.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
      EXPECT_EQ(client.ReadResponse().Status(), 200);
    } else {
      EXPECT_EQ(response.Header("Connection"), "close");
      EXPECT_EQ(response.Header("Content-Length"), "0");
      EXPECT_EQ(client.ReadUntilClosed(), "");
    }
  }
}

TEST_F(RequestLoopTest, BodyOf2GiBIsTheLargestAccepted) {
  // A body the server goes on reading ends at this time-out: its answer
  // shows the body was accepted.
  server.SetBodyTimeout(200);
  struct Case {
    const char* name;
    std::string request;
    std::string wantStatusLine;
  };
  const std::string post = "POST / HTTP/1.1\r\nHost: h\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  // With a length, the answer to Expect shows the decision without any body: 100 accepts, 413
  // refuses. Chunks have no such sign. 1 + 2147483647 is exactly 2 GiB, so the server goes on
  // waiting for data until the body time-out gives 408, while 2 + 2147483647 is refused at the
  // size line.
  const Case cases[] = {
      {"length of 2 GiB", post + "Content-Length: 2147483648\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 100 Continuer"},
      {"length of 2 GiB and 1 byte",
       post + "Content-Length: 2147483649\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 413 Entit\xC3\xA9 de requ\xC3\xAAte trop longue"},
      {"chunks of 2 GiB", chunked + "1\r\na\r\n7FFFFFFF\r\n",
       "HTTP/1.1 408 D\xC3\xA9lai de requ\xC3\xAAte"},
      {"chunks of 2 GiB and 1 byte", chunked + "2\r\nab\r\n7FFFFFFF\r\n",
       "HTTP/1.1 413 Entit\xC3\xA9 de requ\xC3\xAAte trop longue"},
  };
  const uint16_t port = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    EXPECT_EQ(client.ReadHead().StatusLine, c.wantStatusLine);
  }
  EXPECT_TRUE(Seen().empty());
}

// The three limits cover three states: a head begun but not finished, a kept connection waiting
// for a next request, and a body that has stopped coming. A client that has begun a request is
// told 408; one that has sent nothing, or only empty lines after an answer, owes no request and
// the connection just ends.
TEST_F(RequestLoopTest, TimeLimitsEndSlowAndIdleConnections) {
  server.SetHeadTimeout(200);
  server.SetKeepAliveTimeout(300);
  server.SetBodyTimeout(200);
  struct Case {
    const char* name;
    std::string request;         // sent at once; then the client stays silent
    int answered;                // answers served before the time runs out
    std::string wantStatusLine;  // then this refusal; "": the connection just ends
  };
  const std::string timedOut = "HTTP/1.1 408 D\xC3\xA9lai de requ\xC3\xAAte";
  const Case cases[] = {
      {"nothing sent", "", 0, ""},
      {"idle after an answer", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", 1, ""},
      {"only empty lines after an answer", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n\r\n\r\n", 1, ""},
      {"request line cut short", "GET /pa", 0, timedOut},
      {"header block cut short", "GET /a HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n", 0, timedOut},
      {"second head cut short", "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\n", 1,
       timedOut},
      {"body cut short", "POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", 0,
       timedOut},
      {"chunk size line missing",
       "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 0,
       timedOut},
      {"chunk cut short",
       "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe", 0, timedOut},
  };
  const uint16_t port = Start();
  // Adds up over the cases, because the fixture's list of recorded requests is not emptied between
  // them. A request cut short must not raise it.
  size_t requestCount = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    if (!c.request.empty()) {
      ASSERT_TRUE(client.Send(c.request));
    }
    for (int i = 0; i < c.answered; ++i) EXPECT_EQ(client.ReadResponse().Status(), 200);
    if (!c.wantStatusLine.empty()) {
      const RawResponse response = client.ReadResponse();
      EXPECT_EQ(response.StatusLine, c.wantStatusLine);
      EXPECT_EQ(response.Header("Connection"), "close");
    }
    EXPECT_EQ(client.ReadUntilClosed(), "");
    requestCount += static_cast<size_t>(c.answered);
    EXPECT_EQ(Seen().size(), requestCount);
  }
}

// The limit counts bytes of the body, however they are delimited: 1048576 stays in memory and one
// byte more goes to a file. For a form the difference shows in the request too: from memory it is
// read into FormParams, while the larger one keeps its stream and leaves FormParams empty.
TEST_F(RequestLoopTest, BodiesAbove1MiBGoToAnUnnamedTemporaryFile) {
  const test::TempFolder temporary;
  // Declared after the folder, so the variable is put back before the folder is removed, and set
  // before the server starts to store any body.
  const ScopedEnvironment tmpdir("TMPDIR", temporary.Path().string());
  struct Kept {
    bool onFile = false;
    std::string fileLink;      // where the file's descriptor points
    bool folderEmpty = false;  // no name in the temporary folder
  };
  Kept kept;  // guarded by lock
  handler = [&](VxHTTPRequestInfo& request, VxHTTPResponseInfo&) {
    // A form read into FormParams has let its stream go.
    auto* body = dynamic_cast<http::RequestBodyStream*>(request.PostStream());
    // Gathered without the lock and stored in one step at the end. It has to be gathered here, in
    // the handler, while the request still holds its stream and the file is open.
    Kept now;
    now.onFile = body != nullptr && body->FileHandle() >= 0;
    if (now.onFile) {
      char link[4096] = {};
      // On Linux this link leads to the path the file was opened under, with "(deleted)" added
      // once the file has no name any more. It is how the test can tell where an unnamed file
      // lies.
      const std::string fd = "/proc/self/fd/" + std::to_string(body->FileHandle());
      // readlink does not end its text with a NUL, so the length it returns is used.
      const ssize_t length = ::readlink(fd.c_str(), link, sizeof link - 1);
      if (length > 0) now.fileLink.assign(link, static_cast<size_t>(length));
    }
    now.folderEmpty = std::filesystem::is_empty(temporary.Path());
    std::lock_guard guard(lock);
    kept = now;
  };
  struct Case {
    const char* name;
    size_t size;
    bool chunked;
    bool form;  // application/x-www-form-urlencoded
    bool wantFile;
  };
  const Case cases[] = {
      {"1 MiB by length", 1048576, false, false, false},
      {"1 MiB and 1 byte by length", 1048577, false, false, true},
      {"1 MiB in chunks", 1048576, true, false, false},
      {"1 MiB and 1 byte in chunks", 1048577, true, false, true},
      // A form is decoded only from memory; a larger one stays in its file.
      {"form of 1 MiB", 1048576, false, true, false},
      {"form of 1 MiB and 1 byte", 1048577, false, true, true},
  };
  RawClient client(Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two characters "f=" are part of the body, so the value is two shorter and the form has
    // exactly c.size bytes.
    const std::string body = c.form ? "f=" + std::string(c.size - 2, 'x') : Pattern(c.size);
    std::string request =
        "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: " +
        std::string(c.form ? "application/x-www-form-urlencoded" : "application/octet-stream") +
        "\r\n";
    if (c.chunked) {
      request += "Transfer-Encoding: chunked\r\n\r\n";
      // Pieces of 64 KiB, written as size 10000. A body of 1 MiB and 1 byte makes 16 of them and a
      // last one of 1 byte, and that last chunk is what passes the limit.
      constexpr size_t kChunk = 65536;
      for (size_t at = 0; at < body.size(); at += kChunk) {
        const std::string piece = body.substr(at, kChunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        request += size + piece + "\r\n";
      }
      request += "0\r\n\r\n";
    } else {
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    ASSERT_TRUE(client.Send(request));
    EXPECT_EQ(client.ReadResponse().Status(), 200);
    const std::vector<SeenRequest> requests = Seen();
    ASSERT_FALSE(requests.empty());
    // The one kind of case where the body ends up in FormParams. Its size is compared rather than
    // its text; the other bodies are compared in full but not printed.
    if (c.form && !c.wantFile) {
      EXPECT_FALSE(requests.back().PostBody.has_value());
      EXPECT_EQ(requests.back().FormParams.size(), body.size());
    } else {
      EXPECT_TRUE(requests.back().PostBody == body);
      EXPECT_EQ(requests.back().FormParams, u"");
    }
    std::lock_guard guard(lock);
    EXPECT_EQ(kept.onFile, c.wantFile);
    if (c.wantFile) {
      // In the temporary folder, with no name anyone could open.
      EXPECT_EQ(kept.fileLink.rfind(temporary.Path().string() + "/", 0), 0u) << kept.fileLink;
      EXPECT_NE(kept.fileLink.find("(deleted)"), std::string::npos) << kept.fileLink;
    }
    EXPECT_TRUE(kept.folderEmpty);
  }
}

TEST_F(RequestLoopTest, ConnectionsOverTheLimitAreAnswered503AndClosed) {
  struct Case {
    const char* name;
    int maxConnections;
    int descriptorLimit;  // the soft limit while serving; 0: as it is
    int wantLimit;
  };
  // The limit in force is the lower of the setting and the process's soft descriptor limit less
  // 256: with 259 descriptors allowed, 3 connections are served even though the setting allows the
  // default number.
  const Case cases[] = {
      {"maxConnexions", 2, 0, 2},
      {"descriptor limit less 256", VxCustomHTTPServer::kDefaultMaxConnections, 256 + 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetActive(false);
    server.Bindings().Clear();
    server.SetMaxConnections(c.maxConnections);
    // Lives until the end of this pass, after the server has been stopped below, so the old limit
    // comes back only once the connections are gone.
    std::optional<ScopedDescriptorLimit> lowered;
    if (c.descriptorLimit > 0) {
      lowered.emplace(c.descriptorLimit);
      ASSERT_TRUE(lowered->Applied());
    }
    const uint16_t port = Start();
    EXPECT_EQ(server.ConnectionLimit(), c.wantLimit);

    // Each client stays open after its answer, and a kept-alive connection holds its place while
    // idle, so after this loop the server is full.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < c.wantLimit; ++i) {
      held.push_back(std::make_unique<RawClient>(port));
      ASSERT_TRUE(held.back()->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
      EXPECT_EQ(held.back()->ReadResponse().Status(), 200);
    }
    {
      // Sends nothing: the refusal depends on the connection itself, so the 503 comes without a
      // request having been read.
      RawClient refused(port);
      const RawResponse response = refused.ReadResponse();
      EXPECT_EQ(response.StatusLine, "HTTP/1.1 503 Service indisponible");
      EXPECT_EQ(response.Header("Connection"), "close");
      EXPECT_EQ(refused.ReadUntilClosed(), "");
    }
    // A connection that ends gives its place to the next one.
    held.pop_back();
    // The server learns of the closed client only a little later, so the test waits for its count
    // to fall. Connecting at once could meet the 503 again.
    EXPECT_TRUE(test::WaitUntil([&] { return server.OpenConnections() < c.wantLimit; }));
    RawClient next(port);
    ASSERT_TRUE(next.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(next.ReadResponse().Status(), 200);
    held.clear();
    server.SetActive(false);
  }
}

// ---- served from the pool ---------------------------------------------------

std::string GetOf(const std::string& document) {
  return "GET " + document + " HTTP/1.1\r\nHost: h\r\n\r\n";
}

TEST_F(RequestLoopTest, IdleKeptAliveConnectionsHoldNoThread) {
  constexpr int kIdle = 200;
  VxSchedulerOfThreadPool pool;
  // Workers added while the connections were served go again soon.
  pool.SetIdleShrinkTime(std::chrono::milliseconds(200));
  // The server lets go of the pool before the pool goes.
  struct LetGo {
    // Declared after the pool, so it is destroyed first, even when an ASSERT leaves the test
    // early: the server stops, then gives up the pool, and then the pool goes.
    VxHTTPServer& server;
    ~LetGo() {
      server.SetActive(false);
      server.SetScheduler(nullptr);
    }
  } letGo{server};
  server.SetScheduler(&pool);
  handler = [](VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
    response.SetContentText(request.Document());
  };
  const uint16_t port = Start();
  // Taken once the server is running, so that its own threads are counted and only workers added
  // later can make a difference.
  const int threadsBefore = test::ThreadCount();

  std::vector<std::unique_ptr<RawClient>> clients;
  for (int index = 0; index < kIdle; ++index) {
    const std::string document = "/" + std::to_string(index);
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(clients.back()->Send(GetOf(document)));
    ASSERT_EQ(clients.back()->ReadResponse().Body, document);
  }
  // An answered connection is parked a moment after its answer has gone out, so the count is
  // waited for. The threads take longer still, since extra workers leave only after the idle time
  // set above.
  EXPECT_TRUE(test::WaitUntil([&] { return pool.ParkedCount() == kIdle; }));
  EXPECT_TRUE(test::WaitUntil([&] { return test::ThreadCount() == threadsBefore; }))
      << test::ThreadCount() << " threads, " << threadsBefore << " before";
  EXPECT_EQ(pool.BusyWorkerCount(), 0);

  // Each one is still open and served again.
  for (int index = 0; index < kIdle; ++index) {
    ASSERT_TRUE(clients[index]->Send(GetOf("/encore/" + std::to_string(index))));
  }
  // The answers are read only after all requests have been sent, so many parked connections wake
  // at nearly the same time and each has to get its own document back.
  for (int index = 0; index < kIdle; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(clients[index]->ReadResponse().Body, "/encore/" + std::to_string(index));
  }
}

// The four requests arrive in one write, so after the first the others may already lie in the
// server's buffer. The socket then has nothing new to report, and a connection parked at that
// point would wait for good; the server has to serve what it holds first. The documents name
// round, client and request, so a mixed-up or repeated answer shows.
TEST_F(RequestLoopTest, PipelinedRequestsOfManyConnectionsAreAnsweredInOrder) {
  constexpr int kClients = 30;
  constexpr int kRequests = 4;
  handler = [](VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
    response.SetContentText(request.Document());
  };
  const uint16_t port = Start();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int index = 0; index < kClients; ++index) {
    clients.push_back(std::make_unique<RawClient>(port));
  }
  const auto documentOf = [](int round, int client, int request) {
    return "/" + std::to_string(round) + "/" + std::to_string(client) + "/" +
           std::to_string(request);
  };
  // The second round finds every connection parked after the first.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int client = 0; client < kClients; ++client) {
      std::string bytes;
      for (int request = 0; request < kRequests; ++request) {
        bytes += GetOf(documentOf(round, client, request));
      }
      ASSERT_TRUE(clients[client]->Send(bytes));
    }
    for (int client = 0; client < kClients; ++client) {
      for (int request = 0; request < kRequests; ++request) {
        EXPECT_EQ(clients[client]->ReadResponse().Body, documentOf(round, client, request));
      }
    }
  }
}

// Clients that send their heads a byte now and then wait in the pool's set,
// not in its workers: the pool keeps about its start count, a new client is
// answered at once, and each slow head is served once it is whole.
TEST_F(RequestLoopTest, SlowHeadsHoldNoWorker) {
  constexpr int kSlow = 200;
  // For "GET /lent/7" the first 5 bytes are "GET /", the four drips are "lent", and the rest goes
  // out later from byte 9. Every head thus stays incomplete until the end of the test.
  constexpr size_t kFirstBytes = 5;
  constexpr int kDrips = 4;  // single bytes sent after the first ones
  handler = [](VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
    response.SetContentText(request.Document());
  };
  const uint16_t port = Start();
  // No scheduler was set, so this is the one the server uses by itself. The cast gives access to
  // its counts and fails the test if it is not a pool.
  auto* pool = dynamic_cast<VxSchedulerOfThreadPool*>(server.Scheduler());
  ASSERT_NE(pool, nullptr);
  const auto requestOf = [](int index) { return GetOf("/lent/" + std::to_string(index)); };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int index = 0; index < kSlow; ++index) {
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(clients.back()->Send(requestOf(index).substr(0, kFirstBytes)));
  }
  for (int drip = 0; drip < kDrips; ++drip) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int index = 0; index < kSlow; ++index) {
      ASSERT_TRUE(clients[index]->Send(requestOf(index).substr(kFirstBytes + drip, 1)));
    }
  }
  // All slow connections back in the set with no worker busy: the pauses between the drips are
  // spent waiting in the pool, not on a thread.
  EXPECT_TRUE(test::WaitUntil(
      [&] { return pool->ParkedCount() == kSlow && pool->BusyWorkerCount() == 0; }));
  // Fewer than 20 workers for 200 connections. The bound is loose, since a few may be added while
  // drips are being read.
  EXPECT_LT(pool->WorkerCount(), kSlow / 10);

  // Sent while 200 heads are incomplete; if those held the workers, this client would have no
  // answer.
  RawClient fresh(port);
  ASSERT_TRUE(fresh.Send(GetOf("/neuf")));
  EXPECT_EQ(fresh.ReadResponse().Body, "/neuf");

  for (int index = 0; index < kSlow; ++index) {
    ASSERT_TRUE(clients[index]->Send(requestOf(index).substr(kFirstBytes + kDrips)));
  }
  for (int index = 0; index < kSlow; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(clients[index]->ReadResponse().Body, "/lent/" + std::to_string(index));
  }
  EXPECT_LT(pool->WorkerCount(), kSlow / 10);
}

// Every byte in a segment of its own: bodies by length and in chunks, with
// a request pipelined after each, are read whole, in order.
TEST_F(RequestLoopTest, RequestsArrivingByteByByteAreReadWhole) {
  handler = [](VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
    response.SetContentText(request.Document());
  };
  const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\n";
  // Four requests in one text. The two POST bodies are the same 11 bytes, once by length and once
  // as chunks of 5 and 6, so both ways of reading can be held against "hello world". The size
  // line, its extension and the trailer are cut between bytes as well.
  const std::string bytes = post + "Content-Length: 11\r\n\r\nhello world" + GetOf("/1") + post +
                            "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n"
                            "0\r\nX-Trailer: t\r\n\r\n" +
                            GetOf("/2");
  RawClient client(Start());
  for (const char byte : bytes) {
    ASSERT_TRUE(client.Send(std::string(1, byte)));
    // The pause lets each byte be received by itself; without it the system could join several
    // into one receive, and the cuts inside a line or a size would not be met.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  for (const char* document : {"/p", "/1", "/p", "/2"}) {
    SCOPED_TRACE(document);
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, document);
  }
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].PostBody, "hello world");
  EXPECT_EQ(requests[2].PostBody, "hello world");
  EXPECT_EQ(requests[3].Document, u"/2");
}

// The head's time counts from its first byte, however its bytes keep
// coming; the body's from its last progress.
TEST_F(RequestLoopTest, HeadTimeCountsFromItsFirstByteAndBodyTimeFromItsLastProgress) {
  server.SetHeadTimeout(400);
  server.SetBodyTimeout(400);
  const uint16_t port = Start();
  // Sends one byte each 100 ms and stops as soon as an answer has arrived or a send fails, since
  // the server answers in the middle of the text and closes.
  const auto drip = [](RawClient& client, const std::string& bytes) {
    for (const char byte : bytes) {
      if (client.HasInput()) return;
      if (!client.Send(std::string(1, byte))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  {
    SCOPED_TRACE("head dripping past its time");
    RawClient client(port);
    // Sent whole, this head would take more than 20 seconds. Each byte comes well within 400 ms of
    // the last, so a limit counted from the latest byte would not be reached; the 408 shows that
    // it counts from the first.
    drip(client, "GET /a HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(200, 'a'));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 408 D\xC3\xA9lai de requ\xC3\xAAte");
    EXPECT_EQ(response.Header("Connection"), "close");
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
  {
    SCOPED_TRACE("body making progress, then pausing");
    RawClient client(port);
    ASSERT_TRUE(client.Send("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n"));
    // 12 bytes at 100 ms make about 1.2 seconds, three times the body time, and still get a 200,
    // because each byte starts the time anew.
    drip(client, "lent mais vu");  // longer than the body time in all
    EXPECT_EQ(client.ReadResponse().Status(), 200);
    // Two of five bytes, then silence: now nothing restarts the time and the same limit ends the
    // connection.
    ASSERT_TRUE(client.Send("POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab"));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 408 D\xC3\xA9lai de requ\xC3\xAAte");
    EXPECT_EQ(client.ReadUntilClosed(), "");
  }
  const std::vector<SeenRequest> requests = Seen();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].PostBody, "lent mais vu");
}

// Keep-alive connections, each on a thread of its own, send requests alone
// or pipelined, whole or cut at random points, with random pauses: every
// one is answered, in order (a lost wake-up leaves one waiting).
TEST_F(RequestLoopTest, RandomlyPacedRequestsOnManyConnectionsAreAllAnswered) {
  constexpr int kClients = 16;
  constexpr int kRounds = 60;
  handler = [](VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
    response.SetContentText(request.Document());
  };
  const uint16_t port = Start();
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int client = 0; client < kClients; ++client) {
    threads.emplace_back([&, client] {
      // A fixed seed for each client makes its sequence the same in every run, and lets the number
      // of requests be worked out again below.
      std::mt19937 random(static_cast<unsigned>(client) + 1);
      RawClient connection(port);
      for (int round = 0; round < kRounds; ++round) {
        const int count = 1 + static_cast<int>(random() % 3);
        std::string bytes;
        std::vector<std::string> documents;
        for (int request = 0; request < count; ++request) {
          documents.push_back("/" + std::to_string(client) + "/" + std::to_string(round) + "/" +
                              std::to_string(request));
          bytes += GetOf(documents.back());
        }
        // May be 0 or the full size, in which case one of the two sends carries nothing; otherwise
        // the cut falls anywhere, inside a line or between two requests.
        const size_t cut = random() % (bytes.size() + 1);
        if (!connection.Send(bytes.substr(0, cut))) return;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        if (!connection.Send(bytes.substr(cut))) return;
        for (const std::string& document : documents) {
          // A wrong or missing answer ends this client's thread without a report of its own. The
          // requests left unanswered make the total fall short of what is expected.
          if (connection.ReadResponse().Body != document) return;
          answered.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Replays each client's random sequence to count its requests instead of sharing a counter with
  // the threads, so a client that stopped early cannot lower the expectation.
  int expected = 0;
  for (int client = 0; client < kClients; ++client) {
    std::mt19937 random(static_cast<unsigned>(client) + 1);
    for (int round = 0; round < kRounds; ++round) {
      expected += 1 + static_cast<int>(random() % 3);
      // These two draws stand for the cut and the pause. They have to be taken here too, or the
      // next request count would come from the wrong place in the sequence.
      random();
      random();
    }
  }
  EXPECT_EQ(answered.load(), expected);
}

TEST_F(RequestLoopTest, ParkedConnectionsEndAtTheirTimeLimitWithTheirDisconnectEvent) {
  server.SetHeadTimeout(200);
  server.SetKeepAliveTimeout(300);
  test::Counter disconnects;
  // The server stops before the counter goes.
  struct Stop {
    // Declared after the counter and therefore destroyed before it, also when an ASSERT ends the
    // test early, so the disconnect event cannot run on a counter that is gone.
    VxHTTPServer& server;
    ~Stop() { server.SetActive(false); }
  } stop{server};
  server.OnDisconnect = [&](VxContext*) { disconnects.Increment(); };
  struct Case {
    const char* name;
    bool answeredFirst;  // one request answered, then idle: KeepAliveTimeout
  };
  const Case cases[] = {{"nothing sent", false}, {"idle after an answer", true}};
  // The two time limits differ: a connection that has sent nothing falls under the head time, one
  // that was answered under the keep-alive time. In both cases the connection is waiting in the
  // pool when its time runs out, with no worker on it.
  const uint16_t port = Start();
  auto* pool = dynamic_cast<VxSchedulerOfThreadPool*>(server.Scheduler());
  ASSERT_NE(pool, nullptr);
  int ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int index = 0; index < 10; ++index) {
      clients.push_back(std::make_unique<RawClient>(port));
      if (c.answeredFirst) {
        ASSERT_TRUE(clients.back()->Send(GetOf("/a")));
        EXPECT_EQ(clients.back()->ReadResponse().Status(), 200);
      }
    }
    for (auto& client : clients) EXPECT_EQ(client->ReadUntilClosed(), "");
    // The counter runs on over both cases, so the second waits for 20.
    ended += 10;
    // A client may see the end of its connection before the event has run, so the count is waited
    // for.
    EXPECT_TRUE(disconnects.WaitFor(ended));
    EXPECT_EQ(pool->ParkedCount(), 0);
  }
  // Closed for want of a request: nothing to report.
  std::lock_guard guard(lock);
  EXPECT_TRUE(exceptions.empty());
}

// ---- the loop over memory ----------------------------------------------------

// Feeds one request cut into pieces, each arriving by a receive of its own,
// and checks it was read whole.
class GrindTest : public ::testing::Test {
 protected:
  // Puts the parts that are hard to cut into one request: an escape in the path, a header folded
  // onto a second line, and a form with a '+' and a name without a value. The 7 bytes announced
  // are "f=x+y&g".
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
      // No lock is taken here: Serve deals with the connection before it returns, and the checks
      // read the list only after that.
      seen.push_back(Capture(request, false));
      response.SetContentType(u"text/plain; charset=utf-8");
      response.SetContentText(request.Document());
    };
  }

  // Serves the pieces as one connection and checks the last request recorded. The answer and the
  // parameters are the same however the bytes were cut, so one check serves all the tests of this
  // class.
  void SendAndCheck(const std::vector<std::string>& pieces) {
    MemoryTransport client(pieces, MemoryTransport::AtEnd::kGoesQuiet);
    server.Serve(client);
    const RawResponse response = test::ResponseOf(client.Sent());
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, "/gé");
    ASSERT_FALSE(seen.empty());
    const SeenRequest& last = seen.back();
    // The form's parameters come before the query's, and "g" without '=' stays a parameter of its
    // own.
    EXPECT_EQ(last.Params, (std::vector<String>{u"f=x y", u"g", u"q=1"}));
    EXPECT_EQ(last.UnparsedParams, u"f=x+y&g&q=1");
  }

  std::vector<SeenRequest> seen;
  MemoryHttpServer server;
};

TEST_F(GrindTest, RequestSplitAtEveryOffset) {
  const std::string request = kRequest;
  // Runs from 1 to size - 1 so that neither piece is empty, which makes size - 1 requests; the
  // count after the loop checks that each cut gave exactly one.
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
  // All pieces went through one connection, so a single request must come of them.
  EXPECT_EQ(seen.size(), 1u);
}

// The answers that start the bytes a transport was sent.
size_t AnswerCount(const std::string& sent) {
  size_t count = 0;
  // Counts places where a status line starts. The same text inside a body would be counted too, so
  // it suits answers whose content is known not to hold it.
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
  // Failing from call 1, the server does not get the request and no handler runs. Failing from
  // call 2, the request has been read and served, and it is the answer that cannot leave.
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
    // A peer that goes away is an everyday end of a connection, so Serve has to deal with it and
    // return; an exception here would reach whoever called it.
    EXPECT_NO_THROW(server.Serve(client));
    EXPECT_EQ(served, c.served);
    // Empty in the second case as well: the one send that was tried failed.
    EXPECT_TRUE(client.Sends().empty());
    EXPECT_FALSE(client.Opened());
  }
}

TEST(RequestLoopOverMemory, TimeLimitsEndTheConnection) {
  struct Case {
    const char* name;
    std::string input;
    size_t answers;        // answers sent before the time runs out, refusal included
    const char* lastLine;  // the status line of the last answer (sent in 7-bit text)
  };
  // Without a next request the kept connection ends in silence, so its last and only answer is the
  // 200. The two requests that were begun, one stopped in its first line and one before its first
  // chunk size, are each told 408.
  const Case cases[] = {
      {"request line cut short", "GET /page HT", 1, "HTTP/1.1 408 D\xC3\xA9lai de requ\xC3\xAAte"},
      {"no next request on a kept connection", "GET /page HTTP/1.1\r\nHost: h\r\n\r\n", 1,
       "HTTP/1.1 200 OK"},
      {"no chunk size line", "POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
       1, "HTTP/1.1 408 D\xC3\xA9lai de requ\xC3\xAAte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHttpServer server;
    server.SetKeepAlive(true);
    // Short limits, because each case has to wait for one of them to run out.
    server.SetHeadTimeout(50);
    server.SetKeepAliveTimeout(50);
    server.SetBodyTimeout(50);
    MemoryTransport client({c.input}, MemoryTransport::AtEnd::kGoesQuiet);
    EXPECT_NO_THROW(server.Serve(client));
    const std::string sent = client.Sent();
    EXPECT_EQ(AnswerCount(sent), c.answers) << sent;
    // Finds the last answer, whose status line is then cut out up to its line end and compared
    // whole.
    const size_t last = sent.rfind("HTTP/1.1 ");
    ASSERT_NE(last, std::string::npos) << sent;
    EXPECT_EQ(sent.substr(last, sent.find("\r\n", last) - last), c.lastLine) << sent;
    EXPECT_FALSE(client.Opened());
  }
}

}  // namespace

// What a connection's second request finds of its records, after a first
// request that filled them every way it can: a request record and a
// response record as new, and an answer with nothing of the first one's.
TEST_F(RequestLoopTest, SecondRequestOfAConnectionSeesRecordsAsNew) {
  struct Case {
    const char* name;
    std::string first;  // the first request, whole
    std::function<void(VxHTTPResponseInfo&)> answerFirst;
  };
  // The first two cases fill the request's side, headers and credentials in one and a form in the
  // other; the third fills the response's. The second request sends nothing but a Host line, so
  // any other value it shows must have been left behind by the first.
  const std::vector<Case> cases = {
      {"headers, query, cookies and credentials",
       "GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: first.example\r\nUser-Agent: Tester\r\n"
       "Accept: text/plain\r\nAccept-Language: fr\r\nAccept-Encoding: gzip\r\n"
       "Referer: http://first.example/\r\nFrom: me@example\r\nRange: bytes=0-1\r\n"
       "Cookie: a=1; b=2\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
       "X-Folded: one\r\n two\r\nPragma: no-cache\r\n\r\n",
       nullptr},
      {"a form body",
       "POST /form HTTP/1.1\r\nHost: first.example\r\n"
       "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
       "Content-Length: 7\r\n\r\nk=v&w=z",
       nullptr},
      {"an answer with everything set", "GET /set HTTP/1.1\r\nHost: first.example\r\n\r\n",
       [](VxHTTPResponseInfo& response) {
         response.SetResponseNo(404);
         response.SetContentText(u"gone");
         response.SetContentType(u"text/plain; charset=utf-8");
         response.CustomHeaders().SetValues(u"X-First", u"yes");
         response.SetLocation(u"/elsewhere");
         response.SetETag(u"\"tag\"");
         response.SetCacheControl(u"no-store");
         response.SetContentDisposition(u"inline");
         // One day ago, since date-times count in days.
         response.SetLastModified(core::Now() - 1);
         response.SetAuthRealm(u"");
         response.SetAcceptRanges(u"bytes");
         VxCookie* cookie = response.Cookies().Add();
         cookie->SetCookieName(u"c");
         cookie->SetValue(u"1");
         response.Cookies().AddCookie(cookie, nullptr, false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The numbers and flags start at values the checks below do not accept, such as -1 headers or
    // a head already written, so one that was not filled in cannot pass for a clean record.
    struct Entry {
      String rawHeaders;
      int responseNo = 0;
      String responseText;
      String contentText;
      String contentType;
      String charSet;
      String connection;
      int customHeaders = -1;
      int responseCookies = -1;
      int responseRawHeaders = -1;
      bool headerWritten = true;
      bool hasContent = true;
      int64_t contentLength = 0;
      String accept;
      String userAgent;
      String acceptLanguage;
      String acceptEncoding;
      String referer;
      String from;
      String range;
      String pragma;
      String contentTypeOfRequest;
    };
    std::vector<Entry> entries;
    int calls = 0;
    // Replaces the fixture's handler for this case. It copies the state of both records first and
    // only then lets the first call fill the response, so each entry shows what a handler finds on
    // entry.
    handler = [&](VxHTTPRequestInfo& request, VxHTTPResponseInfo& response) {
      Entry entry;
      entry.rawHeaders = request.RawHeaders().Text();
      entry.responseNo = response.ResponseNo();
      entry.responseText = response.ResponseText();
      entry.contentText = response.ContentText();
      entry.contentType = response.ContentType();
      entry.charSet = response.CharSet();
      entry.connection = response.Connection();
      entry.customHeaders = response.CustomHeaders().Count();
      entry.responseCookies = response.Cookies().Count();
      entry.responseRawHeaders = response.RawHeaders().Count();
      entry.headerWritten = response.HeaderHasBeenWritten();
      entry.hasContent = response.HasContent();
      entry.contentLength = response.ContentLength();
      entry.accept = request.Accept();
      entry.userAgent = request.UserAgent();
      entry.acceptLanguage = request.AcceptLanguage();
      entry.acceptEncoding = request.AcceptEncoding();
      entry.referer = request.Referer();
      entry.from = request.From();
      entry.range = request.Range();
      entry.pragma = request.Pragma();
      entry.contentTypeOfRequest = request.ContentType();
      entries.push_back(entry);
      // The counter goes up on each call, but the response is filled on the first one alone; the
      // second answer stays as the server made it.
      if (calls++ == 0 && c.answerFirst) c.answerFirst(response);
    };
    {
      std::lock_guard guard(lock);
      // The cases share one fixture, and the check below expects exactly the two requests of this
      // case.
      seen.clear();
    }
    RawClient client(Start());
    ASSERT_TRUE(client.Send(c.first));
    (void)client.ReadResponse();
    // On the same connection, and only after the first answer has been read, so it is served with
    // the records that the first request used.
    ASSERT_TRUE(client.Send("GET /second HTTP/1.1\r\nHost: second.example\r\n\r\n"));
    const RawResponse second = client.ReadResponse();
    // The entries have no lock of their own. With the server stopped, no handler can still be
    // writing to them when they are read below.
    server.SetActive(false);
    server.Bindings().Clear();

    EXPECT_EQ(second.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(second.Header("Content-Length"), "0");
    EXPECT_EQ(second.Header("Connection"), "keep-alive");
    for (const char* gone :
         {"Set-Cookie", "X-First", "Location", "ETag", "Cache-control", "Content-Disposition",
          "Last-Modified", "Accept-Ranges", "Content-Type"}) {
      // A header that is not in the answer reads as empty, so this covers each line the third
      // case's response could have left behind, and the content type of its text.
      EXPECT_EQ(second.Header(gone), "") << gone;
    }
    EXPECT_EQ(second.Body, "");

    ASSERT_EQ(entries.size(), 2u);
    const Entry& now = entries[1];
    // The raw list holds the one new line; lines of the first head still there would also be found
    // by later lookups by name.
    EXPECT_EQ(now.rawHeaders, u"Host: second.example\r\n");
    EXPECT_EQ(now.responseNo, 200);
    EXPECT_EQ(now.responseText, u"OK");
    EXPECT_EQ(now.contentText, u"");
    EXPECT_EQ(now.contentType, u"");
    EXPECT_EQ(now.charSet, u"");
    // Already decided when the handler runs, by the version and Connection line of this request
    // and not of the one before.
    EXPECT_EQ(now.connection, u"keep-alive");
    EXPECT_EQ(now.customHeaders, 0);
    EXPECT_EQ(now.responseCookies, 0);
    EXPECT_EQ(now.responseRawHeaders, 0);
    EXPECT_FALSE(now.headerWritten);
    EXPECT_FALSE(now.hasContent);
    // -1 means that no length was set. A 0 would be a statement about the content, and a length
    // left from "gone" would announce bytes that are not sent.
    EXPECT_EQ(now.contentLength, -1);
    // Empty and not the default text of a new record, because the parse of the second head
    // overwrites the fields it finds no line for.
    EXPECT_EQ(now.accept, u"");
    EXPECT_EQ(now.userAgent, u"");
    EXPECT_EQ(now.acceptLanguage, u"");
    EXPECT_EQ(now.acceptEncoding, u"");
    EXPECT_EQ(now.referer, u"");
    EXPECT_EQ(now.from, u"");
    EXPECT_EQ(now.range, u"");
    EXPECT_EQ(now.pragma, u"");
    EXPECT_EQ(now.contentTypeOfRequest, u"");

    const std::vector<SeenRequest> requests = Seen();
    ASSERT_EQ(requests.size(), 2u);
    // The same request as recorded by the fixture before the handler ran. It covers what Entry
    // leaves out: parameters, form text, body, credentials and cookies, none of which the second
    // request sent.
    const SeenRequest& request = requests[1];
    EXPECT_EQ(request.Command, u"GET");
    EXPECT_EQ(request.Document, u"/second");
    EXPECT_EQ(request.QueryParams, u"");
    EXPECT_EQ(request.FormParams, u"");
    EXPECT_EQ(request.UnparsedParams, u"");
    EXPECT_TRUE(request.Params.empty());
    EXPECT_FALSE(request.PostBody.has_value());
    EXPECT_EQ(request.Host, u"second.example");
    EXPECT_FALSE(request.AuthExists);
    EXPECT_EQ(request.AuthUsername, u"");
    EXPECT_EQ(request.AuthPassword, u"");
    EXPECT_EQ(request.CookieCount, 0);
  }
}
