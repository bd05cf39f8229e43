/*
 * Exercises the life of HTTP sessions: creation, lookup, timeout and ending through a list, a
 * cleaner thread and the per-request lookup of the server. SessionEvents hooks the two handlers of
 * a list and records session identifiers, so a test can compare which sessions started or ended,
 * how often and in what order. SessionLookupTest wires a list into a FakeSessionServer and turns a
 * remote address plus a Cookie header into an Exchange, whose request, response and session are
 * then inspected. The concurrency tests keep shared pointers to their sessions while several
 * threads end them, and count the end signals. Handlers capture local objects by reference, so a
 * list must have nothing left to signal once those objects are gone.
 */
#include "http/HTTPSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "http/Cookie.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"

namespace {

// Bound on waiting for the cleaner thread, far above its one-second pass;
// only a broken build ever waits this long.
constexpr auto kCleanerGuard = std::chrono::seconds(30);

// Counts the start and end notifications of a list, per session.
class SessionEvents {
 public:
  // Both handlers capture `this`, so the recorder has to stay in place for as long as the list can
  // signal. The tests declare it after the list, so it is destroyed first; they therefore end
  // every session before leaving the scope.
  explicit SessionEvents(VxHTTPCustomSessionList& list) {
    list.OnSessionStart = [this](VxHTTPSession& session) {
      std::lock_guard guard(FMutex);
      FStarted.push_back(session.SessionID());
    };
    list.OnSessionEnd = [this](VxHTTPSession& session) {
      // The handler may run on the cleaner thread while the test thread reads the vectors, hence
      // the lock here and in the getters.
      std::lock_guard guard(FMutex);
      FEnded.push_back(session.SessionID());
      FChanged.notify_all();
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads go on
  // recording.
  std::vector<String> Started() {
    std::lock_guard guard(FMutex);
    return FStarted;
  }
  std::vector<String> Ended() {
    std::lock_guard guard(FMutex);
    return FEnded;
  }
  // Waits until `count` ends were signalled; false when the guard ran out.
  bool WaitForEnds(size_t count) {
    // The predicate is tested under the mutex before the first wait, so an end signalled earlier
    // is not missed and a spurious wake-up does not count. On timeout the result is the
    // predicate's last value.
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, kCleanerGuard, [&] { return FEnded.size() >= count; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<String> FStarted;
  std::vector<String> FEnded;
};

// Draws 2000 identifiers of 15 characters, 30000 characters in all. With an even spread over 61
// characters each one turns up about 492 times, so a character missing from `used` points to a
// generator that cannot produce it rather than to bad luck.
TEST(SessionIDTest, FifteenCharactersOfTheAlphabetWithoutZero) {
  std::set<String> seen;
  std::set<char16_t> used;
  for (int i = 0; i < 2000; ++i) {
    const String id = http::NewSessionID();
    ASSERT_EQ(id.size(), 15u);
    for (char16_t c : id) {
      ASSERT_NE(http::kSessionIDChars.find(c), StringView::npos) << core::ToUtf8(id);
      ASSERT_NE(c, u'0');
      used.insert(c);
    }
    seen.insert(id);
  }
  EXPECT_EQ(http::kSessionIDChars.size(), 61u);
  EXPECT_EQ(seen.size(), 2000u);  // no repeats among random identifiers
  EXPECT_EQ(used.size(), 61u);    // 30000 draws reach every character
}

TEST(SessionListTest, CreateFindAndEnd) {
  VxHTTPDefaultSessionList list;
  SessionEvents events(list);
  // The list keeps its own reference, and the copy held here lets the test inspect the session
  // after it has ended.
  std::shared_ptr<VxHTTPSession> session = list.CreateUniqueSession(u"10.0.0.1");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->Owner(), &list);
  EXPECT_EQ(session->RemoteHost(), u"10.0.0.1");
  EXPECT_GT(session->LastTimeStamp(), 0);
  EXPECT_EQ(events.Started(), std::vector<String>{session->SessionID()});
  EXPECT_EQ(list.Count(), 1);

  struct Case {
    const char* name;
    String id;
    String remoteIP;
    bool found;
  };
  // The identifier matches in any letter case, and an empty address matches any session address,
  // while a different non-empty address hides the session even when the identifier is right.
  const Case cases[] = {
      {"same id and address", session->SessionID(), u"10.0.0.1", true},
      {"other letter case", core::LowerCase(session->SessionID()), u"10.0.0.1", true},
      {"any address", session->SessionID(), u"", true},
      {"other address", session->SessionID(), u"10.0.0.2", false},
      {"unknown id", u"AAAAAAAAAAAAAAA", u"10.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the time stamp far into the past before each row, so a refresh is visible: a hit raises
    // it above 1, a miss must leave it at exactly 1. Without this reset, a refresh from an earlier
    // row would be mistaken for one by the present row.
    session->SetLastTimeStamp(1);
    std::shared_ptr<VxHTTPSession> found = list.GetSession(c.id, c.remoteIP);
    EXPECT_EQ(found == session, c.found);
    EXPECT_EQ(session->LastTimeStamp() > 1, c.found);  // a lookup refreshes the time stamp
  }

  // EndSession reports whether it ended something; an unknown identifier or a null list gives
  // false and fires no end event.
  EXPECT_FALSE(http::EndSession(&list, u"unknown", u""));
  EXPECT_TRUE(events.Ended().empty());
  EXPECT_FALSE(http::EndSession(nullptr, session->SessionID(), u""));

  EXPECT_TRUE(http::EndSession(&list, session->SessionID(), u"10.0.0.1"));
  EXPECT_EQ(events.Ended(), std::vector<String>{session->SessionID()});
  EXPECT_TRUE(session->Ended());
  // Ending clears the owner and takes the session off the list, but the object lives on through
  // the pointer held here.
  EXPECT_EQ(session->Owner(), nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.GetSession(session->SessionID(), u""));
  // A second end of the same session finds nothing, so the recorder still holds a single entry.
  EXPECT_FALSE(http::EndSession(&list, session->SessionID(), u""));
  EXPECT_EQ(events.Ended().size(), 1u);
}

// The handler asks the list for its count from inside the start event: 0 shows that the session is
// announced before it is added. The initial -1 tells a handler that never ran from one that saw an
// empty list.
TEST(SessionListTest, SessionStartsBeforeItIsListed) {
  VxHTTPDefaultSessionList list;
  int countSeenAtStart = -1;
  list.OnSessionStart = [&](VxHTTPSession&) { countSeenAtStart = list.Count(); };
  list.CreateSession(u"", u"abc");
  EXPECT_EQ(countSeenAtStart, 0);
  EXPECT_EQ(list.Count(), 1);
}

TEST(SessionListTest, AddKeepsOneEntryPerSession) {
  VxHTTPDefaultSessionList list;
  // This session is built directly instead of through CreateSession, so the test controls when it
  // is added.
  auto session = std::make_shared<VxHTTPSession>(&list, u"own", u"");
  list.Add(session);
  list.Add(session);
  EXPECT_EQ(list.Count(), 1);
  list.DetachSession(session.get());
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(session->Ended());  // detaching does not end it
}

// Time stamps count days while the timeout counts milliseconds. With a limit of 60000 ms, a stamp
// 61.0 / 86400.0 days back is 61 seconds old and thus one second over. A session without an owner
// has no list to take a limit from and counts as timed out.
TEST(SessionListTest, IsTimedOut) {
  VxHTTPDefaultSessionList list;
  list.SetSessionTimeout(60000);
  VxHTTPSession unowned(nullptr, u"x", u"");
  EXPECT_TRUE(unowned.IsTimedOut());
  auto fresh = list.CreateSession(u"", u"fresh");
  EXPECT_FALSE(fresh->IsTimedOut());
  fresh->SetLastTimeStamp(core::Now() - 61.0 / 86400.0);
  EXPECT_TRUE(fresh->IsTimedOut());
  // A time stamp so old that its milliseconds exceed 32 bits is still stale.
  fresh->SetLastTimeStamp(0);
  // 32 bits hold just under 50 days of milliseconds (4294967296 / 86400000), so a wrapped age
  // could fall below the limit and make an ancient session look fresh.
  EXPECT_TRUE(fresh->IsTimedOut());
}

TEST(SessionListTest, PurgeEndsStaleOrAllSessions) {
  VxHTTPDefaultSessionList list;
  SessionEvents events(list);
  list.SetSessionTimeout(60000);
  auto stale = list.CreateSession(u"", u"stale");
  auto fresh = list.CreateSession(u"", u"fresh");
  // One day back is 86400000 ms, far beyond the limit of 60000, while the other session was
  // stamped moments ago.
  stale->SetLastTimeStamp(core::Now() - 1.0);
  list.PurgeStaleSessions();
  EXPECT_EQ(events.Ended(), std::vector<String>{u"stale"});
  EXPECT_TRUE(stale->Ended());
  EXPECT_EQ(list.Count(), 1);
  // Passing true ends the remaining sessions whatever their age; the fresh one would survive an
  // ordinary purge.
  list.PurgeStaleSessions(true);
  EXPECT_EQ(events.Ended(), (std::vector<String>{u"stale", u"fresh"}));
  EXPECT_EQ(list.Count(), 0);
}

TEST(SessionListTest, ClearAndDestructionEndEachSessionOnce) {
  // Both variables are declared outside the inner block because the list's destructor still calls
  // the handler, which appends to `ended`.
  std::vector<String> ended;
  std::shared_ptr<VxHTTPSession> survivor;
  {
    VxHTTPDefaultSessionList list;
    list.OnSessionEnd = [&](VxHTTPSession& session) { ended.push_back(session.SessionID()); };
    list.CreateSession(u"", u"a");
    list.CreateSession(u"", u"b");
    list.Clear();
    EXPECT_EQ(ended, (std::vector<String>{u"b", u"a"}));  // from the last entry to the first
    survivor = list.CreateSession(u"", u"c");
  }
  EXPECT_EQ(ended, (std::vector<String>{u"b", u"a", u"c"}));
  // The list is gone; the session a request still holds stays usable.
  EXPECT_TRUE(survivor->Ended());
  EXPECT_EQ(survivor->Owner(), nullptr);
  survivor->Content().Add(u"k=v");
  // Destroying a session that has already ended signals nothing more and leaves its content
  // readable.
  survivor->Destroy();
  EXPECT_EQ(survivor->Content().Values(u"k"), u"v");
  EXPECT_EQ(ended.size(), 3u);
}

// A session built with just a list signals its start at once, and releasing its last reference
// signals the end, although the test never adds it to the list. It carries an empty identifier and
// a zero time stamp.
TEST(SessionListTest, ASessionDroppedByTheApplicationLeavesItsList) {
  VxHTTPDefaultSessionList list;
  SessionEvents events(list);
  {
    auto own = std::make_shared<VxHTTPSession>(&list);
    EXPECT_EQ(own->SessionID(), u"");
    EXPECT_EQ(own->LastTimeStamp(), 0);
  }
  EXPECT_EQ(events.Started().size(), 1u);
  EXPECT_EQ(events.Ended().size(), 1u);
}

TEST(SessionCleanerTest, EndsAnIdleSessionAndAllAtStop) {
  VxHTTPDefaultSessionList list;
  SessionEvents events(list);
  // Fifty milliseconds let the session go stale before the cleaner has made many passes, which
  // keeps the wait short.
  list.SetSessionTimeout(50);
  auto idle = list.CreateSession(u"", u"idle");
  {
    // The inner block sets the moment the cleaner stops: its destructor must have finished the
    // last pass by the time the checks after the block run.
    VxHTTPSessionCleanerThread cleaner(&list);
    EXPECT_EQ(cleaner.Priority(), tpLowest);
    ASSERT_TRUE(events.WaitForEnds(1));
    EXPECT_EQ(events.Ended(), std::vector<String>{u"idle"});
    // These checks run as soon as the handler has signalled, so they rely on the session being
    // marked as ended and no longer findable by then.
    EXPECT_TRUE(idle->Ended());
    EXPECT_FALSE(list.GetSession(u"idle", u""));

    // Sessions still in use when the cleaner stops are ended by its last pass.
    list.SetSessionTimeout(3600000);
    // With the limit now at one hour, ordinary passes leave these two alone, so their end can be
    // put down to the stop.
    list.CreateSession(u"", u"busy1");
    list.CreateSession(u"", u"busy2");
  }
  // The final pass goes from the last entry to the first, so busy2 ends before busy1.
  EXPECT_EQ(events.Ended(), (std::vector<String>{u"idle", u"busy2", u"busy1"}));
  EXPECT_EQ(list.Count(), 0);
}

TEST(SessionConcurrencyTest, EndingRacesSignalEachSessionOnce) {
  constexpr int kSessions = 200;
  VxHTTPDefaultSessionList list;
  // Atomic because the handler can be called from all three threads.
  std::atomic<int> ends{0};
  list.OnSessionEnd = [&](VxHTTPSession&) { ends.fetch_add(1); };
  std::vector<std::shared_ptr<VxHTTPSession>> held;
  for (int i = 0; i < kSessions; ++i) held.push_back(list.CreateUniqueSession(u"127.0.0.1"));

  // Requests hold their sessions while other threads end them every way.
  std::atomic<bool> go{false};
  // The threads end the same sessions by identifier from the front, by Destroy from the back, and
  // by a purge of the whole list. Opposite directions make them collide on the same session
  // somewhere along the way.
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (const auto& session : held) http::EndSession(&list, session->SessionID(), u"127.0.0.1");
  });
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)->Destroy();
  });
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    list.PurgeStaleSessions(true);
  });
  // Releases the spinning threads together; started one by one, the first could finish before the
  // last begins and no race would be tried.
  go.store(true);
  for (std::thread& thread : threads) thread.join();

  // Fewer than 200 signals would mean a lost end, more would mean a session ended twice.
  EXPECT_EQ(ends.load(), kSessions);
  EXPECT_EQ(list.Count(), 0);
  for (const auto& session : held) {
    EXPECT_TRUE(session->Ended());
    session->Content().Add(u"still=readable");
    EXPECT_EQ(session->Content().Count(), 1);
  }
}

