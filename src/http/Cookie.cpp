/*
 * Reads "Cookie" and "Set-Cookie" header text into cookie objects, writes them back as text,
 * decides which cookies fit a URI, and stores them in a lockable collection. A parsed cookie goes
 * through two stages: Add places it in FItems, which owns it, and once it has been parsed and
 * accepted its pointer also enters FCookieList. A cookie that fails on the way is taken out again
 * with Delete. Operations that add or remove cookies hold FRWLock for writing and call one another
 * while holding it, so they depend on the lock being re-entrant. Expiry arithmetic reads the time
 * through CookieNow, which a test can replace.
 */
#include "http/Cookie.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/StringList.h"
#include "http/HTTPDate.h"
#include "http/HeaderValues.h"
#include "http/URI.h"

namespace http {

namespace {

// Null selects core::Now. Atomic, so replacing the clock while other threads compute expiries is
// no data race.
std::atomic<CookieClock> gCookieClock{nullptr};

VxDateTime CookieNow() {
  // Loaded once, so the null test and the call use the same pointer even if the clock is replaced
  // in between.
  const CookieClock clock = gCookieClock.load();
  return clock ? clock() : core::Now();
}

// The latest expiry a cookie can have: 31 December 9999 23:59:59.999.
VxDateTime LatestExpiry() {
  // A date-time counts days with the time of day as a fraction, so date and time are simply added.
  return core::EncodeDate(9999, 12, 31) + core::EncodeTime(23, 59, 59, 999);
}

// The expiry given by a number of seconds (Max-Age, numeric Expires): year 1
// for a negative count, otherwise now plus that many seconds, at most the
// latest expiry.
VxDateTime ExpiryFromSeconds(int64_t seconds) {
  if (seconds < 0) return core::EncodeDate(1, 1, 1);
  // The division is in floating point so that parts of a day survive: 43200 seconds add 0.5. The
  // cap below keeps a huge count within year 9999.
  const VxDateTime expiry = CookieNow() + static_cast<double>(seconds) / core::kSecondsPerDay;
  return std::min(expiry, LatestExpiry());
}

// A trimmed value whose leading double quote is dropped and which then ends
// at the next double quote.
String Unquoted(StringView text) {
  String value = core::Trim(text);
  if (!value.empty() && value[0] == u'"') {
    const size_t close = value.find(u'"', 1);
    // For "abc" in quotes the closing quote is at index 4, so 3 characters are taken from index 1.
    // Text after the closing quote is dropped, and without one the rest of the text is the value.
    value = value.substr(1, close == String::npos ? String::npos : close - 1);
  }
  return value;
}

// Decides who may set, replace or receive HttpOnly cookies: a URI of some other protocol may not.
bool IsHttpProtocol(StringView protocol) {
  return core::SameText(protocol, u"http") || core::SameText(protocol, u"https");
}

// The path of a request URI as cookies see it: directory and document.
String RequestPathOf(const VxURI& uri) {
  return uri.Path() + uri.Document();
}

}  // namespace

void SetCookieClockForTests(CookieClock clock) {
  gCookieClock.store(clock);
}

bool CookieDomainMatch(StringView host, StringView domain) {
  if (host.empty() || domain.empty()) return false;
  if (core::SameText(host, domain)) return true;
  if (host.size() <= domain.size() || !core::EndsText(domain, host)) return false;
  if (host[host.size() - domain.size() - 1] != u'.') return false;
  return LooksLikeHostName(host);
}

// A prefix counts only when it ends at a path boundary: cookie path /docs covers /docs and /docs/a
// but not /docsearch. A cookie path that itself ends in '/' already supplies the boundary, so
// /docs/ covers /docs/a without a further look.
bool CookiePathMatch(StringView requestPath, StringView cookiePath) {
  if (core::SameText(requestPath, cookiePath)) return true;
  if (!core::StartsText(cookiePath, requestPath)) return false;
  if (!cookiePath.empty() && cookiePath.back() == u'/') return true;
  return requestPath.size() > cookiePath.size() && requestPath[cookiePath.size()] == u'/';
}

}  // namespace http

// ---- VxCookie ----

VxCookie::VxCookie() {
  FCreatedAt = http::CookieNow();
}

// AddCookies copies through this method, so a derived class overrides it to have its copies keep
// their class.
std::unique_ptr<VxCookie> VxCookie::CreateSameClass() const {
  return std::make_unique<VxCookie>();
}

