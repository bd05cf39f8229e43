// Server-side sessions: the session object (TIdHTTPSession), the session
// store (TIdHTTPCustomSessionList, TIdHTTPDefaultSessionList), the thread
// that ends idle sessions (TIdHTTPSessionCleanerThread) and the session steps
// of the HTTP server (http::LookUpSession, http::CreateSession,
// http::EndSession).
//
// Sessions are shared (std::shared_ptr): the list holds one reference while
// the session lives, and a request that found the session holds another, so
// a session another thread ends stays readable for that request. Every
// session ends exactly once, with one OnSessionEnd call while it is owned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/DateTime.h"
#include "core/StringList.h"
#include "core/Text.h"
#include "net/IdThread.h"

class TIdContext;
class TIdHTTPCustomSessionList;
class TIdHTTPRequestInfo;
class TIdHTTPResponseInfo;

namespace http {

// The characters of a session identifier (no digit 0) and its length.
inline constexpr StringView kSessionIDChars =
    u"qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM123456789";
inline constexpr int kSessionIDLength = 15;  // characters

// A new random session identifier, each character drawn independently and
// uniformly from kSessionIDChars with the system's random source. Any thread.
String NewSessionID();

// Keeps a session list reachable from its sessions while it may be going
// away on another thread (defined with the list).
class SessionListLink;

}  // namespace http

class TIdHTTPSession {
 public:
  // A session of `owner` (may be null) with no identifier, no remote host
  // and LastTimeStamp 0; calls the owner's OnSessionStart with it.
  explicit TIdHTTPSession(TIdHTTPCustomSessionList* owner);
  // CreateInitialized: identifier, remote host and LastTimeStamp (now) are
  // set first, then as the other constructor.
  TIdHTTPSession(TIdHTTPCustomSessionList* owner, const String& sessionID, const String& remoteIP);
  // Ends the session (see Destroy) unless it has ended already.
  virtual ~TIdHTTPSession();
  TIdHTTPSession(const TIdHTTPSession&) = delete;
  TIdHTTPSession& operator=(const TIdHTTPSession&) = delete;

  // True without an owner, or when the whole milliseconds since
  // LastTimeStamp exceed the owner's SessionTimeout.
  virtual bool IsTimedOut() const;
  // Calls the owner's OnSessionEnd with the session, when there is an owner.
  virtual void SignalEnd();
  // What destroying a session does: unless it has ended already, signals its
  // end while still owned, then leaves its owner's list and has no owner.
  // The object itself stays valid for those who still hold it. Any thread.
  void Destroy();
  // True once the session has ended (by any of the ways a session ends).
  bool Ended() const { return FEnded.load(); }

  // The session's lock, for handlers that share Content across requests;
  // the engine never takes it.
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }

  // The application's data. Guard it with Lock when requests share it.
  TStringList& Content() { return *FContent; }
  // Copies the lines into the session's own list.
  void SetContent(const TStringList& value) { *FContent = value; }
  TDateTime LastTimeStamp() const { return FLastTimeStamp.load(); }
  void SetLastTimeStamp(TDateTime value) { FLastTimeStamp.store(value); }
  const String& RemoteHost() const { return FRemoteHost; }
  const String& SessionID() const { return FSessionID; }
  // The list holding the session; null once it ended or was taken out.
  TIdHTTPCustomSessionList* Owner() const { return FOwner.load(); }

 private:
  friend class TIdHTTPDefaultSessionList;

  // Marks the session ended; true for the one caller that did.
  bool BeginEnd() { return !FEnded.exchange(true); }
  void NotifyStart();

  std::recursive_mutex FLock;
  const std::unique_ptr<TStringList> FContent;
  std::atomic<TDateTime> FLastTimeStamp{0};
  std::atomic<TIdHTTPCustomSessionList*> FOwner;
  // The owner's link, fixed at construction; null without an owner.
  const std::shared_ptr<http::SessionListLink> FOwnerLink;
  const String FSessionID;
  const String FRemoteHost;
  std::atomic<bool> FEnded{false};
};

// The session store. Every operation may be called from any thread.
class TIdHTTPCustomSessionList {
 public:
  using TIdHTTPSessionEvent = std::function<void(TIdHTTPSession& sender)>;

  TIdHTTPCustomSessionList();
  // Derived lists call CloseLink first in their destructor.
  virtual ~TIdHTTPCustomSessionList();
  TIdHTTPCustomSessionList(const TIdHTTPCustomSessionList&) = delete;
  TIdHTTPCustomSessionList& operator=(const TIdHTTPCustomSessionList&) = delete;

  // Takes the session out of the list when present; the session itself
  // does not end.
  virtual void DetachSession(TIdHTTPSession* session) = 0;
  // Ends every session and empties the list.
  virtual void Clear() = 0;
  // Ends every session (purgeAll) or every timed-out one.
  virtual void PurgeStaleSessions(bool purgeAll = false) = 0;
  // A new session with an identifier no session of that address has.
  virtual std::shared_ptr<TIdHTTPSession> CreateUniqueSession(const String& remoteIP) = 0;
  virtual std::shared_ptr<TIdHTTPSession> CreateSession(const String& remoteIP,
                                                        const String& sessionID) = 0;
  // The first session with that identifier (case ignored) and, when
  // remoteIP is not empty, that remote host; refreshes its time stamp.
  virtual std::shared_ptr<TIdHTTPSession> GetSession(const String& sessionID,
                                                     const String& remoteIP) = 0;
  // Appends a session unless it is in the list already.
  virtual void Add(std::shared_ptr<TIdHTTPSession> session) = 0;

