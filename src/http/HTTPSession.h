// Server-side sessions: the session object (VxHTTPSession), the session
// store (VxHTTPCustomSessionList, VxHTTPDefaultSessionList), the thread
// that ends idle sessions (VxHTTPSessionCleanerThread) and the session steps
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
#include "net/Thread.h"

class VxContext;
class VxHTTPCustomSessionList;
class VxHTTPRequestInfo;
class VxHTTPResponseInfo;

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

class VxHTTPSession {
 public:
  // A session of `owner` (may be null) with no identifier, no remote host
  // and LastTimeStamp 0; calls the owner's OnSessionStart with it.
  explicit VxHTTPSession(VxHTTPCustomSessionList* owner);
  // CreateInitialized: identifier, remote host and LastTimeStamp (now) are
  // set first, then as the other constructor.
  VxHTTPSession(VxHTTPCustomSessionList* owner, const String& sessionID, const String& remoteIP);
  // Ends the session (see Destroy) unless it has ended already.
  virtual ~VxHTTPSession();
  VxHTTPSession(const VxHTTPSession&) = delete;
  VxHTTPSession& operator=(const VxHTTPSession&) = delete;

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
  VxStringList& Content() { return *FContent; }
  // Copies the lines into the session's own list.
  void SetContent(const VxStringList& value) { *FContent = value; }
  VxDateTime LastTimeStamp() const { return FLastTimeStamp.load(); }
  void SetLastTimeStamp(VxDateTime value) { FLastTimeStamp.store(value); }
  const String& RemoteHost() const { return FRemoteHost; }
  const String& SessionID() const { return FSessionID; }
  // The list holding the session; null once it ended or was taken out.
  VxHTTPCustomSessionList* Owner() const { return FOwner.load(); }

 private:
  friend class VxHTTPDefaultSessionList;

  // Marks the session ended; true for the one caller that did.
  bool BeginEnd() { return !FEnded.exchange(true); }
  void NotifyStart();

  std::recursive_mutex FLock;
  const std::unique_ptr<VxStringList> FContent;
  std::atomic<VxDateTime> FLastTimeStamp{0};
  std::atomic<VxHTTPCustomSessionList*> FOwner;
  // The owner's link, fixed at construction; null without an owner.
  const std::shared_ptr<http::SessionListLink> FOwnerLink;
  const String FSessionID;
  const String FRemoteHost;
  std::atomic<bool> FEnded{false};
};

// The session store. Every operation may be called from any thread.
class VxHTTPCustomSessionList {
 public:
  using VxHTTPSessionEvent = std::function<void(VxHTTPSession& sender)>;

  VxHTTPCustomSessionList();
  // Derived lists call CloseLink first in their destructor.
  virtual ~VxHTTPCustomSessionList();
  VxHTTPCustomSessionList(const VxHTTPCustomSessionList&) = delete;
  VxHTTPCustomSessionList& operator=(const VxHTTPCustomSessionList&) = delete;

  // Takes the session out of the list when present; the session itself
  // does not end.
  virtual void DetachSession(VxHTTPSession* session) = 0;
  // Ends every session and empties the list.
  virtual void Clear() = 0;
  // Ends every session (purgeAll) or every timed-out one.
  virtual void PurgeStaleSessions(bool purgeAll = false) = 0;
  // A new session with an identifier no session of that address has.
  virtual std::shared_ptr<VxHTTPSession> CreateUniqueSession(const String& remoteIP) = 0;
  virtual std::shared_ptr<VxHTTPSession> CreateSession(const String& remoteIP,
                                                       const String& sessionID) = 0;
  // The first session with that identifier (case ignored) and, when
  // remoteIP is not empty, that remote host; refreshes its time stamp.
  virtual std::shared_ptr<VxHTTPSession> GetSession(const String& sessionID,
                                                    const String& remoteIP) = 0;
  // Appends a session unless it is in the list already.
  virtual void Add(std::shared_ptr<VxHTTPSession> session) = 0;

  // Idle time after which a session is stale, in milliseconds.
  int SessionTimeout() const { return FSessionTimeout.load(); }
  void SetSessionTimeout(int value) { FSessionTimeout.store(value); }