// FCollection stays out because it states who owns this very object, which Detach relies on. A
// field added to the class has to be added here too, or copies made by AddCookies lose it.
void VxCookie::Assign(const VxCookie& source) {
  if (&source == this) return;
  FDomain = source.FDomain;
  FExpires = source.FExpires;
  FHttpOnly = source.FHttpOnly;
  FName = source.FName;
  FPath = source.FPath;
  FSecure = source.FSecure;
  FValue = source.FValue;
  FCreatedAt = source.FCreatedAt;
  FHostOnly = source.FHostOnly;
  FPersistent = source.FPersistent;
}

int64_t VxCookie::MaxAge() const {
  if (FExpires == 0) return -1;
  // Truncation goes toward zero: an expiry 0.6 seconds past gives 0, and one 1.5 seconds past
  // gives -1, the same number as no expiry at all.
  const double seconds = std::trunc((FExpires - http::CookieNow()) * core::kSecondsPerDay);
  // Clamped so that an absurd expiry cannot overflow the conversion.
  constexpr double kLimit = 9.2e18;  // seconds, just inside the 64-bit range
  return static_cast<int64_t>(std::clamp(seconds, -kLimit, kLimit));
}

bool VxCookie::IsExpired() const {
  // The comparison is strict, so a cookie is still good at the exact moment of its expiry.
  return FExpires != 0 && http::CookieNow() > FExpires;
}

String VxCookie::ClientCookie() const {
  return FName + u"=" + FValue;
}

String VxCookie::ServerCookie() const {
  String text = FName + u"=" + FValue;
  if (!FPath.empty()) text += u"; Path=" + FPath;
  if (!FDomain.empty()) text += u"; Domain=" + FDomain;
  if (FSecure) text += u"; Secure";
  if (FHttpOnly) text += u"; HttpOnly";
  // Once the expiry is a full second past, the count is negative and Max-Age is left out; the
  // Expires date alone then tells the client to drop the cookie.
  const int64_t maxAge = MaxAge();
  if (maxAge >= 0) text += u"; Max-Age=" + core::IntToStr(maxAge);
  if (FExpires != 0) text += u"; Expires=" + LocalDateTimeToCookieText(FExpires, true);
  return text;
}

// Consumes w from the front, one property per round, and then keeps just the first one. When it
// returns false the fields are unchanged.
bool VxCookie::ParseClientCookie(const String& cookieText) {
  struct Property {
    String name;
    String value;
  };
  std::vector<Property> properties;
  String w = core::Trim(cookieText);
  while (!w.empty()) {
    const size_t at = w.find_first_of(u"=;");
    if (at == String::npos) {
      // A property without '=' has an empty name and an empty value.
      properties.push_back({});
      break;
    }
    // A ';' found before any '=' ends a property without a value: "a; b=1" gives a with an empty
    // value, then b.
    const bool hasValue = w[at] == u'=';
    const String name = core::TrimRight(StringView(w).substr(0, at));
    w = core::TrimLeft(StringView(w).substr(at + 1));
    String value;
    if (hasValue && !w.empty()) {
      if (w[0] == u'"') {
        w.erase(0, 1);
        // In id="a;b"; x=1 the quoted value is a;b, because the ';' is searched for only after the
        // closing quote; text between the two is dropped. Without a closing quote the rest becomes
        // the value and w is emptied. The npos test matters since npos + 1 wraps to 0 and would
        // restart the search at the beginning.
        const size_t close = w.find(u'"');
        value = w.substr(0, close);
        const size_t semi = close == String::npos ? String::npos : w.find(u';', close + 1);
        w.erase(0, semi == String::npos ? w.size() : semi + 1);
      } else {
        const size_t semi = w.find(u';');
        value = core::Trim(StringView(w).substr(0, semi));
        w.erase(0, semi == String::npos ? w.size() : semi + 1);
      }
      w = core::TrimLeft(w);
    }
    // A piece such as "=x" has no name and is passed over.
    if (!name.empty()) properties.push_back({name, value});
  }
  if (properties.empty()) return false;
  FName = properties.front().name;
  FValue = properties.front().value;
  return true;
}