// Destroys the list while another thread calls Destroy on its sessions. Either side may end a
// given session, but the total must come to 100. The thread reaches the list through the sessions
// alone, and `held` and `ends` are declared before the list so that they outlive it.
TEST(SessionConcurrencyTest, ListGoingAwayWhileRequestsEndTheirSessions) {
  constexpr int kSessions = 100;
  std::atomic<int> ends{0};
  std::vector<std::shared_ptr<VxHTTPSession>> held;
  auto list = std::make_unique<VxHTTPDefaultSessionList>();
  list->OnSessionEnd = [&](VxHTTPSession&) { ends.fetch_add(1); };
  for (int i = 0; i < kSessions; ++i) held.push_back(list->CreateUniqueSession(u""));

  std::atomic<bool> go{false};
  std::thread requests([&] {
    while (!go.load()) std::this_thread::yield();
    for (const auto& session : held) session->Destroy();
  });
  go.store(true);
  list.reset();
  requests.join();
  EXPECT_EQ(ends.load(), kSessions);
}

// A server with switchable session settings that records its events.
class FakeSessionServer : public http::ISessionServer {
 public:
  bool SessionState() const override { return FSessionState; }
  bool AutoStartSession() const override { return FAutoStart; }
  VxHTTPCustomSessionList* SessionList() const override { return FList; }
  // Leaves `session` untouched unless a test supplied one, so the lookup then has to create its
  // own.
  void FireCreateSession(VxContext*, std::shared_ptr<VxHTTPSession>& session) override {
    if (FSupplied) session = FSupplied;
  }
  void FireInvalidSession(VxContext*, VxHTTPRequestInfo&, VxHTTPResponseInfo&,
                          bool& continueProcessing, const String& invalidSessionID) override {
    // Recording comes first, so the identifier that stops a request is listed too.
    FInvalid.push_back(invalidSessionID);
    if (FStopOnInvalid) continueProcessing = false;
  }

