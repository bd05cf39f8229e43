// Cookies: one cookie with its attributes (TIdCookie), a non-owning list of
// cookies (TIdCookieList) and the collection that owns the cookies of one
// request, one response or a client's store (TIdCookies).
//
// The request side parses "Cookie" header values (AddClientCookies); the
// response side writes each cookie as a "Set-Cookie" value (ServerCookie).
// The Set-Cookie reading, matching and storing operations serve a client's
// cookie store. No operation raises for malformed cookie text.
#pragma once

#include <memory>
#include <vector>

#include "core/DateTime.h"
#include "core/Text.h"
#include "http/IdReadWriteLock.h"

class TIdCookies;
class TIdURI;
class TStringList;

class TIdCookie {
 public:
  // CreatedAt and LastAccessed are now; every other field is empty, false or
  // 0. Cookies of a collection are made by TIdCookies::Add, which sets the
  // owning collection.
  TIdCookie();
  virtual ~TIdCookie() = default;
  TIdCookie(const TIdCookie&) = delete;
  TIdCookie& operator=(const TIdCookie&) = delete;

  // A new empty cookie of the same class (used to copy between collections).
  virtual std::unique_ptr<TIdCookie> CreateSameClass() const;
  // Copies all eleven fields of `source`; the owning collection stays.
  virtual void Assign(const TIdCookie& source);

  // The collection owning this cookie; null when detached.
  TIdCookies* Collection() const { return FCollection; }

  const String& CookieName() const { return FName; }
  void SetCookieName(const String& value) { FName = value; }
  const String& Value() const { return FValue; }
  void SetValue(const String& value) { FValue = value; }
  const String& Domain() const { return FDomain; }
  void SetDomain(const String& value) { FDomain = value; }
  const String& Path() const { return FPath; }
  void SetPath(const String& value) { FPath = value; }
  // Local date-time; 0 for a session cookie.
  TDateTime Expires() const { return FExpires; }
  void SetExpires(TDateTime value) { FExpires = value; }
  bool HttpOnly() const { return FHttpOnly; }
  void SetHttpOnly(bool value) { FHttpOnly = value; }
  bool Secure() const { return FSecure; }
  void SetSecure(bool value) { FSecure = value; }
  TDateTime CreatedAt() const { return FCreatedAt; }
  void SetCreatedAt(TDateTime value) { FCreatedAt = value; }
  bool HostOnly() const { return FHostOnly; }
  void SetHostOnly(bool value) { FHostOnly = value; }
  TDateTime LastAccessed() const { return FLastAccessed; }
  void SetLastAccessed(TDateTime value) { FLastAccessed = value; }
  bool Persistent() const { return FPersistent; }
  void SetPersistent(bool value) { FPersistent = value; }

  // "name=value" followed by "; Path=", "; Domain=", "; Secure",
  // "; HttpOnly", "; Max-Age=" and "; Expires=" where they apply.
  virtual String ServerCookie() const;
  String CookieText() const { return ServerCookie(); }
  // "name=value".
  virtual String ClientCookie() const;
  // Whole seconds from now to the expiry (negative when past); -1 without
  // an expiry.
  int64_t MaxAge() const;
  // An expiry that lies in the past.
  bool IsExpired() const;

  // Whether this cookie may be sent to `uri` (host, path, Secure and
  // HttpOnly rules). `secureOnly`: the connection is secure.
  virtual bool IsAllowed(const TIdURI& uri, bool secureOnly) const;
  // Reads one piece of a "Cookie" header value; false when it yields no
  // name=value property.
  virtual bool ParseClientCookie(const String& cookieText);
  // Reads one "Set-Cookie" value received from `uri`; false when refused.
  virtual bool ParseServerCookie(const String& cookieText, const TIdURI& uri);

 private:
  friend class TIdCookies;

  TIdCookies* FCollection = nullptr;  // owner, not owned

  String FDomain;
  TDateTime FExpires = 0;
  bool FHttpOnly = false;
  String FName;
  String FPath;
  bool FSecure = false;
  String FValue;
  TDateTime FCreatedAt = 0;
  bool FHostOnly = false;
  TDateTime FLastAccessed = 0;
  bool FPersistent = false;
};

// A plain list of cookie references; it owns none of them.
class TIdCookieList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TIdCookie* GetCookie(int index) const { return FItems.at(static_cast<size_t>(index)); }
  void SetCookie(int index, TIdCookie* cookie) { FItems.at(static_cast<size_t>(index)) = cookie; }
  // Position of that cookie object; -1 when absent.
  int IndexOfCookie(const TIdCookie* cookie) const;
  void Add(TIdCookie* cookie) { FItems.push_back(cookie); }
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  void Clear() { FItems.clear(); }

 private:
  std::vector<TIdCookie*> FItems;
};