// Attributes are gathered in locals first, so their order in the text does not matter; a repeated
// one takes its last usable value and unknown ones are ignored. A refusal for the domain or for
// HttpOnly comes after some fields are set, so on false the cookie is to be discarded, as
// AddServerCookie does.
bool VxCookie::ParseServerCookie(const String& cookieText, const VxURI& uri) {
  const size_t semi = cookieText.find(u';');
  const StringView nameValue = StringView(cookieText).substr(0, semi);
  const size_t eq = nameValue.find(u'=');
  if (eq == StringView::npos) return false;
  const String name = core::Trim(nameValue.substr(0, eq));
  if (name.empty()) return false;
  const String value = http::Unquoted(nameValue.substr(eq + 1));

  bool hasMaxAge = false, hasExpires = false, hasDomain = false, hasPath = false;
  bool secure = false, httpOnly = false;
  VxDateTime maxAgeExpiry = 0, expiresExpiry = 0;
  String domain, path;

  size_t pos = semi == String::npos ? cookieText.size() : semi + 1;
  while (pos < cookieText.size()) {
    const size_t next = cookieText.find(u';', pos);
    const StringView attribute =
        StringView(cookieText).substr(pos, next == String::npos ? String::npos : next - pos);
    pos = next == String::npos ? cookieText.size() : next + 1;

    const size_t attrEq = attribute.find(u'=');
    const String attrName = core::Trim(attribute.substr(0, attrEq));
    const String attrValue =
        attrEq == StringView::npos ? String() : http::Unquoted(attribute.substr(attrEq + 1));

    if (core::SameText(attrName, u"Expires")) {
      // A plain number is read as seconds from now, anything else as a date. A date of 0 means it
      // could not be used, and the attribute then counts as absent.
      if (const auto seconds = core::TryStrToInt64(attrValue)) {
        expiresExpiry = http::ExpiryFromSeconds(*seconds);
        hasExpires = true;
      } else if (const VxDateTime date = CookieDateToLocalDateTime(attrValue); date != 0) {
        expiresExpiry = date;
        hasExpires = true;
      }
    } else if (core::SameText(attrName, u"Max-Age")) {
      if (const auto seconds = core::TryStrToInt64(attrValue)) {
        maxAgeExpiry = http::ExpiryFromSeconds(*seconds);
        hasMaxAge = true;
      }
    } else if (core::SameText(attrName, u"Domain")) {
      if (!attrValue.empty()) {
        String d = attrValue;
        // ".Example.com:8080" becomes "example.com". A lone "." becomes empty, which
        // CookieDomainMatch rejects, so the whole cookie is refused.
        if (d[0] == u'.') d.erase(0, 1);
        const size_t colon = d.find(u':');
        if (colon != String::npos) d.erase(colon);
        domain = core::LowerCase(d);
        hasDomain = true;
      }
    } else if (core::SameText(attrName, u"Path")) {
      // A path that is empty or does not start with '/' is replaced by the default path of the
      // URI, the same one used when the attribute is absent.
      path = attrValue.empty() || attrValue[0] != u'/' ? VxURI::DefaultPathOf(uri) : attrValue;
      hasPath = true;
    } else if (core::SameText(attrName, u"Secure")) {
      secure = true;
    } else if (core::SameText(attrName, u"HttpOnly")) {
      httpOnly = true;
    }
  }

  FName = name;
  FValue = value;
  FCreatedAt = http::CookieNow();

  if (hasMaxAge || hasExpires) {
    // Max-Age wins over Expires wherever the two stand in the text.
    FExpires = hasMaxAge ? maxAgeExpiry : expiresExpiry;
    FPersistent = true;
  } else {
    // A session cookie read from a server gets the latest expiry instead of 0, so it does not
    // count as expired; FPersistent is what marks it as a session cookie.
    FExpires = http::LatestExpiry();
    FPersistent = false;
  }

  if (!hasDomain) {
    FHostOnly = true;
    FDomain = uri.Host();
  } else if (http::CookieDomainMatch(uri.Host(), domain)) {
    FHostOnly = false;
    FDomain = domain;
  } else {
    return false;
  }

  FPath = hasPath ? path : VxURI::DefaultPathOf(uri);
  FSecure = secure;
  FHttpOnly = httpOnly;
  return !(FHttpOnly && !http::IsHttpProtocol(uri.Protocol()));
}