  bool FSessionState = true;
  bool FAutoStart = false;
  bool FStopOnInvalid = false;
  // Not owned; a test sets it to null to play a server without a session list.
  VxHTTPCustomSessionList* FList = nullptr;
  std::shared_ptr<VxHTTPSession> FSupplied;
  std::vector<String> FInvalid;
};

class SessionLookupTest : public ::testing::Test {
 protected:
  SessionLookupTest() { FServer.FList = &FList; }

  // One request from `remoteIP` carrying the "Cookie" header `cookies`.
  struct Exchange {
    // The response receives the address of the request, so the request is declared first and the
    // Exchange stays at a fixed place on the heap.
    VxHTTPRequestInfo request{nullptr};
    VxHTTPResponseInfo response{nullptr, nullptr, &request};
    // Starts as false so that a true result proves the lookup has set it.
    bool continueProcessing = false;
    std::shared_ptr<VxHTTPSession> session;
  };
  std::unique_ptr<Exchange> LookUp(const String& remoteIP, const String& cookies) {
    auto exchange = std::make_unique<Exchange>();
    exchange->request.SetRemoteIP(remoteIP);
    if (!cookies.empty()) exchange->request.Cookies().AddClientCookies(cookies);
    exchange->session = http::LookUpSession(FServer, nullptr, exchange->request, exchange->response,
                                            exchange->continueProcessing);
    return exchange;
  }

