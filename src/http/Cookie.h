// Cookies: one cookie with its attributes (VxCookie), a non-owning list of
// cookies (VxCookieList) and the collection that owns the cookies of one
// request, one response or a client's store (VxCookies).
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
#include "http/ReentrantRWLock.h"

class VxCookies;
class VxURI;
class VxStringList;

class VxCookie {
 public:
  // CreatedAt is now; every other field is empty, false or 0. Cookies of a collection are made by
  // VxCookies::Add, which sets the owning collection.
  VxCookie();
  virtual ~VxCookie() = default;
  VxCookie(const VxCookie&) = delete;
  VxCookie& operator=(const VxCookie&) = delete;

  // A new empty cookie of the same class (used to copy between collections).
  virtual std::unique_ptr<VxCookie> CreateSameClass() const;
  // Copies all eleven fields of `source`; the owning collection stays.
  virtual void Assign(const VxCookie& source);

  // The collection owning this cookie; null when detached.
  VxCookies* Collection() const { return FCollection; }

  const String& CookieName() const { return FName; }
  void SetCookieName(const String& value) { FName = value; }
  const String& Value() const { return FValue; }
  void SetValue(const String& value) { FValue = value; }
  const String& Domain() const { return FDomain; }
  void SetDomain(const String& value) { FDomain = value; }
  const String& Path() const { return FPath; }
  void SetPath(const String& value) { FPath = value; }
  // Local date-time; 0 for a session cookie.
  VxDateTime Expires() const { return FExpires; }
  void SetExpires(VxDateTime value) { FExpires = value; }
  bool HttpOnly() const { return FHttpOnly; }
  void SetHttpOnly(bool value) { FHttpOnly = value; }
  bool Secure() const { return FSecure; }
  void SetSecure(bool value) { FSecure = value; }
  VxDateTime CreatedAt() const { return FCreatedAt; }
  void SetCreatedAt(VxDateTime value) { FCreatedAt = value; }
  bool HostOnly() const { return FHostOnly; }
  void SetHostOnly(bool value) { FHostOnly = value; }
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
  virtual bool IsAllowed(const VxURI& uri, bool secureOnly) const;
  // Reads one piece of a "Cookie" header value; false when it yields no
  // name=value property.
  virtual bool ParseClientCookie(const String& cookieText);
  // Reads one "Set-Cookie" value received from `uri`; false when refused.
  virtual bool ParseServerCookie(const String& cookieText, const VxURI& uri);

 private:
  friend class VxCookies;

  VxCookies* FCollection = nullptr;  // owner, not owned

  String FDomain;
  VxDateTime FExpires = 0;
  bool FHttpOnly = false;
  String FName;
  String FPath;
  bool FSecure = false;
  String FValue;
  VxDateTime FCreatedAt = 0;
  bool FHostOnly = false;
  bool FPersistent = false;
};

// A plain list of cookie references; it owns none of them.
class VxCookieList {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  VxCookie* GetCookie(int index) const { return FItems.at(static_cast<size_t>(index)); }
  void SetCookie(int index, VxCookie* cookie) { FItems.at(static_cast<size_t>(index)) = cookie; }
  // Position of that cookie object; -1 when absent.
  int IndexOfCookie(const VxCookie* cookie) const;
  void Add(VxCookie* cookie) { FItems.push_back(cookie); }
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  void Clear() { FItems.clear(); }

 private:
  std::vector<VxCookie*> FItems;
};

// How the accepted-cookie list is locked.
enum VxCookieAccess { caRead, caReadWrite };

// Owns its cookies. The accepted ones (AddClientCookie, AddCookie,
// AddCookies) are also referenced by the cookie list, which a re-entrant
// readers-writer lock guards; index-based access goes over every owned
// cookie.
//
// Contract: a request's or a response's collection is used by its
// connection thread only. A client's store may be shared between threads:
// the accepting operations, Clear, Assign and the list lock are safe to call
// from several threads; index-based reads need LockCookieList around them.
class VxCookies {
 public:
  // `owner`: the record this collection belongs to (not owned; may be null).
  explicit VxCookies(void* owner = nullptr);
  virtual ~VxCookies();
  VxCookies(const VxCookies&) = delete;
  VxCookies& operator=(const VxCookies&) = delete;

  void* Owner() const { return FOwner; }

  // A new cookie owned by the collection, not in the accepted list.
  VxCookie* Add();
  int Count() const;
  VxCookie* GetCookie(int index) const;
  // Assigns the fields of `cookie` to the item at `index`.
  void SetCookie(int index, const VxCookie& cookie);
  // The cookie named `name` in `domain`, null when none.
  VxCookie* Cookie(StringView name, StringView domain) const {
    return GetCookieByNameAndDomain(name, domain);
  }

  // First item at or after `firstIndex` with that name (and domain), case
  // ignored; -1 when none.
  int GetCookieIndex(StringView name, int firstIndex = 0) const;
  int GetCookieIndex(StringView name, StringView domain, int firstIndex = 0) const;
  VxCookie* GetCookieByNameAndDomain(StringView name, StringView domain) const;

  // Parses one piece of a "Cookie" value into a new accepted cookie; null
  // (and nothing kept) when the piece yields none.
  VxCookie* AddClientCookie(const String& cookie);
  // One "Cookie" header value: cut at every ';', each non-empty piece in order.
  void AddClientCookies(const String& cookie);
  // Several "Cookie" header values, in order.
  void AddClientCookies(const VxStringList& cookies);

  // Parses a "Set-Cookie" value received from `uri` and stores it, replacing
  // a cookie of the same name, domain and path; null when refused.
  VxCookie* AddServerCookie(const String& cookie, const VxURI& uri);
  // Accepts `cookie`, an item of this collection. `uri` may be null. False
  // when an HttpOnly cookie would be replaced from a non-HTTP URI or when
  // `cookie` has expired; the caller then still owns the item's fate.
  bool AddCookie(VxCookie* cookie, const VxURI* uri, bool replaceOld);
  // Copies the accepted cookies of `source` (nothing for null or itself).
  void AddCookies(const VxCookies* source);
  // Clear, then AddCookies(source), under the write lock.
  void Assign(const VxCookies* source);
  // Empties the list, then frees every cookie.
  void Clear();

  // Removes `cookie` from the accepted list and the collection and hands
  // it back; null when it is not an item of this collection.
  std::unique_ptr<VxCookie> Detach(VxCookie* cookie);
  // Detaches and frees `cookie`.
  void Delete(VxCookie* cookie) { Detach(cookie); }

  // Takes the lock for reading or writing and gives the accepted list; the
  // same thread may lock again while it holds the write lock. Each lock is
  // matched by UnlockCookieList with the same mode.
  VxCookieList& LockCookieList(VxCookieAccess accessType);
  void UnlockCookieList(VxCookieAccess accessType);

 private:
  // Holds the list lock for one scope.
  class Locked;

  void* FOwner;
  std::vector<std::unique_ptr<VxCookie>> FItems;
  VxCookieList FCookieList;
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
using CookieClock = VxDateTime (*)();
void SetCookieClockForTests(CookieClock clock);

}  // namespace http