// Expiry is not part of this answer; IsExpired tells that separately.
bool VxCookie::IsAllowed(const VxURI& uri, bool secureOnly) const {
  const bool hostMatches = FHostOnly ? core::SameText(uri.Host(), FDomain)
                                     : http::CookieDomainMatch(uri.Host(), FDomain);
  if (!hostMatches) return false;
  if (!http::CookiePathMatch(http::RequestPathOf(uri), FPath)) return false;
  if (FSecure && !secureOnly) return false;
  if (FHttpOnly && !http::IsHttpProtocol(uri.Protocol())) return false;
  return true;
}

// ---- VxCookieList ----

int VxCookieList::IndexOfCookie(const VxCookie* cookie) const {
  const auto it = std::find(FItems.begin(), FItems.end(), cookie);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// ---- VxCookies ----

class VxCookies::Locked {
 public:
  // The mode is kept so that the destructor ends the same kind of lock, on early returns and
  // exceptions as well. FRWLock is mutable, which lets a const collection be locked too, as
  // AddCookies does with its source.
  Locked(const VxCookies& cookies, VxCookieAccess access)
      : FLock(cookies.FRWLock), FAccess(access) {
    if (FAccess == caRead)
      FLock.BeginRead();
    else
      FLock.BeginWrite();
  }
  ~Locked() {
    if (FAccess == caRead)
      FLock.EndRead();
    else
      FLock.EndWrite();
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  http::ReentrantRWLock& FLock;
  VxCookieAccess FAccess;
};

VxCookies::VxCookies(void* owner) : FOwner(owner) {}

VxCookies::~VxCookies() {
  Clear();
}

VxCookie* VxCookies::Add() {
  auto cookie = std::make_unique<VxCookie>();
  cookie->FCollection = this;
  Locked lock(*this, caReadWrite);
  FItems.push_back(std::move(cookie));
  // The pointer stays valid while FItems grows, since the vector moves its owning pointers and not
  // the cookies.
  return FItems.back().get();
}

int VxCookies::Count() const {
  return static_cast<int>(FItems.size());
}

VxCookie* VxCookies::GetCookie(int index) const {
  // A negative index turns into a huge unsigned one, so at() throws std::out_of_range for it as it
  // does for one past the end.
  return FItems.at(static_cast<size_t>(index)).get();
}

void VxCookies::SetCookie(int index, const VxCookie& cookie) {
  GetCookie(index)->Assign(cookie);
}

// A negative start counts as 0. Passing the last result plus one finds the next cookie of the same
// name.
int VxCookies::GetCookieIndex(StringView name, int firstIndex) const {
  for (int i = std::max(firstIndex, 0); i < Count(); ++i)
    if (core::SameText(FItems[static_cast<size_t>(i)]->CookieName(), name)) return i;
  return -1;
}

int VxCookies::GetCookieIndex(StringView name, StringView domain, int firstIndex) const {
  for (int i = std::max(firstIndex, 0); i < Count(); ++i) {
    const VxCookie& cookie = *FItems[static_cast<size_t>(i)];
    if (core::SameText(cookie.CookieName(), name) && core::SameText(cookie.Domain(), domain))
      return i;
  }
  return -1;
}

VxCookie* VxCookies::GetCookieByNameAndDomain(StringView name, StringView domain) const {
  const int index = GetCookieIndex(name, domain, 0);
  return index < 0 ? nullptr : GetCookie(index);
}

std::unique_ptr<VxCookie> VxCookies::Detach(VxCookie* cookie) {
  // Reads the cookie itself, so the pointer must be null or refer to a live cookie.
  if (!cookie || cookie->FCollection != this) return nullptr;
  Locked lock(*this, caReadWrite);
  const int listed = FCookieList.IndexOfCookie(cookie);
  // The list entry goes first, so the accepted list holds no pointer to a cookie that has left the
  // collection.
  if (listed >= 0) FCookieList.Delete(listed);
  const auto it = std::find_if(FItems.begin(), FItems.end(),
                               [cookie](const auto& item) { return item.get() == cookie; });
  if (it == FItems.end()) return nullptr;
  // Ownership moves out before the erase, which would otherwise free the cookie.
  std::unique_ptr<VxCookie> detached = std::move(*it);
  FItems.erase(it);
  detached->FCollection = nullptr;
  return detached;
}

// Parsing runs without the lock; until it succeeds the new item can be reached by index but is not
// in the accepted list.
VxCookie* VxCookies::AddClientCookie(const String& cookie) {
  VxCookie* item = Add();
  if (item->ParseClientCookie(cookie)) {
    Locked lock(*this, caReadWrite);
    FCookieList.Add(item);
    return item;
  }
  Delete(item);
  return nullptr;
}

void VxCookies::AddClientCookies(const String& cookie) {
  const String text = core::Trim(cookie);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t semi = text.find(u';', pos);
    const size_t end = semi == String::npos ? text.size() : semi;
    // In "a=1;;b=2" the pieces start at 0, 4 and 5; the one at 4 is empty and skipped. A piece
    // that gives no cookie does not stop those after it.
    if (end > pos) AddClientCookie(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

void VxCookies::AddClientCookies(const VxStringList& cookies) {
  for (int i = 0; i < cookies.Count(); ++i) AddClientCookies(cookies[i]);
}

VxCookie* VxCookies::AddServerCookie(const String& cookie, const VxURI& uri) {
  VxCookie* item = Add();
  if (item->ParseServerCookie(cookie, uri) && AddCookie(item, &uri, true)) return item;
  Delete(item);
  return nullptr;
}

bool VxCookies::AddCookie(VxCookie* cookie, const VxURI* uri, bool replaceOld) {
  if (!cookie) return false;
  // Search, removal and insertion share one lock, so no other thread can slip in the same cookie
  // between them.
  Locked lock(*this, caReadWrite);
  if (replaceOld) {
    for (int i = 0; i < FCookieList.Count(); ++i) {
      VxCookie* old = FCookieList.GetCookie(i);
      if (old == cookie) continue;  // already accepted: nothing to replace
      if (!core::SameText(old->CookieName(), cookie->CookieName()) ||
          !core::SameText(old->Domain(), cookie->Domain()) ||
          !core::SameText(old->Path(), cookie->Path()))
        continue;
      if (uri && !http::IsHttpProtocol(uri->Protocol()) && old->HttpOnly()) return false;
      // The replacement inherits the creation time, which has to be read before Delete frees the
      // old cookie.
      cookie->SetCreatedAt(old->CreatedAt());
      Delete(old);
      // Delete has shifted the list, so the loop stops here; just the first match is replaced.
      break;
    }
  }
  // Because this follows the removal, a Set-Cookie with a past expiry deletes the stored cookie of
  // the same name, domain and path and stores nothing in its place.
  if (cookie->IsExpired()) return false;
  // Accepting a cookie a second time leaves its single entry as it is.
  if (FCookieList.IndexOfCookie(cookie) < 0) FCookieList.Add(cookie);
  return true;
}

void VxCookies::AddCookies(const VxCookies* source) {
  if (!source || source == this) return;
  Locked readSource(*source, caRead);
  Locked writeOwn(*this, caReadWrite);
  for (int i = 0; i < source->FCookieList.Count(); ++i) {
    const VxCookie* original = source->FCookieList.GetCookie(i);
    // The copy is independent of the source, and items the source owns but has not accepted are
    // left behind.
    std::unique_ptr<VxCookie> copy = original->CreateSameClass();
    copy->FCollection = this;
    copy->Assign(*original);  // a failure here frees the copy and passes on
    FItems.push_back(std::move(copy));
    FCookieList.Add(FItems.back().get());
  }
}

void VxCookies::Assign(const VxCookies* source) {
  if (source == this) return;
  // Held around both steps, so other threads using the lock do not see the emptied collection in
  // between. A null source leaves it empty.
  Locked lock(*this, caReadWrite);
  Clear();
  AddCookies(source);
}

void VxCookies::Clear() {
  Locked lock(*this, caReadWrite);
  // The list holds plain pointers into FItems, so it is emptied before the cookies are freed.
  // Pointers handed out earlier by Add or GetCookie are invalid afterwards.
  FCookieList.Clear();
  for (auto& item : FItems) item->FCollection = nullptr;
  FItems.clear();
}

VxCookieList& VxCookies::LockCookieList(VxCookieAccess accessType) {
  if (accessType == caRead)
    FRWLock.BeginRead();
  else
    FRWLock.BeginWrite();
  // This is the live list, not a copy, so the reference is protected only until the matching
  // unlock.
  return FCookieList;
}

void VxCookies::UnlockCookieList(VxCookieAccess accessType) {
  if (accessType == caRead)
    FRWLock.EndRead();
  else
    FRWLock.EndWrite();
}