  // Declared before the server, and so destroyed after it: a supplied session held by the server
  // is released while its list still exists.
  VxHTTPDefaultSessionList FList;
  FakeSessionServer FServer;
};

// Switching sessions off outranks both auto-start and a cookie in the request: the cookie is not
// even reported as invalid, and an explicit CreateSession yields null.
TEST_F(SessionLookupTest, SessionsOffLookNothingUp) {
  FServer.FSessionState = false;
  FServer.FAutoStart = true;
  auto exchange = LookUp(u"1.2.3.4", u"VXSESSIONID=whatever");
  EXPECT_TRUE(exchange->continueProcessing);
  EXPECT_EQ(exchange->session, nullptr);
  EXPECT_EQ(exchange->request.Session(), nullptr);
  EXPECT_TRUE(FServer.FInvalid.empty());
  EXPECT_EQ(FList.Count(), 0);
  EXPECT_EQ(http::CreateSession(FServer, nullptr, exchange->response, exchange->request), nullptr);
}

TEST_F(SessionLookupTest, AutoStartThenFoundAgainFromTheSameAddress) {
  FServer.FAutoStart = true;
  auto first = LookUp(u"1.2.3.4", u"");
  ASSERT_TRUE(first->session);
  EXPECT_TRUE(first->continueProcessing);
  EXPECT_EQ(first->request.Session(), first->session);
  EXPECT_EQ(first->response.Session(), first->session);
  ASSERT_EQ(first->response.Cookies().Count(), 1);
  EXPECT_EQ(first->response.Cookies().GetCookie(0)->ServerCookie(),
            u"VXSESSIONID=" + first->session->SessionID() + u"; Path=/");

  // With auto-start off, the next lookups can return a session just by finding it.
  FServer.FAutoStart = false;
  auto again = LookUp(u"1.2.3.4", u"VXSESSIONID=" + core::LowerCase(first->session->SessionID()));
  EXPECT_EQ(again->session, first->session);
  EXPECT_TRUE(FServer.FInvalid.empty());
  EXPECT_EQ(again->response.Cookies().Count(), 0);

  // The right identifier from another address is reported as invalid and finds nothing, yet the
  // request goes on because the handler did not object.
  auto elsewhere = LookUp(u"5.6.7.8", u"VXSESSIONID=" + first->session->SessionID());
  EXPECT_EQ(elsewhere->session, nullptr);
  EXPECT_TRUE(elsewhere->continueProcessing);
  EXPECT_EQ(FServer.FInvalid, std::vector<String>{first->session->SessionID()});
}