  // Set before the list is used, only read afterwards. OnSessionStart runs
  // on the creating thread without the list's lock, before the session is in
  // the list; OnSessionEnd runs with the list's lock held when a purge or
  // Clear ends the session, without it otherwise.
  VxHTTPSessionEvent OnSessionEnd;
  VxHTTPSessionEvent OnSessionStart;

  const std::shared_ptr<http::SessionListLink>& Link() const { return FLink; }

 protected:
  // From now on sessions no longer reach this list on their own; waits for
  // those that are reaching it. Call before tearing the list down.
  void CloseLink();

 private:
  std::atomic<int> FSessionTimeout{0};
  const std::shared_ptr<http::SessionListLink> FLink;
};

class VxHTTPDefaultSessionList : public VxHTTPCustomSessionList {
 public:
  // Room reserved in the list at construction and after each Clear.
  static constexpr size_t kInitialCapacity = 128;  // sessions

  VxHTTPDefaultSessionList();
  // Clear, then the list itself.
  ~VxHTTPDefaultSessionList() override;

  void DetachSession(VxHTTPSession* session) override;
  void Clear() override;
  void PurgeStaleSessions(bool purgeAll = false) override;
  std::shared_ptr<VxHTTPSession> CreateUniqueSession(const String& remoteIP) override;
  std::shared_ptr<VxHTTPSession> CreateSession(const String& remoteIP,
                                               const String& sessionID) override;
  std::shared_ptr<VxHTTPSession> GetSession(const String& sessionID,
                                            const String& remoteIP) override;
  void Add(std::shared_ptr<VxHTTPSession> session) override;

  // The number of sessions in the list.
  int Count() const;

 private:
  // Ends the session at `index` and removes it. Under FSessionListLock.
  void EndAndRemoveAt(size_t index);

  // Re-entrant: an OnSessionEnd handler may call back into the list.
  mutable std::recursive_mutex FSessionListLock;
  std::vector<std::shared_ptr<VxHTTPSession>> FSessionList;  // guarded by FSessionListLock
};

// Ends idle sessions of a list: one pass a second, and every remaining
// session when it stops. Created running at the lowest priority; its owner
// terminates it, waits for it and frees it.
class VxHTTPSessionCleanerThread : public VxThread {
 public:
  // Pause between two passes, in milliseconds.
  static constexpr int kPassInterval = 1000;

  // `sessionList` is not owned and must outlive the thread.
  explicit VxHTTPSessionCleanerThread(VxHTTPCustomSessionList* sessionList);
  // Terminates the thread and waits for its last purge.
  ~VxHTTPSessionCleanerThread() override;

  // Also wakes a pass that is waiting, so stopping takes no second.
  void Terminate() override;

 protected:
  // Waits kPassInterval (less when terminated), then purges the stale
  // sessions, or all of them once terminated.
  void Run() override;
  // Purges every session.
  void AfterRun() override;

 private:
  VxHTTPCustomSessionList* FSessionList;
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
  virtual VxHTTPCustomSessionList* SessionList() const = 0;
  // OnCreateSession: the application may supply a session (preset null).
  virtual void FireCreateSession(VxContext* context, std::shared_ptr<VxHTTPSession>& session) = 0;
  // OnInvalidSession: a session cookie named no session.
  virtual void FireInvalidSession(VxContext* context, VxHTTPRequestInfo& request,
                                  VxHTTPResponseInfo& response, bool& continueProcessing,
                                  const String& invalidSessionID) = 0;
};

// The request loop's session step: finds the session of the request's
// session cookies (from the same address), tells the server about cookies
// that name none, creates one when AutoStartSession asks for it, and sets
// both records' Session. `continueProcessing` comes back false when the
// request must not be dispatched.
std::shared_ptr<VxHTTPSession> LookUpSession(ISessionServer& server, VxContext* context,
                                             VxHTTPRequestInfo& request,
                                             VxHTTPResponseInfo& response,
                                             bool& continueProcessing);
// Creates a session for the request (null when sessions are off or there is
// no list), adds the session cookie to the response and sets both records'
// Session.
std::shared_ptr<VxHTTPSession> CreateSession(ISessionServer& server, VxContext* context,
                                             VxHTTPResponseInfo& response,
                                             VxHTTPRequestInfo& request);
// Ends the session of that identifier and address; false when there is no
// list or no such session.
bool EndSession(VxHTTPCustomSessionList* sessionList, const String& sessionName,
                const String& remoteIP);

}  // namespace http