// How the accepted-cookie list is locked.
enum TIdCookieAccess { caRead, caReadWrite };

// Owns its cookies. The accepted ones (AddClientCookie, AddCookie,
// AddCookies) are also referenced by the cookie list, which a re-entrant
// readers-writer lock guards; index-based access goes over every owned
// cookie.
//
// Contract: a request's or a response's collection is used by its
// connection thread only. A client's store may be shared between threads:
// the accepting operations, Clear, Assign and the list lock are safe to call
// from several threads; index-based reads need LockCookieList around them.
class TIdCookies {
 public:
  // `owner`: the record this collection belongs to (not owned; may be null).
  explicit TIdCookies(void* owner = nullptr);
  virtual ~TIdCookies();
  TIdCookies(const TIdCookies&) = delete;
  TIdCookies& operator=(const TIdCookies&) = delete;

  void* Owner() const { return FOwner; }

  // A new cookie owned by the collection, not in the accepted list.
  TIdCookie* Add();
  int Count() const;
  TIdCookie* GetCookie(int index) const;
  // Assigns the fields of `cookie` to the item at `index`.
  void SetCookie(int index, const TIdCookie& cookie);
  // The cookie named `name` in `domain`, null when none.
  TIdCookie* Cookie(StringView name, StringView domain) const {
    return GetCookieByNameAndDomain(name, domain);
  }

  // First item at or after `firstIndex` with that name (and domain), case
  // ignored; -1 when none.
  int GetCookieIndex(StringView name, int firstIndex = 0) const;
  int GetCookieIndex(StringView name, StringView domain, int firstIndex = 0) const;
  TIdCookie* GetCookieByNameAndDomain(StringView name, StringView domain) const;

  // Parses one piece of a "Cookie" value into a new accepted cookie; null
  // (and nothing kept) when the piece yields none.
  TIdCookie* AddClientCookie(const String& cookie);
  // One "Cookie" header value: cut at every ';', each non-empty piece in order.
  void AddClientCookies(const String& cookie);
  // Several "Cookie" header values, in order.
  void AddClientCookies(const TStringList& cookies);

  // Parses a "Set-Cookie" value received from `uri` and stores it, replacing
  // a cookie of the same name, domain and path; null when refused.
  TIdCookie* AddServerCookie(const String& cookie, const TIdURI& uri);
  void AddServerCookies(const TStringList& cookies, const TIdURI& uri);
  // Accepts `cookie`, an item of this collection. `uri` may be null. False
  // when an HttpOnly cookie would be replaced from a non-HTTP URI or when
  // `cookie` has expired; the caller then still owns the item's fate.
  bool AddCookie(TIdCookie* cookie, const TIdURI* uri, bool replaceOld);
  // Copies the accepted cookies of `source` (nothing for null or itself).
  void AddCookies(const TIdCookies* source);
  // Clear, then AddCookies(source), under the write lock.
  void Assign(const TIdCookies* source);
  // Empties the list, then frees every cookie.
  void Clear();

  // Removes `cookie` from the accepted list and the collection and hands
  // it back; null when it is not an item of this collection.
  std::unique_ptr<TIdCookie> Detach(TIdCookie* cookie);
  // Detaches and frees `cookie`.
  void Delete(TIdCookie* cookie) { Detach(cookie); }

  // Takes the lock for reading or writing and gives the accepted list; the
  // same thread may lock again while it holds the write lock. Each lock is
  // matched by UnlockCookieList with the same mode.
  TIdCookieList& LockCookieList(TIdCookieAccess accessType);
  void UnlockCookieList(TIdCookieAccess accessType);

 private:
  // Holds the list lock for one scope.
  class Locked;

  void* FOwner;
  std::vector<std::unique_ptr<TIdCookie>> FItems;
  TIdCookieList FCookieList;
  mutable http::ReentrantRWLock FRWLock;
};

namespace http {

// Domain matching of a host against a cookie domain (exact, or a host name
// ending in "." + domain).
bool CookieDomainMatch(StringView host, StringView domain);
// Path matching of a request path against a cookie path.
bool CookiePathMatch(StringView requestPath, StringView cookiePath);

// The clock cookies read "now" from (local time); Now by default. Tests set
// another to get fixed expiry arithmetic; null restores the default.
using CookieClock = TDateTime (*)();
void SetCookieClockForTests(CookieClock clock);

}  // namespace http