// The cookie name matches in any letter case. The first cookie is reported as invalid, the
// unrelated one is skipped, and the search goes on to the third, which succeeds.
TEST_F(SessionLookupTest, UnknownCookieThenValidOne) {
  auto session = FList.CreateSession(u"1.2.3.4", u"GOODGOODGOODGOO");
  auto exchange = LookUp(u"1.2.3.4", u"vxsessionid=unknown; other=1; VXSESSIONID=GOODGOODGOODGOO");
  EXPECT_EQ(FServer.FInvalid, std::vector<String>{u"unknown"});
  EXPECT_EQ(exchange->session, session);
  EXPECT_TRUE(exchange->continueProcessing);
}

TEST_F(SessionLookupTest, InvalidSessionHandlerStopsTheRequest) {
  FServer.FStopOnInvalid = true;
  FServer.FAutoStart = true;
  FList.CreateSession(u"1.2.3.4", u"GOODGOODGOODGOO");
  // The second cookie is valid but is never tried: once the handler clears the flag, neither
  // further cookies nor auto-start come into play.
  auto exchange = LookUp(u"1.2.3.4", u"VXSESSIONID=unknown; VXSESSIONID=GOODGOODGOODGOO");
  EXPECT_FALSE(exchange->continueProcessing);
  EXPECT_EQ(exchange->session, nullptr);
  EXPECT_EQ(FServer.FInvalid, std::vector<String>{u"unknown"});
  EXPECT_EQ(FList.Count(), 1);  // no new session either
}

