/*
 * Issues random session identifiers, keeps the live sessions in a list, ends idle ones and ties
 * sessions to requests through a cookie. A request enters at LookUpSession, which asks the list
 * about the value of a session cookie and can go on to CreateSession. A session ends either
 * through its own Destroy or through the list's EndAndRemoveAt, and the flag swapped in BeginEnd
 * lets just one of them signal the end. Sessions reach their list through a shared
 * SessionListLink, so a list has to close that link before its members go. The cleaner thread
 * purges under the same list lock that requests take.
 */
#include "http/HTTPSession.h"

#include <sys/random.h>

#include <cerrno>

#include "core/Exception.h"
#include "http/Cookie.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"

namespace http {

// Sessions and list share this object, so it outlives the list and can still answer a session that
// ends late. FUsers counts uses rather than flagging one, so nested and parallel uses are
// possible.
class SessionListLink {
 public:
  explicit SessionListLink(VxHTTPCustomSessionList* list) : FList(list) {}

  // The list, counted as in use, or null once it is going away.
  VxHTTPCustomSessionList* Enter() {
    // The null test and the count happen under one lock: Close either sees this use and waits for
    // it, or has already cleared FList and the caller gets null. A non-null result must be paired
    // with one Leave, a null result with none.
    std::lock_guard guard(FMutex);
    if (FList == nullptr) return nullptr;
    ++FUsers;
    return FList;
  }
  void Leave() {
    std::lock_guard guard(FMutex);
    if (--FUsers == 0) FIdle.notify_all();
  }
  // No new use from now on; returns once the running uses are over.
  void Close() {
    // Must not run inside an OnSessionEnd handler called from Destroy: that session's use is still
    // counted, and the wait would be for itself.
    std::unique_lock lock(FMutex);
    FList = nullptr;
    // With no use running the predicate holds at once, so a second Close returns immediately. The
    // wait releases FMutex, which Leave needs to bring the count down.
    FIdle.wait(lock, [this] { return FUsers == 0; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FIdle;
  VxHTTPCustomSessionList* FList;  // guarded by FMutex
  int FUsers = 0;                  // guarded by FMutex
};

namespace {

// Random bytes from the system; raises VxError when it has none to give.
void FillRandom(uint8_t* bytes, size_t count) {
  // getrandom may deliver fewer bytes than asked for, so the pointer and the remaining count
  // advance until the buffer is full.
  while (count > 0) {
    const ssize_t got = ::getrandom(bytes, count, 0);
    if (got < 0) {
      // A signal interrupted the call before it gave any bytes; this is no failure, so ask again.
      if (errno == EINTR) continue;
      VxError::Toss(u"Source aléatoire indisponible.");
    }
    bytes += got;
    count -= static_cast<size_t>(got);
  }
}

}  // namespace

String NewSessionID() {
  // The alphabet has 61 characters, so kAcceptedBelow is 256 / 61 * 61 = 244. Byte 200 gives index
  // 200 % 61 = 17, the letter k; bytes 244 to 255 are skipped, since they would favour the first
  // twelve characters.
  constexpr unsigned kAlphabetSize = static_cast<unsigned>(kSessionIDChars.size());
  // Bytes at or above the largest multiple of the alphabet size are drawn
  // again, so every character is equally likely.
  constexpr unsigned kAcceptedBelow = 256 / kAlphabetSize * kAlphabetSize;
  String id;
  id.reserve(kSessionIDLength);
  uint8_t pool[64];
  // One pool of 64 bytes nearly always yields the 15 characters; the outer loop covers a pool with
  // too many rejected bytes.
  while (id.size() < static_cast<size_t>(kSessionIDLength)) {
    FillRandom(pool, sizeof pool);
    for (uint8_t byte : pool) {
      if (byte >= kAcceptedBelow) continue;
      id += kSessionIDChars[byte % kAlphabetSize];
      if (id.size() == static_cast<size_t>(kSessionIDLength)) break;
    }
  }
  return id;
}

}  // namespace http

// --- VxHTTPSession ----------------------------------------------------------------

VxHTTPSession::VxHTTPSession(VxHTTPCustomSessionList* owner)
    : FContent(std::make_unique<VxStringList>()),
      FOwner(owner),
      FOwnerLink(owner != nullptr ? owner->Link() : nullptr) {
  NotifyStart();
}

VxHTTPSession::VxHTTPSession(VxHTTPCustomSessionList* owner, const String& sessionID,
                             const String& remoteIP)
    : FContent(std::make_unique<VxStringList>()),
      FLastTimeStamp(core::Now()),
      FOwner(owner),
      FOwnerLink(owner != nullptr ? owner->Link() : nullptr),
      FSessionID(sessionID),
      FRemoteHost(remoteIP) {
  // Comes last, when identifier, address and time stamp are set, so the handler sees a complete
  // session.
  NotifyStart();
}

VxHTTPSession::~VxHTTPSession() {
  // Inside a destructor virtual calls stay in this class: an override of SignalEnd in a derived
  // class is not reached from here. A derived session that needs its override must be ended before
  // it is destroyed.
  Destroy();
}

void VxHTTPSession::NotifyStart() {
  VxHTTPCustomSessionList* owner = FOwner.load();
  if (owner != nullptr && owner->OnSessionStart) owner->OnSessionStart(*this);
}

// Times count in days, so the difference is scaled to milliseconds. With a timeout of 20000, an
// idle time of exactly 20000 ms is still alive and 20001 is stale; with a timeout of 0, one whole
// millisecond is enough.
bool VxHTTPSession::IsTimedOut() const {
  const VxHTTPCustomSessionList* owner = FOwner.load();
  if (owner == nullptr) return true;
  // Compared in 64 bits: a time stamp far in the past must not wrap around.
  const auto elapsed =
      static_cast<int64_t>((core::Now() - FLastTimeStamp.load()) * core::kMillisecondsPerDay);
  return elapsed > owner->SessionTimeout();
}

void VxHTTPSession::SignalEnd() {
  VxHTTPCustomSessionList* owner = FOwner.load();
  if (owner != nullptr && owner->OnSessionEnd) owner->OnSessionEnd(*this);
}

void VxHTTPSession::Destroy() {
  // Holding the link keeps the owner alive for the calls below; a list that
  // is going away ends its sessions itself.
  VxHTTPCustomSessionList* list = FOwnerLink ? FOwnerLink->Enter() : nullptr;
  // The list has closed its link, and its Clear will signal this end. Returning before BeginEnd
  // leaves the flag free for it.
  if (FOwnerLink && list == nullptr) return;
  // Releases the link on every way out, including an exception from a handler; a missed Leave
  // would block the list's Close forever.
  struct LeaveLink {
    http::SessionListLink* link;
    ~LeaveLink() {
      if (link != nullptr) link->Leave();
    }
  } leave{list != nullptr ? FOwnerLink.get() : nullptr};

  // Whoever swaps the flag first goes on. A second Destroy, the destructor, or a purge that got
  // here earlier makes this return without a second signal.
  if (!BeginEnd()) return;
  SignalEnd();
  // Cleared only after SignalEnd, which reads FOwner to find the handler. The local copy is still
  // valid because the link is held.
  VxHTTPCustomSessionList* owner = FOwner.exchange(nullptr);
  if (owner != nullptr) owner->DetachSession(this);
}

// --- VxHTTPCustomSessionList --------------------------------------------------------

VxHTTPCustomSessionList::VxHTTPCustomSessionList()
    : FLink(std::make_shared<http::SessionListLink>(this)) {}

VxHTTPCustomSessionList::~VxHTTPCustomSessionList() {
  // Does nothing more when a derived destructor has closed the link already.
  CloseLink();
}

void VxHTTPCustomSessionList::CloseLink() {
  FLink->Close();
}

// --- VxHTTPDefaultSessionList --------------------------------------------------------

VxHTTPDefaultSessionList::VxHTTPDefaultSessionList() {
  FSessionList.reserve(kInitialCapacity);
}

VxHTTPDefaultSessionList::~VxHTTPDefaultSessionList() {
  // Must precede Clear: once closed, no session on another thread can call DetachSession on a list
  // that is being torn down. Sessions that requests still hold live on without an owner.
  CloseLink();
  Clear();
}

int VxHTTPDefaultSessionList::Count() const {
  std::lock_guard guard(FSessionListLock);
  return static_cast<int>(FSessionList.size());
}

// Does the ending itself instead of calling Destroy, which would return early once the link is
// closed, as it is when the destructor runs Clear. The caller holds the lock and passes an index
// below the current size.
void VxHTTPDefaultSessionList::EndAndRemoveAt(size_t index) {
  // The entry is taken out first, so a handler calling back into the list
  // sees a consistent list.
  std::shared_ptr<VxHTTPSession> session = std::move(FSessionList[index]);
  FSessionList.erase(FSessionList.begin() + static_cast<ptrdiff_t>(index));
  // False when a Destroy on another thread has begun the end; that thread then signals it and
  // clears the owner.
  if (session->BeginEnd()) {
    session->SignalEnd();
    session->FOwner.store(nullptr);
  }
}

// Compares addresses, not identifiers, and does nothing when the session is not listed. The
// session's FOwner stays set, which lets EndSession detach first and still signal the end
// afterwards.
void VxHTTPDefaultSessionList::DetachSession(VxHTTPSession* session) {
  std::lock_guard guard(FSessionListLock);
  for (size_t i = 0; i < FSessionList.size(); ++i) {
    if (FSessionList[i].get() == session) {
      FSessionList.erase(FSessionList.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
}

void VxHTTPDefaultSessionList::Clear() {
  std::lock_guard guard(FSessionListLock);
  // Runs from the back, so removing an entry does not move those still to be visited. The size is
  // tested again because a handler may have removed others.
  for (size_t i = FSessionList.size(); i-- > 0;) {
    if (i < FSessionList.size()) EndAndRemoveAt(i);
  }
  FSessionList.clear();
  FSessionList.shrink_to_fit();
  FSessionList.reserve(kInitialCapacity);
}

void VxHTTPDefaultSessionList::PurgeStaleSessions(bool purgeAll) {
  std::lock_guard guard(FSessionListLock);
  // With five sessions, if ending index 4 makes its handler remove two more, two remain: indexes 3
  // and 2 are skipped and the pass goes on at 1.
  for (size_t i = FSessionList.size(); i-- > 0;) {
    // A handler of an earlier end may have shortened the list.
    if (i >= FSessionList.size()) continue;
    if (purgeAll || FSessionList[i]->IsTimedOut()) EndAndRemoveAt(i);
  }
}

std::shared_ptr<VxHTTPSession> VxHTTPDefaultSessionList::GetSession(const String& sessionID,
                                                                    const String& remoteIP) {
  std::lock_guard guard(FSessionListLock);
  for (const std::shared_ptr<VxHTTPSession>& session : FSessionList) {
    if (!core::SameText(session->SessionID(), sessionID)) continue;
    // An empty remoteIP matches a session of any address.
    if (!remoteIP.empty() && !core::SameText(session->RemoteHost(), remoteIP)) continue;
    // Refreshed under the lock a purge needs, so a session just found cannot be purged as idle
    // before its stamp is renewed.
    session->SetLastTimeStamp(core::Now());
    return session;
  }
  return nullptr;
}

std::shared_ptr<VxHTTPSession> VxHTTPDefaultSessionList::CreateSession(const String& remoteIP,
                                                                       const String& sessionID) {
  // Built outside the lock: OnSessionStart runs before the session is listed.
  auto session = std::make_shared<VxHTTPSession>(this, sessionID, remoteIP);
  // The identifier is not checked for duplicates here; GetSession would return the earlier entry.
  // CreateUniqueSession does that check.
  std::lock_guard guard(FSessionListLock);
  FSessionList.push_back(session);
  return session;
}

// Draws until GetSession finds nothing for this address. That search ignores case, so an
// identifier differing only in case counts as taken.
std::shared_ptr<VxHTTPSession> VxHTTPDefaultSessionList::CreateUniqueSession(
    const String& remoteIP) {
  String sessionID = http::NewSessionID();
  while (GetSession(sessionID, remoteIP)) sessionID = http::NewSessionID();
  return CreateSession(remoteIP, sessionID);
}

// Ignores null and a session already listed. The owner is not set here: a session built without
// one counts as timed out and goes at the next purge.
void VxHTTPDefaultSessionList::Add(std::shared_ptr<VxHTTPSession> session) {
  if (!session) return;
  std::lock_guard guard(FSessionListLock);
  for (const std::shared_ptr<VxHTTPSession>& listed : FSessionList) {
    if (listed == session) return;
  }
  FSessionList.push_back(std::move(session));
}

// --- VxHTTPSessionCleanerThread ------------------------------------------------------

VxHTTPSessionCleanerThread::VxHTTPSessionCleanerThread(VxHTTPCustomSessionList* sessionList)
    : VxThread(false, true, u"SessionCleaner"), FSessionList(sessionList) {
  SetPriority(tpLowest);
  // Fully built now: the body may run.
  Start();
}

VxHTTPSessionCleanerThread::~VxHTTPSessionCleanerThread() {
  // The body uses this object's members: it must end before they go.
  TerminateAndJoin();
}

void VxHTTPSessionCleanerThread::Terminate() {
  VxThread::Terminate();
  // Taking the lock after the flag is set closes a gap: the pass may have read the flag as unset
  // but not be asleep yet, and a notification sent then would be lost.
  std::lock_guard guard(FWakeLock);
  FWake.notify_all();
}

void VxHTTPSessionCleanerThread::Run() {
  {
    std::unique_lock lock(FWakeLock);
    FWake.wait_for(lock, std::chrono::milliseconds(kPassInterval), [this] { return Terminated(); });
  }
  // The flag is read again after the wait, so a pass woken by Terminate ends all sessions, not
  // just the stale ones.
  FSessionList->PurgeStaleSessions(Terminated());
}

void VxHTTPSessionCleanerThread::AfterRun() {
  // Catches what remains when Terminate came after Run had read the flag as unset and purged only
  // stale sessions.
  FSessionList->PurgeStaleSessions(true);
  VxThread::AfterRun();
}

// --- server steps -------------------------------------------------------------------

namespace http {

std::shared_ptr<VxHTTPSession> LookUpSession(ISessionServer& server, VxContext* context,
                                             VxHTTPRequestInfo& request,
                                             VxHTTPResponseInfo& response,
                                             bool& continueProcessing) {
  continueProcessing = true;
  std::shared_ptr<VxHTTPSession> session;
  if (server.SessionState()) {
    VxCookies& cookies = request.Cookies();
    // A request may carry several cookies of this name. If the first names no session and the
    // second does, OnInvalidSession is called once and the second cookie's session is used.
    for (int index = cookies.GetCookieIndex(kSessionCookieName); index >= 0;
         index = cookies.GetCookieIndex(kSessionCookieName, index + 1)) {
      const String sessionID = cookies.GetCookie(index)->Value();
      if (VxHTTPCustomSessionList* list = server.SessionList()) {
        session = list->GetSession(sessionID, request.RemoteIP());
        if (session) break;
      }
      server.FireInvalidSession(context, request, response, continueProcessing, sessionID);
      // The handler refused the request, so no further cookie is tried and no session is started
      // below.
      if (!continueProcessing) break;
    }
  }
  if (!session && continueProcessing && server.AutoStartSession()) {
    session = CreateSession(server, context, response, request);
  }
  // Also runs with a null session, so both records always agree with the returned value.
  request.SetSession(session);
  response.SetSession(session);
  return session;
}

std::shared_ptr<VxHTTPSession> CreateSession(ISessionServer& server, VxContext* context,
                                             VxHTTPResponseInfo& response,
                                             VxHTTPRequestInfo& request) {
  VxHTTPCustomSessionList* list = server.SessionList();
  if (!server.SessionState() || list == nullptr) return nullptr;
  std::shared_ptr<VxHTTPSession> session;
  // The application gets the first chance to supply a session; if it leaves the pointer null, the
  // list makes one.
  server.FireCreateSession(context, session);
  if (session) {
    list->Add(session);
  } else {
    session = list->CreateUniqueSession(request.RemoteIP());
  }
  VxCookie* cookie = response.Cookies().Add();
  cookie->SetCookieName(String(kSessionCookieName));
  cookie->SetValue(session->SessionID());
  // The root path makes the browser send the cookie with requests for the whole host, not just
  // below the current path.
  cookie->SetPath(u"/");
  response.SetSession(session);
  request.SetSession(session);
  return session;
}

bool EndSession(VxHTTPCustomSessionList* sessionList, const String& sessionName,
                const String& remoteIP) {
  if (sessionList == nullptr) return false;
  std::shared_ptr<VxHTTPSession> session = sessionList->GetSession(sessionName, remoteIP);
  if (!session) return false;
  // Taken out before it ends, so no other request can find it while OnSessionEnd runs. Destroy
  // then runs the handler without the list's lock, and its own detach finds nothing.
  sessionList->DetachSession(session.get());
  session->Destroy();
  return true;
}

}  // namespace http
