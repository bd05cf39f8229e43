/*
 * Checks cookies from parsing to storage: the client's Cookie lines, the server's Set-Cookie text,
 * the rules for sending a cookie back, and the VxCookies collection with its lock. A collection
 * owns its items and separately keeps a list of accepted cookies, reached between LockCookieList
 * and UnlockCookieList; many tests compare the two counts. The fixture fixes the time zone and the
 * clock, so expiry times can be compared with constants. The last tests use threads to check that
 * the lock can be taken again by its writer, is shared by readers and keeps grouped changes whole.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/StringList.h"
#include "http/Cookie.h"
#include "http/URI.h"

namespace {

constexpr double kOneSecond = 1.0 / 86400.0;  // days

// The fixed "now" of these tests: 1 April 2015, 09:00 local time.
VxDateTime FixedNow() {
  return core::EncodeDate(2015, 4, 1) + core::EncodeTime(9, 0, 0, 0);
}

// The expiry expected for a cookie without a usable lifetime, and the ceiling for a Max-Age too
// large to add to the clock.
VxDateTime LatestExpiry() {
  return core::EncodeDate(9999, 12, 31) + core::EncodeTime(23, 59, 59, 999);
}

// Runs every test one hour east of Greenwich, without daylight saving, and
// with the fixed clock.
class CookieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied before setenv runs, because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* tz = std::getenv("TZ")) FSavedTZ = tz;
    // Kept apart from the text, since a TZ that was set but empty must be restored differently
    // from one that was not set.
    FHadTZ = std::getenv("TZ") != nullptr;
    // POSIX counts the offset westward, so "UTC-1" means one hour ahead of UTC: 09:00 local is
    // 08:00 GMT.
    setenv("TZ", "UTC-1", 1);
    // Makes the C library read the changed TZ.
    tzset();
    http::SetCookieClockForTests(&FixedNow);
  }
  // The zone and the clock outlive a single test, so both are undone here, and tzset must come
  // after the variable has its old state back.
  void TearDown() override {
    http::SetCookieClockForTests(nullptr);
    if (FHadTZ)
      setenv("TZ", FSavedTZ.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string FSavedTZ;
  bool FHadTZ = false;
};

struct NameValue {
  String name;
  String value;
  bool operator==(const NameValue&) const = default;
};

// Returns the accepted cookies in list order. Names and values are copied while the read lock is
// held, so the result stays usable after the unlock.
std::vector<NameValue> AcceptedOf(VxCookies& cookies) {
  std::vector<NameValue> out;
  VxCookieList& list = cookies.LockCookieList(caRead);
  for (int i = 0; i < list.Count(); ++i)
    out.push_back({list.GetCookie(i)->CookieName(), list.GetCookie(i)->Value()});
  cookies.UnlockCookieList(caRead);
  return out;
}

// Counts the accepted list, whereas Count() on the collection also includes items that are owned
// but not accepted.
int AcceptedCount(VxCookies& cookies) {
  const int count = cookies.LockCookieList(caRead).Count();
  cookies.UnlockCookieList(caRead);
  return count;
}

}  // namespace

TEST_F(CookieTest, ClientCookieHeaderTable) {
  struct Case {
    const char16_t* header;
    std::vector<NameValue> want;
  };
  // Pieces are cut at every ';' before quotes are looked at, so a="x;y" becomes a="x and y". A
  // piece with no '=' is accepted with an empty name and value, while one with nothing before '='
  // or only blanks is refused. The value starts after the first '=', so "a=1=2" gives "1=2".
  const Case cases[] = {
      {u"a=1; b=2", {{u"a", u"1"}, {u"b", u"2"}}},
      {u"a=\"x y\"", {{u"a", u"x y"}}},
      {u"a = 1", {{u"a", u"1"}}},
      {u"a=\"x;y\"", {{u"a", u"x"}, {u"", u""}}},  // quotes give no protection from ';'
      {u"flag", {{u"", u""}}},
      {u"=v", {}},
      {u"; ;", {}},
      {u"   ", {}},
      {u"a=\"q\"junk; b=2", {{u"a", u"q"}, {u"b", u"2"}}},
      {u"a=1;;b=2", {{u"a", u"1"}, {u"b", u"2"}}},
      {u"a=", {{u"a", u""}}},
      {u"  a = v w  ", {{u"a", u"v w"}}},
      {u"a=1=2", {{u"a", u"1=2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.header));
    VxCookies cookies;
    cookies.AddClientCookies(c.header);
    EXPECT_EQ(AcceptedOf(cookies), c.want);
    // Refused pieces leave nothing behind in the collection.
    EXPECT_EQ(cookies.Count(), static_cast<int>(c.want.size()));
  }
}

TEST_F(CookieTest, ParseClientCookieKeepsOnlyTheFirstProperty) {
  VxCookie cookie;
  EXPECT_TRUE(cookie.ParseClientCookie(u"a=1; Path=/x; b=2"));
  EXPECT_EQ(cookie.CookieName(), u"a");
  EXPECT_EQ(cookie.Value(), u"1");
  // Path is an attribute of the server form only; in a client header it is just another name, so
  // the cookie's path stays empty.
  EXPECT_EQ(cookie.Path(), u"");
  EXPECT_FALSE(cookie.ParseClientCookie(u"=only"));
}

TEST_F(CookieTest, SeveralCookieLinesAddInHeaderOrder) {
  VxCookies cookies;
  const VxStringList lines{u"a=1; b=2", u"c=3"};
  cookies.AddClientCookies(lines);
  EXPECT_EQ(AcceptedOf(cookies),
            (std::vector<NameValue>{{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}}));
  for (int i = 0; i < cookies.Count(); ++i) EXPECT_EQ(cookies.GetCookie(i)->Collection(), &cookies);
}

TEST_F(CookieTest, LookupByNameAndDomainIgnoresCase) {
  VxCookies cookies;
  cookies.AddClientCookies(u"other=0; vxsessionid=abc; VXSESSIONID=def");
  // Index 1 because "other" comes first. The optional second argument is the index where the
  // search starts, itself included: from 2 the cookie at 2 is found, from 3 nothing is left.
  EXPECT_EQ(cookies.GetCookieIndex(u"VXSESSIONID"), 1);
  EXPECT_EQ(cookies.GetCookieIndex(u"VXSESSIONID", 2), 2);
  EXPECT_EQ(cookies.GetCookieIndex(u"VXSESSIONID", 3), -1);
  EXPECT_EQ(cookies.GetCookieIndex(u"missing"), -1);

  // Only the second session cookie gets a domain, so a lookup with that domain must pass over the
  // one at index 1, whose name matches as well.
  cookies.GetCookie(2)->SetDomain(u"Example.com");
  EXPECT_EQ(cookies.GetCookieIndex(u"vxsessionid", u"example.COM"), 2);
  EXPECT_EQ(cookies.Cookie(u"VxSessionId", u"example.com"), cookies.GetCookie(2));
  EXPECT_EQ(cookies.GetCookieByNameAndDomain(u"other", u"example.com"), nullptr);
}

// Add creates an item that the collection owns, but the item stays out of the accepted list until
// AddCookie takes it.
TEST_F(CookieTest, AddedItemsAreOwnedButNotAccepted) {
  VxCookies cookies;
  VxCookie* item = cookies.Add();
  item->SetCookieName(u"n");
  EXPECT_EQ(cookies.Count(), 1);
  EXPECT_EQ(AcceptedCount(cookies), 0);

  VxCookie source;
  source.SetCookieName(u"copied");
  source.SetValue(u"v");
  source.SetSecure(true);
  cookies.SetCookie(0, source);
  EXPECT_EQ(cookies.GetCookie(0)->CookieName(), u"copied");
  EXPECT_TRUE(cookies.GetCookie(0)->Secure());
  // SetCookie copies the content into the slot, and the cookie there still belongs to this
  // collection and not to the source.
  EXPECT_EQ(cookies.GetCookie(0)->Collection(), &cookies);
}

TEST_F(CookieTest, ServerFormWritesAttributesInFixedOrder) {
  VxCookie session;
  session.SetCookieName(u"VXSESSIONID");
  session.SetValue(u"abc123");
  session.SetPath(u"/");
  EXPECT_EQ(session.ServerCookie(), u"VXSESSIONID=abc123; Path=/");
  EXPECT_EQ(session.CookieText(), session.ServerCookie());
  EXPECT_EQ(session.ClientCookie(), u"VXSESSIONID=abc123");

  VxCookie all;
  all.SetCookieName(u"n");
  all.SetPath(u"/p");
  all.SetDomain(u"example.com");
  all.SetSecure(true);
  all.SetHttpOnly(true);
  // An empty value still writes "n=", and without an expiry neither Max-Age nor Expires appears.
  EXPECT_EQ(all.ServerCookie(), u"n=; Path=/p; Domain=example.com; Secure; HttpOnly");
  EXPECT_EQ(all.MaxAge(), -1);
  EXPECT_FALSE(all.IsExpired());
}

TEST_F(CookieTest, MaxAgeAndExpiresFollowTheExpiry) {
  VxCookie cookie;
  cookie.SetCookieName(u"n");
  cookie.SetValue(u"v");
  // The extra half second keeps the difference away from a whole number, where floating-point day
  // fractions could tip it either way. MaxAge cuts towards zero: 3600.5 gives 3600, and -10.5
  // below gives -10.
  cookie.SetExpires(FixedNow() + 3600.5 * kOneSecond);
  EXPECT_EQ(cookie.MaxAge(), 3600);
  EXPECT_FALSE(cookie.IsExpired());
  // Expires is written in GMT and the fraction is cut: 10:00:00.5 local becomes 09:00:00.
  EXPECT_EQ(cookie.ServerCookie(), u"n=v; Max-Age=3600; Expires=Wed, 01-Apr-2015 09:00:00 GMT");

  cookie.SetExpires(FixedNow() - 10.5 * kOneSecond);
  EXPECT_EQ(cookie.MaxAge(), -10);
  EXPECT_TRUE(cookie.IsExpired());
  // A negative age writes no Max-Age, so Expires alone marks the cookie as past: 08:59:49.5 local
  // is 07:59:49 GMT.
  EXPECT_EQ(cookie.ServerCookie(), u"n=v; Expires=Wed, 01-Apr-2015 07:59:49 GMT");
}

TEST_F(CookieTest, SetCookieParsingTable) {
  const VxDateTime june2021Local =
      core::EncodeDate(2021, 6, 9) + core::EncodeTime(11, 18, 14, 0);  // 10:18:14 GMT
  struct Case {
    const char16_t* text;
    const char16_t* uri;
    // The members after this one have defaults, so a refused case needs to state only its text,
    // address and outcome.
    bool accepted;
    const char16_t* name = u"sid";
    const char16_t* value = u"1";
    const char16_t* domain = u"";
    bool hostOnly = false;
    const char16_t* path = u"";
    // True when a usable Max-Age or Expires was read. Unreadable ones such as "abc" or "garbage"
    // are ignored, and the cookie counts as having no lifetime.
    bool persistent = false;
    // Max-Age beats Expires, and the last of several Max-Age attributes wins: 10 then 20 gives now
    // plus 20 seconds. A bare number in Expires counts as seconds, and a negative Max-Age gives
    // the first day of year 1.
    VxDateTime expires = 0;
    bool secure = false;
    bool httpOnly = false;
  };
  // The domain loses its leading dot, port and capitals: ".Example.com:8080" becomes
  // "example.com". It must match the sending host; without one, the cookie is bound to that host
  // and HostOnly is set. A missing or relative path is replaced by the address's path up to its
  // last '/', so /a/b/c gives /a/b, and /page gives "/".
  const Case cases[] = {
      {u"sid=1; Domain=.Example.com:8080; Path=/x", u"http://shop.example.com/a/b", true, u"sid",
       u"1", u"example.com", false, u"/x", false, LatestExpiry()},
      {u"sid=1; Domain=other.org", u"http://shop.example.com/", false},
      {u"sid=1", u"http://h/docs/page.html", true, u"sid", u"1", u"h", true, u"/docs", false,
       LatestExpiry()},
      {u"sid=1; Path=relative", u"http://h/a/b/c", true, u"sid", u"1", u"h", true, u"/a/b", false,
       LatestExpiry()},
      {u" sid = \"quoted val\" ; Path=\"/q\"", u"http://h/", true, u"sid", u"quoted val", u"h",
       true, u"/q", false, LatestExpiry()},
      {u"noequals; Path=/", u"http://h/", false},
      {u"=v; Path=/", u"http://h/", false},
      {u"sid=1; HttpOnly", u"ftp://h/", false},
      {u"sid=1; secure; HTTPONLY", u"https://h/", true, u"sid", u"1", u"h", true, u"/", false,
       LatestExpiry(), true, true},
      {u"sid=1; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", u"http://h/", true, u"sid",
       u"1", u"h", true, u"/", true, FixedNow() + 60 * kOneSecond},
      {u"sid=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT", u"http://h/", true, u"sid", u"1", u"h",
       true, u"/", true, june2021Local},
      {u"sid=1; Expires=120", u"http://h/", true, u"sid", u"1", u"h", true, u"/", true,
       FixedNow() + 120 * kOneSecond},
      {u"sid=1; Expires=garbage", u"http://h/", true, u"sid", u"1", u"h", true, u"/", false,
       LatestExpiry()},
      {u"sid=1; Max-Age=abc", u"http://h/", true, u"sid", u"1", u"h", true, u"/", false,
       LatestExpiry()},
      {u"sid=1; Max-Age=10; Max-Age=20", u"http://h/", true, u"sid", u"1", u"h", true, u"/", true,
       FixedNow() + 20 * kOneSecond},
      {u"sid=1; Max-Age=-1", u"http://h/", true, u"sid", u"1", u"h", true, u"/", true,
       core::EncodeDate(1, 1, 1)},
      {u"sid=1; Max-Age=9223372036854775807", u"http://h/", true, u"sid", u"1", u"h", true, u"/",
       true, LatestExpiry()},
      {u"sid=1; Domain=127.0.0.1", u"http://127.0.0.1/", true, u"sid", u"1", u"127.0.0.1", false,
       u"/", false, LatestExpiry()},
      {u"sid=1; Domain=0.0.1", u"http://127.0.0.1/", false},
      {u"sid=1; Domain=", u"http://h/", true, u"sid", u"1", u"h", true, u"/", false,
       LatestExpiry()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text) + " from " + core::ToUtf8(c.uri));
    VxCookie cookie;
    const VxURI uri(c.uri);
    ASSERT_EQ(cookie.ParseServerCookie(c.text, uri), c.accepted);
    // After a refusal only the result is checked, as the table gives no expected fields for those
    // cases.
    if (!c.accepted) continue;
    EXPECT_EQ(cookie.CookieName(), c.name);
    EXPECT_EQ(cookie.Value(), c.value);
    EXPECT_EQ(cookie.Domain(), c.domain);
    EXPECT_EQ(cookie.HostOnly(), c.hostOnly);
    EXPECT_EQ(cookie.Path(), c.path);
    EXPECT_EQ(cookie.Persistent(), c.persistent);
    // Times are sums of day fractions, so they are compared within a millisecond and not for exact
    // equality.
    EXPECT_NEAR(cookie.Expires(), c.expires, kOneSecond / 1000);
    EXPECT_EQ(cookie.Secure(), c.secure);
    EXPECT_EQ(cookie.HttpOnly(), c.httpOnly);
    EXPECT_EQ(cookie.CreatedAt(), FixedNow());
  }
}

TEST_F(CookieTest, DomainMatchTable) {
  struct Case {
    const char16_t* host;
    const char16_t* domain;
    bool want;
  };
  const Case cases[] = {
      {u"example.com", u"EXAMPLE.com", true},
      {u"shop.example.com", u"example.com", true},
      {u"shopexample.com", u"example.com", false},
      {u"example.com", u"shop.example.com", false},
      {u"", u"x", false},
      {u"x", u"", false},
      {u"1.2.3.4", u"2.3.4", false},
      {u"1.2.3.4", u"1.2.3.4", true},
      {u".a.example.com", u"example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.host) + " ~ " + core::ToUtf8(c.domain));
    EXPECT_EQ(http::CookieDomainMatch(c.host, c.domain), c.want);
  }
}

TEST_F(CookieTest, PathMatchTable) {
  struct Case {
    const char16_t* request;
    const char16_t* cookie;
    bool want;
  };
  // The cookie path must be a prefix, case ignored, that ends at a '/' boundary: "/docs" covers
  // "/docs/a" but not "/docsx".
  const Case cases[] = {
      {u"/docs", u"/DOCS", true},   {u"/docs/a", u"/docs", true}, {u"/docs/a", u"/docs/", true},
      {u"/docsx", u"/docs", false}, {u"/doc", u"/docs", false},   {u"/anything", u"/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.request) + " ~ " + core::ToUtf8(c.cookie));
    EXPECT_EQ(http::CookiePathMatch(c.request, c.cookie), c.want);
  }
}

TEST_F(CookieTest, IsAllowedChecksHostPathSecureAndHttpOnly) {
  VxCookie hostOnly;
  ASSERT_TRUE(hostOnly.ParseServerCookie(u"a=1; Path=/docs", VxURI(u"http://example.com/")));
  VxCookie domain;
  // This path names a page and not a folder, so page.html is allowed below and other.html beside
  // it is not.
  ASSERT_TRUE(domain.ParseServerCookie(u"b=2; Domain=example.com; Path=/docs/page.html",
                                       VxURI(u"http://example.com/")));
  VxCookie secure;
  ASSERT_TRUE(secure.ParseServerCookie(u"c=3; Secure; HttpOnly", VxURI(u"https://example.com/")));

  struct Case {
    const VxCookie* cookie;
    const char16_t* uri;
    // Passed as the second argument of IsAllowed. It is true in the ftp case so that Secure cannot
    // be the reason for the refusal, which leaves HttpOnly.
    bool secureOnly;
    bool want;
  };
  const Case cases[] = {
      {&hostOnly, u"http://EXAMPLE.com/docs/x", false, true},
      {&hostOnly, u"http://shop.example.com/docs/x", false, false},  // host only
      {&hostOnly, u"http://example.com/other/x", false, false},
      {&domain, u"http://shop.example.com/docs/page.html", false, true},
      {&domain, u"http://shop.example.com/docs/other.html", false, false},
      {&secure, u"https://example.com/x", true, true},
      {&secure, u"http://example.com/x", false, false},  // Secure needs a secure connection
      {&secure, u"ftp://example.com/x", true, false},    // HttpOnly needs http or https
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.cookie->CookieName()) + " to " + core::ToUtf8(c.uri));
    EXPECT_EQ(c.cookie->IsAllowed(VxURI(c.uri), c.secureOnly), c.want);
  }
}

TEST_F(CookieTest, ServerCookiesReplaceSameNameDomainAndPath) {
  VxCookies store;
  const VxURI uri(u"http://h/a/page");
  VxCookie* first = store.AddServerCookie(u"sid=1; Path=/a", uri);
  ASSERT_NE(first, nullptr);
  // Moves the creation back by one day, because with the fixed clock a kept creation time would
  // otherwise look the same as a new one.
  first->SetCreatedAt(FixedNow() - 1);
  ASSERT_NE(store.AddServerCookie(u"sid=x; Path=/other", uri), nullptr);

  // Name and path match the first cookie when case is ignored, so that one is replaced and freed;
  // the pointer first must not be used from here on.
  VxCookie* second = store.AddServerCookie(u"SID=2; Path=/A", uri);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->CreatedAt(), FixedNow() - 1);  // keeps the replaced cookie's creation
  // The new cookie goes to the end of the list instead of taking the old one's place, so the
  // cookie for /other now comes first.
  EXPECT_EQ(AcceptedOf(store), (std::vector<NameValue>{{u"sid", u"x"}, {u"SID", u"2"}}));
  EXPECT_EQ(store.Count(), 2);  // the old cookie was freed

  // A cookie that is already expired replaces the old one and is not kept.
  EXPECT_EQ(store.AddServerCookie(u"sid=gone; Path=/other; Max-Age=-1", uri), nullptr);
  EXPECT_EQ(AcceptedOf(store), (std::vector<NameValue>{{u"SID", u"2"}}));
  // The expired cookie itself was released as well, so one owned item remains.
  EXPECT_EQ(store.Count(), 1);
}

TEST_F(CookieTest, HttpOnlyCookieIsNotReplacedFromOtherProtocols) {
  VxCookies store;
  ASSERT_NE(store.AddServerCookie(u"sid=1; HttpOnly; Path=/", VxURI(u"http://h/")), nullptr);
  VxCookie* replacement = store.Add();
  // Parsing succeeds from an ftp address because this text has no HttpOnly; the refusal comes
  // later, when the stored cookie is HttpOnly.
  ASSERT_TRUE(replacement->ParseServerCookie(u"sid=2; Path=/", VxURI(u"ftp://h/")));
  const VxURI ftp(u"ftp://h/");
  // A refused cookie stays alive as an item of the collection, which is why it can be offered
  // again below.
  EXPECT_FALSE(store.AddCookie(replacement, &ftp, true));
  EXPECT_EQ(AcceptedOf(store), (std::vector<NameValue>{{u"sid", u"1"}}));
  // Without a URI the replacement goes through.
  EXPECT_TRUE(store.AddCookie(replacement, nullptr, true));
  EXPECT_EQ(AcceptedOf(store), (std::vector<NameValue>{{u"sid", u"2"}}));
  // Accepting the same cookie again neither duplicates nor frees it.
  EXPECT_TRUE(store.AddCookie(replacement, nullptr, true));
  EXPECT_EQ(AcceptedCount(store), 1);
  EXPECT_EQ(store.Count(), 1);
}

TEST_F(CookieTest, CopyingTakesTheAcceptedCookiesOnly) {
  VxCookies source;
  source.AddClientCookies(u"a=1; b=2");
  // Owned by the source but never accepted, so it must be missing from the target after
  // AddCookies.
  source.Add()->SetCookieName(u"not-accepted");
  source.GetCookie(0)->SetDomain(u"example.com");

  VxCookies target;
  target.AddClientCookies(u"old=0");
  // AddCookies appends to what the target holds, whereas Assign further down empties the target
  // first, so "old" disappears there.
  target.AddCookies(&source);
  EXPECT_EQ(AcceptedOf(target),
            (std::vector<NameValue>{{u"old", u"0"}, {u"a", u"1"}, {u"b", u"2"}}));
  EXPECT_EQ(target.GetCookie(1)->Domain(), u"example.com");
  EXPECT_NE(target.GetCookie(1), source.GetCookie(0));  // copies, owned by the target
  EXPECT_EQ(target.GetCookie(1)->Collection(), &target);

  target.Assign(&source);
  EXPECT_EQ(AcceptedOf(target), (std::vector<NameValue>{{u"a", u"1"}, {u"b", u"2"}}));
  target.AddCookies(&target);  // itself: nothing
  EXPECT_EQ(target.Count(), 2);
  target.Assign(nullptr);
  EXPECT_EQ(target.Count(), 0);
  EXPECT_EQ(AcceptedCount(target), 0);
}

TEST_F(CookieTest, DetachedCookieLeavesTheListAndTheCollection) {
  VxCookies cookies;
  cookies.AddClientCookies(u"a=1; b=2");
  VxCookie* a = cookies.GetCookie(0);
  // Ownership moves to the returned pointer. The raw pointer a stays valid only as long as
  // detached lives.
  std::unique_ptr<VxCookie> detached = cookies.Detach(a);
  ASSERT_EQ(detached.get(), a);
  EXPECT_EQ(detached->Collection(), nullptr);
  EXPECT_EQ(AcceptedOf(cookies), (std::vector<NameValue>{{u"b", u"2"}}));
  EXPECT_EQ(cookies.Count(), 1);
  EXPECT_EQ(cookies.Detach(detached.get()), nullptr);  // no longer an item here
}

TEST_F(CookieTest, WriterMayTakeTheLockAgain) {
  VxCookies cookies;
  cookies.AddClientCookies(u"a=1");
  VxCookies other;
  other.AddClientCookies(u"b=2");

  VxCookieList& list = cookies.LockCookieList(caReadWrite);
  cookies.LockCookieList(caRead);   // reading while writing
  cookies.AddClientCookie(u"c=3");  // takes the write lock again
  // At this point the list holds a and c. Assign removes both and copies b in, hence the count of
  // 1 seen through the reference taken before.
  cookies.Assign(&other);           // clears under the lock it already holds
  EXPECT_EQ(list.Count(), 1);
  // Each lock call needs its own unlock with the same access kind; the write lock is given up with
  // the last one.
  cookies.UnlockCookieList(caRead);
  cookies.UnlockCookieList(caReadWrite);

  // Released: another thread can now write.
  std::thread writer([&] { cookies.AddClientCookie(u"d=4"); });
  // It has to be another thread, since this one could take the lock again even if it still held
  // it. A lock left behind would keep the join waiting.
  writer.join();
  EXPECT_EQ(AcceptedOf(cookies), (std::vector<NameValue>{{u"b", u"2"}, {u"d", u"4"}}));
}

TEST_F(CookieTest, ReadersShareTheLockAcrossThreads) {
  VxCookies cookies;
  cookies.AddClientCookies(u"a=1");
  std::mutex mutex;
  std::condition_variable changed;
  bool secondReaderIn = false;

  // Held until the second reader has reported or the wait has timed out, so the two read locks
  // have to overlap.
  cookies.LockCookieList(caRead);
  std::thread reader([&] {
    VxCookieList& list = cookies.LockCookieList(caRead);  // must not wait for the first reader
    const int count = list.Count();
    {
      // The flag changes under the mutex that the waiting thread uses, so the notification cannot
      // slip in between its check and its sleep.
      std::lock_guard lock(mutex);
      secondReaderIn = count == 1;
    }
    changed.notify_all();
    cookies.UnlockCookieList(caRead);
  });
  bool entered = false;
  {
    std::unique_lock lock(mutex);
    // A generous guard so that a broken lock fails the test instead of hanging it.
    entered = changed.wait_for(lock, std::chrono::seconds(30), [&] { return secondReaderIn; });
  }
  // Released before the join, so that a reader stuck behind this lock can finish. The variable
  // entered already holds the outcome and is not changed by a late success.
  cookies.UnlockCookieList(caRead);
  reader.join();
  EXPECT_TRUE(entered);
}

TEST_F(CookieTest, ReadersNeverSeeAWritersHalfDoneChange) {
  VxCookies store;
  constexpr int kRounds = 2000;  // writer rounds
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};

  std::thread writer([&] {
    for (int round = 0; round < kRounds; ++round) {
      // Each add below takes the write lock again. This outer hold joins them, so the list goes
      // from 0 to 2 without a reader seeing 1.
      VxCookieList& list = store.LockCookieList(caReadWrite);
      // Two cookies come and go together under one write lock.
      store.AddClientCookie(u"x=" + core::IntToStr(round));
      store.AddClientCookie(u"y=" + core::IntToStr(round));
      (void)list;
      store.UnlockCookieList(caReadWrite);
      // Clear runs after the unlock, as a separate change from 2 to 0. A reader may get in before
      // it and must then find both cookies.
      store.Clear();
    }
    done = true;
  });
  std::thread reader([&] {
    while (!done) {
      VxCookieList& list = store.LockCookieList(caRead);
      const int count = list.Count();
      // Only 0 and 2 are whole states; a count of 1 would mean that the reader got between two
      // changes that belong together.
      if (count != 0 && count != 2) ++badReads;
      // Both cookies of a round carry the same number, such as x=7 and y=7, so different values
      // would be a mix of two rounds.
      if (count == 2 && list.GetCookie(0)->Value() != list.GetCookie(1)->Value()) ++badReads;
      store.UnlockCookieList(caRead);
      std::this_thread::yield();
    }
  });
  // The writer sets done after its last Clear, which ends the reader's loop. With both threads
  // joined, the checks below see final values.
  writer.join();
  reader.join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(store.Count(), 0);
}
