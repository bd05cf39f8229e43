/*
 * Checks a VxHTTPServer's defaults, session handling and shutdown, largely by sending raw requests
 * over loopback. A test configures the component first; ListenOnLoopback then activates it and
 * returns the port a RawClient connects to. From that moment the session state and the session
 * list are locked until deactivation. The session tests share a fixture whose event handlers
 * append to vectors under a mutex. They deactivate the server before taking that mutex for the
 * final checks, because OnSessionEnd fires during deactivation and needs it too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/HTTPSession.h"
#include "http/MimeTable.h"
#include "net/SocketHandle.h"
#include "support/Ports.h"
#include "support/RawClient.h"

namespace {

using test::ListenOnLoopback;
using test::RawClient;
using test::RawResponse;

// The identifier of a "Set-Cookie" value for the session cookie; "" when it
// is another cookie.
std::string SessionIDOf(const std::string& setCookie) {
  // With "VXSESSIONID=abc; Path=/" the prefix is 12 characters and the semicolon sits at 15, so 3
  // characters are taken: abc. Without a semicolon, find gives npos, and npos minus 12 is still
  // far past the end, so substr returns the whole rest.
  const std::string prefix = "VXSESSIONID=";
  if (setCookie.compare(0, prefix.size(), prefix) != 0) return {};
  return setCookie.substr(prefix.size(), setCookie.find(';') - prefix.size());
}

TEST(HttpServerTest, NewComponentHasTheDocumentedDefaults) {
  VxHTTPServer server;
  EXPECT_EQ(server.DefaultPort(), 80);
  EXPECT_FALSE(server.KeepAlive());
  EXPECT_TRUE(server.ParseParams());
  EXPECT_FALSE(server.SessionState());
  EXPECT_FALSE(server.AutoStartSession());
  // Zero does not mean that sessions never expire: a server activated with it has its sessions
  // switched off.
  EXPECT_EQ(server.SessionTimeOut(), 0);
  EXPECT_EQ(server.MaximumHeaderLineCount(), 1024);
  EXPECT_EQ(server.MaxConnections(), 16384);
  EXPECT_EQ(server.HeadTimeout(), 30000);
  EXPECT_EQ(server.KeepAliveTimeout(), 75000);
  EXPECT_EQ(server.BodyTimeout(), 30000);
  EXPECT_EQ(server.ServerSoftware(), u"");
  EXPECT_EQ(server.SessionList(), nullptr);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.Bindings().Count(), 0);
}

TEST(HttpServerTest, MimeTableFillsItselfOnFirstUse) {
  VxHTTPServer server;
  EXPECT_EQ(server.FileMIMEType(u"page.HTML"), u"text/html");
  EXPECT_EQ(server.MIMETable().GetFileMIMEType(u"a.png"), u"image/png");
}

TEST(HttpServerTest, SessionStateCannotChangeWhileActive) {
  VxHTTPServer server;
  server.SetSessionState(true);  // allowed while inactive
  // A timeout of 0 would turn the session state off at activation, and the check after the loop
  // would then fail.
  server.SetSessionTimeOut(60000);
  ListenOnLoopback(server);
  // Setting true again is refused as well, although it is the current value; unlike the session
  // list, the state has no same-value exemption.
  for (bool value : {false, true}) {
    SCOPED_TRACE(value);
    try {
      server.SetSessionState(value);
      ADD_FAILURE() << "no exception";
    } catch (const VxHTTPCannotSwitchSessionStateWhenActiveError& error) {
      EXPECT_EQ(error.Message(),
                u"Impossible de changer l'état de session tant que le serveur est actif.");
    }
  }
  EXPECT_TRUE(server.SessionState());
  server.SetActive(false);
  server.SetSessionState(false);
  EXPECT_FALSE(server.SessionState());
}

TEST(HttpServerTest, SessionListCannotChangeWhileActive) {
  // Both lists are declared before the server so that they are destroyed after it, since the
  // server does not own a list it is given.
  VxHTTPDefaultSessionList own;
  VxHTTPDefaultSessionList other;
  VxHTTPServer server;
  server.SetSessionList(&own);
  ListenOnLoopback(server);
  EXPECT_EQ(server.SessionList(), &own);
  server.SetSessionList(&own);  // the same list is no change
  try {
    server.SetSessionList(&other);
    ADD_FAILURE() << "no exception";
  } catch (const VxError& error) {
    EXPECT_EQ(error.Message(),
              u"Impossible de changer la liste de sessions quand le serveur est actif.");
  }
  EXPECT_EQ(server.SessionList(), &own);
  server.SetActive(false);
  // A list of the application's stays with the server.
  EXPECT_EQ(server.SessionList(), &own);
  server.SetSessionList(nullptr);
  EXPECT_EQ(server.SessionList(), nullptr);
}

// Without a list from the application, activation creates one and deactivation removes it again.
TEST(HttpServerTest, ImplicitSessionListLivesWhileActive) {
  VxHTTPServer server;
  ListenOnLoopback(server);
  EXPECT_NE(server.SessionList(), nullptr);
  server.SetActive(false);
  EXPECT_EQ(server.SessionList(), nullptr);
}

// Records the session traffic of a server.
class SessionServerTest : public ::testing::Test {
 protected:
  // The handlers are installed before a test activates the server. They take the lock themselves,
  // so a test must not hold it while calling something that fires an event.
  SessionServerTest() {
    server.SetKeepAlive(true);
    server.OnCommandGet = [this](VxContext*, VxHTTPRequestInfo& request,
                                 VxHTTPResponseInfo& response) {
      std::lock_guard guard(lock);
      seenSessions.push_back(request.Session() ? request.Session()->SessionID() : u"");
      sameInBoth.push_back(request.Session() == response.Session());
    };
    // The go flag decides whether the request continues after the unknown identifier in id; tests
    // choose it through goOnInvalid before they activate the server.
    server.OnInvalidSession = [this](VxContext*, VxHTTPRequestInfo&, VxHTTPResponseInfo&, bool& go,
                                     const String& id) {
      std::lock_guard guard(lock);
      invalid.push_back(id);
      go = goOnInvalid;
    };
    server.OnSessionStart = [this](VxHTTPSession& session) {
      std::lock_guard guard(lock);
      started.push_back(session.SessionID());
    };
    server.OnSessionEnd = [this](VxHTTPSession& session) {
      std::lock_guard guard(lock);
      ended.push_back(session.SessionID());
    };
  }
  // Deactivating here, while the vectors and the mutex still exist, lets the last OnSessionEnd
  // calls write to live members.
  ~SessionServerTest() override { server.SetActive(false); }

  // Sends a GET with the given Cookie line (none when empty).
  RawResponse Get(RawClient& client, const std::string& cookie) {
    std::string request = "GET / HTTP/1.1\r\nHost: h\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    // The check is non-fatal because ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(client.Send(request + "\r\n"));
    return client.ReadResponse();
  }

  std::mutex lock;
  bool goOnInvalid = true;
  std::vector<String> seenSessions;  // guarded by lock
  std::vector<bool> sameInBoth;      // guarded by lock
  std::vector<String> invalid;       // guarded by lock
  std::vector<String> started;       // guarded by lock
  std::vector<String> ended;         // guarded by lock
  VxHTTPServer server;
};

// Activation itself clears SessionState when the timeout is 0. The cookie is then ignored
// altogether: no invalid-session event, no new cookie, and the handler sees no session, recorded
// as one empty string.
TEST_F(SessionServerTest, SessionTimeOutZeroSwitchesSessionsOff) {
  server.SetSessionState(true);
  server.SetAutoStartSession(true);
  server.SetSessionTimeOut(0);
  RawClient client(ListenOnLoopback(server));
  EXPECT_FALSE(server.SessionState());
  const RawResponse response = Get(client, "VXSESSIONID=abc");
  EXPECT_EQ(response.Status(), 200);
  EXPECT_FALSE(response.HasHeader("Set-Cookie"));
  server.SetActive(false);
  std::lock_guard guard(lock);
  EXPECT_EQ(seenSessions, std::vector<String>{u""});
  EXPECT_TRUE(invalid.empty());
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(ended.empty());
}

// Three requests go over one connection: no cookie starts a session, its own identifier finds it,
// and an unknown one starts a second. The handler therefore sees first, first, second, while two
// sessions start.
TEST_F(SessionServerTest, SessionsAreCreatedFoundAndEndedAtDeactivation) {
  server.SetSessionState(true);
  server.SetAutoStartSession(true);
  server.SetSessionTimeOut(600000);
  RawClient client(ListenOnLoopback(server));

  const RawResponse first = Get(client, "");
  const std::string id = SessionIDOf(first.Header("Set-Cookie"));
  ASSERT_EQ(id.size(), 15u) << first.Head;
  EXPECT_NE(first.Header("Set-Cookie").find("Path=/"), std::string::npos);

  // Found again, in any letter case; no new cookie.
  std::string otherCase = id;
  for (char& c : otherCase)
    c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
  const RawResponse second = Get(client, "VXSESSIONID=" + otherCase);
  EXPECT_FALSE(second.HasHeader("Set-Cookie"));

  // An unknown identifier is reported, then a new session is started.
  const RawResponse third = Get(client, "VXSESSIONID=unknownunknown1");
  const std::string newID = SessionIDOf(third.Header("Set-Cookie"));
  EXPECT_EQ(newID.size(), 15u);
  EXPECT_NE(newID, id);

  // Must come before the lock is taken: ending the two remaining sessions calls OnSessionEnd,
  // which locks the same mutex.
  server.SetActive(false);
  EXPECT_EQ(server.SessionList(), nullptr);
  std::lock_guard guard(lock);
  const String sessionID = core::FromUtf8(id);
  const String newSessionID = core::FromUtf8(newID);
  EXPECT_EQ(seenSessions, (std::vector<String>{sessionID, sessionID, newSessionID}));
  EXPECT_EQ(sameInBoth, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(invalid, std::vector<String>{u"unknownunknown1"});
  EXPECT_EQ(started, (std::vector<String>{sessionID, newSessionID}));
  // Each remaining session ended once, at deactivation.
  std::vector<String> endedSorted = ended;
  // Sorting both sides leaves the order in which the sessions end out of the test.
  std::vector<String> startedSorted = started;
  std::sort(endedSorted.begin(), endedSorted.end());
  std::sort(startedSorted.begin(), startedSorted.end());
  EXPECT_EQ(endedSorted, startedSorted);
}

// Two session cookies arrive, but with go set to false the first one settles the request: nope is
// reported, nada is not, and OnCommandGet does not run.
TEST_F(SessionServerTest, InvalidSessionHandlerMayStopTheRequest) {
  server.SetSessionState(true);
  server.SetSessionTimeOut(600000);
  goOnInvalid = false;
  RawClient client(ListenOnLoopback(server));
  const RawResponse response = Get(client, "VXSESSIONID=nope; VXSESSIONID=nada");
  // Not dispatched: the untouched response is written.
  EXPECT_EQ(response.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(response.Header("Content-Length"), "0");
  server.SetActive(false);
  std::lock_guard guard(lock);
  EXPECT_TRUE(seenSessions.empty());
  EXPECT_EQ(invalid, std::vector<String>{u"nope"});
}

// A session is matched by identifier and client address together. A wrong identifier or a wrong
// address returns false and ends nothing; the right pair works once.
TEST_F(SessionServerTest, EndSessionEndsAKnownSessionOnce) {
  server.SetSessionState(true);
  server.SetAutoStartSession(true);
  server.SetSessionTimeOut(600000);
  RawClient client(ListenOnLoopback(server));
  const String id = core::FromUtf8(SessionIDOf(Get(client, "").Header("Set-Cookie")));
  ASSERT_EQ(id.size(), 15u);

  EXPECT_FALSE(server.EndSession(u"nosuchsession00", u"127.0.0.1"));
  EXPECT_FALSE(server.EndSession(id, u"10.0.0.1"));
  {
    // The inner scope releases the mutex before the next EndSession, because the OnSessionEnd
    // handler has to lock it.
    std::lock_guard guard(lock);
    EXPECT_TRUE(ended.empty());
  }
  EXPECT_TRUE(server.EndSession(id, u"127.0.0.1"));
  EXPECT_FALSE(server.EndSession(id, u"127.0.0.1"));
  server.SetActive(false);
  std::lock_guard guard(lock);
  // There is one entry even after deactivation: a session ended by hand is not ended again with
  // the rest.
  EXPECT_EQ(ended, std::vector<String>{id});
}

// All three requests share one connection, so the server has to consume bodies that no handler
// reads. An unread abc would be taken for the start of the PUT request.
TEST(HttpServerTest, ComponentWithoutEventsAnswers200WithoutBody) {
  VxHTTPServer server;
  server.SetKeepAlive(true);
  RawClient client(ListenOnLoopback(server));
  for (const std::string request : {"GET /x HTTP/1.1\r\nHost: h\r\n\r\n",
                                    "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc",
                                    "PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nz"}) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(client.Send(request));
    const RawResponse response = client.ReadResponse();
    EXPECT_EQ(response.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.Header("Content-Length"), "0");
    EXPECT_EQ(response.Body, "");
  }
}

TEST(HttpServerTest, DestroyingAnActiveComponentStopsItFirst) {
  // These are declared outside the block because the handler still writes to ended, under the
  // lock, while the server is being destroyed.
  std::mutex lock;
  std::vector<String> ended;  // guarded by lock
  std::string setCookie;
  uint16_t port = 0;
  {
    auto server = std::make_unique<VxHTTPServer>();
    server->SetKeepAlive(true);
    server->SetSessionState(true);
    server->SetAutoStartSession(true);
    server->SetSessionTimeOut(600000);
    server->OnSessionEnd = [&](VxHTTPSession& session) {
      std::lock_guard guard(lock);
      ended.push_back(session.SessionID());
    };
    port = ListenOnLoopback(*server);
    RawClient idle(port);
    ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    setCookie = idle.ReadResponse().Header("Set-Cookie");
    // The kept-alive connection is idle in the loop when the server goes.
    server.reset();
    EXPECT_EQ(idle.ReadUntilClosed(), "");
  }
  // The session list went with the server, ending its session.
  std::lock_guard guard(lock);
  EXPECT_EQ(ended, std::vector<String>{core::FromUtf8(SessionIDOf(setCookie))});
  // Nothing listens any more.
  RawClient late(port);
  EXPECT_FALSE(late.Connected());
}

// Exposes the TLS question, which only TLS-capable connections ask.
class SSLPortServer : public VxHTTPServer {
 public:
  using VxHTTPServer::FireQuerySSLPort;
};

// With no handler assigned the answer is true. With one, the flag starts as false and stays so
// unless the handler sets it.
TEST(HttpServerTest, QuerySSLPortAnswersTrueWithoutEvent) {
  SSLPortServer server;
  EXPECT_TRUE(server.FireQuerySSLPort(443));
  VxPort asked = 0;
  server.OnQuerySSLPort = [&asked](VxPort port, bool& useSSL) {
    EXPECT_FALSE(useSSL);
    asked = port;
  };
  EXPECT_FALSE(server.FireQuerySSLPort(8443));
  EXPECT_EQ(asked, 8443);
}

}  // namespace