// Both identifiers are reported in header order, and auto-start has no list to create a session
// in, so the request continues without one.
TEST_F(SessionLookupTest, WithoutAListEveryCookieIsInvalid) {
  FServer.FList = nullptr;
  FServer.FAutoStart = true;
  auto exchange = LookUp(u"1.2.3.4", u"VXSESSIONID=a; VXSESSIONID=b");
  EXPECT_EQ(FServer.FInvalid, (std::vector<String>{u"a", u"b"}));
  EXPECT_EQ(exchange->session, nullptr);
  EXPECT_TRUE(exchange->continueProcessing);
}

TEST_F(SessionLookupTest, ApplicationSuppliedSessionJoinsTheList) {
  // The create event hands over this session in place of a generated one, and the lookup must
  // leave it findable in the list.
  FServer.FSupplied = std::make_shared<VxHTTPSession>(&FList, u"APPSUPPLIED1234", u"1.2.3.4");
  FServer.FAutoStart = true;
  auto exchange = LookUp(u"1.2.3.4", u"");
  EXPECT_EQ(exchange->session, FServer.FSupplied);
  EXPECT_EQ(FList.GetSession(u"APPSUPPLIED1234", u"1.2.3.4"), FServer.FSupplied);
}

TEST_F(SessionLookupTest, CloseSessionExpiresTheCookieAndEndsTheSession) {
  SessionEvents events(FList);
  FServer.FAutoStart = true;
  auto exchange = LookUp(u"1.2.3.4", u"");
  // Keeps the session alive, since closing removes it from the request, the response and the list.
  std::shared_ptr<VxHTTPSession> session = exchange->session;
  ASSERT_TRUE(session);
  // A fixed response date makes the expiry predictable: 15 June less seven days is 8 June.
  exchange->response.SetDate(core::EncodeDate(2022, 6, 15));

  exchange->response.CloseSession();

  VxCookies& cookies = exchange->response.Cookies();
  // Still one cookie: the expired one takes the place of the one set at auto-start.
  ASSERT_EQ(cookies.Count(), 1);
  const VxCookie* cookie = cookies.GetCookie(0);
  EXPECT_EQ(cookie->CookieName(), u"VXSESSIONID");
  EXPECT_EQ(cookie->Value(), u"");
  EXPECT_EQ(cookie->Path(), u"");
  EXPECT_DOUBLE_EQ(cookie->Expires(), core::EncodeDate(2022, 6, 8));
  const String text = cookie->ServerCookie();
  EXPECT_EQ(text.find(u"Max-Age"), String::npos);
  // rfind at position 0 tests for a prefix, so the text must begin with the emptied value followed
  // directly by Expires.
  EXPECT_EQ(text.rfind(u"VXSESSIONID=; Expires=", 0), 0u) << core::ToUtf8(text);

  EXPECT_EQ(exchange->request.Session(), nullptr);
  EXPECT_EQ(exchange->response.Session(), nullptr);
  EXPECT_TRUE(session->Ended());
  EXPECT_EQ(events.Ended(), std::vector<String>{session->SessionID()});
  EXPECT_EQ(FList.Count(), 0);
}

}  // namespace