  // Idle time after which a session is stale, in milliseconds.
  int SessionTimeout() const { return FSessionTimeout.load(); }
  void SetSessionTimeout(int value) { FSessionTimeout.store(value); }

  // Set before the list is used, only read afterwards. OnSessionStart runs
  // on the creating thread without the list's lock, before the session is in
  // the list; OnSessionEnd runs with the list's lock held when a purge or
  // Clear ends the session, without it otherwise.
  TIdHTTPSessionEvent OnSessionEnd;
  TIdHTTPSessionEvent OnSessionStart;

  const std::shared_ptr<http::SessionListLink>& Link() const { return FLink; }

 protected:
  // From now on sessions no longer reach this list on their own; waits for
  // those that are reaching it. Call before tearing the list down.
  void CloseLink();

 private:
  std::atomic<int> FSessionTimeout{0};
  const std::shared_ptr<http::SessionListLink> FLink;
};

class TIdHTTPDefaultSessionList : public TIdHTTPCustomSessionList {
 public:
  // Room reserved in the list at construction and after each Clear.
  static constexpr size_t kInitialCapacity = 128;  // sessions

  TIdHTTPDefaultSessionList();
  // Clear, then the list itself.
  ~TIdHTTPDefaultSessionList() override;

  void DetachSession(TIdHTTPSession* session) override;
  void Clear() override;
  void PurgeStaleSessions(bool purgeAll = false) override;
  std::shared_ptr<TIdHTTPSession> CreateUniqueSession(const String& remoteIP) override;
  std::shared_ptr<TIdHTTPSession> CreateSession(const String& remoteIP,
                                                const String& sessionID) override;
  std::shared_ptr<TIdHTTPSession> GetSession(const String& sessionID,
                                             const String& remoteIP) override;
  void Add(std::shared_ptr<TIdHTTPSession> session) override;

  // The number of sessions in the list.
  int Count() const;

 private:
  // Ends the session at `index` and removes it. Under FSessionListLock.
  void EndAndRemoveAt(size_t index);

  // Re-entrant: an OnSessionEnd handler may call back into the list.
  mutable std::recursive_mutex FSessionListLock;
  std::vector<std::shared_ptr<TIdHTTPSession>> FSessionList;  // guarded by FSessionListLock
};

// Ends idle sessions of a list: one pass a second, and every remaining
// session when it stops. Created running at the lowest priority; its owner
// terminates it, waits for it and frees it.
class TIdHTTPSessionCleanerThread : public TIdThread {
 public:
  // Pause between two passes, in milliseconds.
  static constexpr int kPassInterval = 1000;

  // `sessionList` is not owned and must outlive the thread.
  explicit TIdHTTPSessionCleanerThread(TIdHTTPCustomSessionList* sessionList);
  // Terminates the thread and waits for its last purge.
  ~TIdHTTPSessionCleanerThread() override;

  // Also wakes a pass that is waiting, so stopping takes no second.
  void Terminate() override;

 protected:
  // Waits kPassInterval (less when terminated), then purges the stale
  // sessions, or all of them once terminated.
  void Run() override;
  // Purges every session.
  void AfterRun() override;

 private:
  TIdHTTPCustomSessionList* FSessionList;
  std::mutex FWakeLock;
  std::condition_variable FWake;
};

namespace http {

// What the session steps need of the HTTP server; the server component
// implements it. Called on connection threads, several at once.
class ISessionServer {
 public:
  virtual ~ISessionServer() = default;
  virtual bool SessionState() const = 0;
  virtual bool AutoStartSession() const = 0;
  // The session store; null when there is none.
  virtual TIdHTTPCustomSessionList* SessionList() const = 0;
  // OnCreateSession: the application may supply a session (preset null).
  virtual void FireCreateSession(TIdContext* context, std::shared_ptr<TIdHTTPSession>& session) = 0;
  // OnInvalidSession: a session cookie named no session.
  virtual void FireInvalidSession(TIdContext* context, TIdHTTPRequestInfo& request,
                                  TIdHTTPResponseInfo& response, bool& continueProcessing,
                                  const String& invalidSessionID) = 0;
};

// The request loop's session step: finds the session of the request's
// session cookies (from the same address), tells the server about cookies
// that name none, creates one when AutoStartSession asks for it, and sets
// both records' Session. `continueProcessing` comes back false when the
// request must not be dispatched.
std::shared_ptr<TIdHTTPSession> LookUpSession(ISessionServer& server, TIdContext* context,
                                              TIdHTTPRequestInfo& request,
                                              TIdHTTPResponseInfo& response,
                                              bool& continueProcessing);
// Creates a session for the request (null when sessions are off or there is
// no list), adds the session cookie to the response and sets both records'
// Session.
std::shared_ptr<TIdHTTPSession> CreateSession(ISessionServer& server, TIdContext* context,
                                              TIdHTTPResponseInfo& response,
                                              TIdHTTPRequestInfo& request);
// Ends the session of that identifier and address; false when there is no
// list or no such session.
bool EndSession(TIdHTTPCustomSessionList* sessionList, const String& sessionName,
                const String& remoteIP);

}  // namespace http
