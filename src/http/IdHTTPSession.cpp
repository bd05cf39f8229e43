/*
 * Keeps sessions in memory, finds them by the ID in a client's cookie and ends them on timeout, on
 * demand or when their list goes. For a request, LookUpSession tries the session cookies and may
 * fall back on CreateSession, which lists a new session and adds its cookie to the response. The
 * list holds shared references while each session points back at the list, so either may go first;
 * SessionListLink settles that race, and BeginEnd decides which caller carries out the ending. The
 * cleaner thread purges the list at intervals and must end before the list does.
 */
#include "http/IdHTTPSession.h"

#include <sys/random.h>

#include <cerrno>

#include "core/Exception.h"
#include "http/IdCookie.h"
#include "http/IdHTTPRequestInfo.h"
#include "http/IdHTTPResponseInfo.h"

namespace http {

// Lets a session call its list without the list vanishing meanwhile. List and sessions share the
// link, so it outlives the list. Each Enter that gives a list needs one Leave, and a thread must
// not call Close in between, as it would wait for itself.
class SessionListLink {
 public:
  explicit SessionListLink(TIdHTTPCustomSessionList* list) : FList(list) {}

  // The list, counted as in use, or null once it is going away.
  TIdHTTPCustomSessionList* Enter() {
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
    std::unique_lock lock(FMutex);
    FList = nullptr;
    FIdle.wait(lock, [this] { return FUsers == 0; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FIdle;
  TIdHTTPCustomSessionList* FList;  // guarded by FMutex
  int FUsers = 0;                   // guarded by FMutex
};

namespace {

// Random bytes from the system; raises EIdException when it has none to give.
void FillRandom(uint8_t* bytes, size_t count) {
  while (count > 0) {
    // The system may deliver fewer bytes than asked for, so the loop advances by what came. A call
    // interrupted by a signal is simply repeated.
    const ssize_t got = ::getrandom(bytes, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      EIdException::Toss(u"Source aléatoire indisponible.");
    }
    bytes += got;
    count -= static_cast<size_t>(got);
  }
}

}  // namespace

String NewSessionID() {
  // The alphabet must hold 1 to 256 characters; with more, no byte would be accepted and the loop
  // would not end. As an example, 62 characters would give 256 / 62 * 62 = 248: bytes 0 to 247 map
  // four to each character, and 248 to 255 are skipped.
  constexpr unsigned kAlphabetSize = static_cast<unsigned>(kSessionIDChars.size());
  // Bytes at or above the largest multiple of the alphabet size are drawn
  // again, so every character is equally likely.
  constexpr unsigned kAcceptedBelow = 256 / kAlphabetSize * kAlphabetSize;
  String id;
  id.reserve(kSessionIDLength);
  uint8_t pool[64];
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

// --- TIdHTTPSession ----------------------------------------------------------------

TIdHTTPSession::TIdHTTPSession(TIdHTTPCustomSessionList* owner)
    : FContent(std::make_unique<TStringList>()),
      FOwner(owner),
      FOwnerLink(owner != nullptr ? owner->Link() : nullptr) {
  // The handler runs inside the constructor, so the part of a derived class is not built yet when
  // it sees the session.
  NotifyStart();
}

TIdHTTPSession::TIdHTTPSession(TIdHTTPCustomSessionList* owner, const String& sessionID,
                               const String& remoteIP)
    : FContent(std::make_unique<TStringList>()),
      FLastTimeStamp(core::Now()),
      FOwner(owner),
      FOwnerLink(owner != nullptr ? owner->Link() : nullptr),
      FSessionID(sessionID),
      FRemoteHost(remoteIP) {
  NotifyStart();
}

TIdHTTPSession::~TIdHTTPSession() { Destroy(); }

void TIdHTTPSession::NotifyStart() {
  TIdHTTPCustomSessionList* owner = FOwner.load();
  if (owner != nullptr && owner->OnSessionStart) owner->OnSessionStart(*this);
}

bool TIdHTTPSession::IsTimedOut() const {
  const TIdHTTPCustomSessionList* owner = FOwner.load();
  // A session whose owner is gone counts as stale.
  if (owner == nullptr) return true;
  // Compared in 64 bits: a time stamp far in the past must not wrap around.
  const auto elapsed =
      static_cast<int64_t>((core::Now() - FLastTimeStamp.load()) * core::kMillisecondsPerDay);
  // Time stamps count days, so a difference of 0.25 becomes 21,600,000 milliseconds. A session
  // aged exactly SessionTimeout is still kept.
  return elapsed > owner->SessionTimeout();
}

void TIdHTTPSession::SignalEnd() {
  TIdHTTPCustomSessionList* owner = FOwner.load();
  if (owner != nullptr && owner->OnSessionEnd) owner->OnSessionEnd(*this);
}

void TIdHTTPSession::Destroy() {
  // Holding the link keeps the owner alive for the calls below; a list that
  // is going away ends its sessions itself.
  TIdHTTPCustomSessionList* list = FOwnerLink ? FOwnerLink->Enter() : nullptr;
  // The session had a list, but that list is closing: it must not be called any more.
  if (FOwnerLink && list == nullptr) return;
  // Leaves the link on every way out, exceptions included, and only after DetachSession has
  // finished with the list.
  struct LeaveLink {
    http::SessionListLink* link;
    ~LeaveLink() {
      if (link != nullptr) link->Leave();
    }
  } leave{list != nullptr ? FOwnerLink.get() : nullptr};

  // Destroy can run twice, from EndSession and again from the destructor; only a call for which
  // BeginEnd gives true goes on.
  if (!BeginEnd()) return;
  // Must come before FOwner is cleared, because SignalEnd finds the handler through it.
  SignalEnd();
  TIdHTTPCustomSessionList* owner = FOwner.exchange(nullptr);
  if (owner != nullptr) owner->DetachSession(this);
}

// --- TIdHTTPCustomSessionList --------------------------------------------------------

TIdHTTPCustomSessionList::TIdHTTPCustomSessionList()
    : FLink(std::make_shared<http::SessionListLink>(this)) {}

// For a list whose derived destructor has already closed the link, this second Close finds no
// users and returns at once.
TIdHTTPCustomSessionList::~TIdHTTPCustomSessionList() { CloseLink(); }

void TIdHTTPCustomSessionList::CloseLink() { FLink->Close(); }

// --- TIdHTTPDefaultSessionList --------------------------------------------------------

TIdHTTPDefaultSessionList::TIdHTTPDefaultSessionList() { FSessionList.reserve(kInitialCapacity); }

TIdHTTPDefaultSessionList::~TIdHTTPDefaultSessionList() {
  // Closed first, while this class can still serve DetachSession. Afterwards no session's Destroy
  // enters the list, and Clear ends those still listed.
  CloseLink();
  Clear();
}

int TIdHTTPDefaultSessionList::Count() const {
  std::lock_guard guard(FSessionListLock);
  return static_cast<int>(FSessionList.size());
}

// The caller holds FSessionListLock, and index must be within the list. The local reference keeps
// the session alive through its handler; a request that also holds it may keep it longer.
void TIdHTTPDefaultSessionList::EndAndRemoveAt(size_t index) {
  // The entry is taken out first, so a handler calling back into the list
  // sees a consistent list.
  std::shared_ptr<TIdHTTPSession> session = std::move(FSessionList[index]);
  FSessionList.erase(FSessionList.begin() + static_cast<ptrdiff_t>(index));
  if (session->BeginEnd()) {
    session->SignalEnd();
    session->FOwner.store(nullptr);
  }
}

// Only takes the session off the list, without signalling its end; a session that is not listed is
// ignored.
void TIdHTTPDefaultSessionList::DetachSession(TIdHTTPSession* session) {
  std::lock_guard guard(FSessionListLock);
  for (size_t i = 0; i < FSessionList.size(); ++i) {
    if (FSessionList[i].get() == session) {
      FSessionList.erase(FSessionList.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
}

void TIdHTTPDefaultSessionList::Clear() {
  std::lock_guard guard(FSessionListLock);
  // Goes backwards so that removing an entry does not shift those still to come. The size is
  // tested again because a handler may have removed some itself.
  for (size_t i = FSessionList.size(); i-- > 0;) {
    if (i < FSessionList.size()) EndAndRemoveAt(i);
  }
  FSessionList.clear();
  // Asks to give back the memory of a list that had grown, then sets aside the initial capacity
  // again.
  FSessionList.shrink_to_fit();
  FSessionList.reserve(kInitialCapacity);
}

void TIdHTTPDefaultSessionList::PurgeStaleSessions(bool purgeAll) {
  std::lock_guard guard(FSessionListLock);
  for (size_t i = FSessionList.size(); i-- > 0;) {
    // A handler of an earlier end may have shortened the list.
    if (i >= FSessionList.size()) continue;
    if (purgeAll || FSessionList[i]->IsTimedOut()) EndAndRemoveAt(i);
  }
}

std::shared_ptr<TIdHTTPSession> TIdHTTPDefaultSessionList::GetSession(const String& sessionID,
                                                                      const String& remoteIP) {
  std::lock_guard guard(FSessionListLock);
  for (const std::shared_ptr<TIdHTTPSession>& session : FSessionList) {
    if (!core::SameText(session->SessionID(), sessionID)) continue;
    // An empty remoteIP matches a session from any host.
    if (!remoteIP.empty() && !core::SameText(session->RemoteHost(), remoteIP)) continue;
    // Each successful lookup restarts the timeout. Age is not tested here; taking out stale
    // sessions is left to PurgeStaleSessions.
    session->SetLastTimeStamp(core::Now());
    return session;
  }
  return nullptr;
}

std::shared_ptr<TIdHTTPSession> TIdHTTPDefaultSessionList::CreateSession(const String& remoteIP,
                                                                         const String& sessionID) {
  // Built outside the lock: OnSessionStart runs before the session is listed.
  auto session = std::make_shared<TIdHTTPSession>(this, sessionID, remoteIP);
  std::lock_guard guard(FSessionListLock);
  FSessionList.push_back(session);
  return session;
}

std::shared_ptr<TIdHTTPSession> TIdHTTPDefaultSessionList::CreateUniqueSession(
    const String& remoteIP) {
  // Draws again as long as GetSession finds the ID in use for this remoteIP.
  String sessionID = http::NewSessionID();
  while (GetSession(sessionID, remoteIP)) sessionID = http::NewSessionID();
  return CreateSession(remoteIP, sessionID);
}

// A null session is ignored, and so is one already listed, such as one an OnCreateSession handler
// got from this same list. A double entry would survive DetachSession, which removes just one.
void TIdHTTPDefaultSessionList::Add(std::shared_ptr<TIdHTTPSession> session) {
  if (!session) return;
  std::lock_guard guard(FSessionListLock);
  for (const std::shared_ptr<TIdHTTPSession>& listed : FSessionList) {
    if (listed == session) return;
  }
  FSessionList.push_back(std::move(session));
}

// --- TIdHTTPSessionCleanerThread ------------------------------------------------------

TIdHTTPSessionCleanerThread::TIdHTTPSessionCleanerThread(TIdHTTPCustomSessionList* sessionList)
    : TIdThread(false, true, u"SessionCleaner"), FSessionList(sessionList) {
  SetPriority(tpLowest);
  // Fully built now: the body may run.
  Start();
}

TIdHTTPSessionCleanerThread::~TIdHTTPSessionCleanerThread() {
  // The body uses this object's members: it must end before they go.
  TerminateAndJoin();
}

void TIdHTTPSessionCleanerThread::Terminate() {
  TIdThread::Terminate();
  // Taken after the flag is set: without the lock, the wake-up could fall between the cleaner's
  // test of Terminated and its wait, and the thread would sleep out the whole interval.
  std::lock_guard guard(FWakeLock);
  FWake.notify_all();
}

void TIdHTTPSessionCleanerThread::Run() {
  {
    // The lock covers the wait only, so Terminate is not held up while a purge runs session
    // handlers.
    std::unique_lock lock(FWakeLock);
    FWake.wait_for(lock, std::chrono::milliseconds(kPassInterval), [this] { return Terminated(); });
  }
  // Woken by Terminate, this pass ends all sessions; after a full interval it ends just those
  // timed out.
  FSessionList->PurgeStaleSessions(Terminated());
}

void TIdHTTPSessionCleanerThread::AfterRun() {
  // Ends the sessions still listed, whatever their age, before the base finishes.
  FSessionList->PurgeStaleSessions(true);
  TIdThread::AfterRun();
}

// --- server steps -------------------------------------------------------------------

namespace http {

std::shared_ptr<TIdHTTPSession> LookUpSession(ISessionServer& server, TIdContext* context,
                                              TIdHTTPRequestInfo& request,
                                              TIdHTTPResponseInfo& response,
                                              bool& continueProcessing) {
  continueProcessing = true;
  std::shared_ptr<TIdHTTPSession> session;
  if (server.SessionState()) {
    TIdCookies& cookies = request.Cookies();
    // A request may carry several cookies of this name. If the first holds an unknown ID and the
    // second a listed one, FireInvalidSession runs once and the second gives the session.
    for (int index = cookies.GetCookieIndex(kSessionCookieName); index >= 0;
         index = cookies.GetCookieIndex(kSessionCookieName, index + 1)) {
      const String sessionID = cookies.GetCookie(index)->Value();
      if (TIdHTTPCustomSessionList* list = server.SessionList()) {
        session = list->GetSession(sessionID, request.RemoteIP());
        if (session) break;
      }
      server.FireInvalidSession(context, request, response, continueProcessing, sessionID);
      if (!continueProcessing) break;
    }
  }
  // A handler that stopped processing also prevents a new session.
  if (!session && continueProcessing && server.AutoStartSession()) {
    session = CreateSession(server, context, response, request);
  }
  // Both infos get the result, null included.
  request.SetSession(session);
  response.SetSession(session);
  return session;
}

std::shared_ptr<TIdHTTPSession> CreateSession(ISessionServer& server, TIdContext* context,
                                              TIdHTTPResponseInfo& response,
                                              TIdHTTPRequestInfo& request) {
  TIdHTTPCustomSessionList* list = server.SessionList();
  if (!server.SessionState() || list == nullptr) return nullptr;
  std::shared_ptr<TIdHTTPSession> session;
  // A handler may supply its own session, which then only needs listing; otherwise the list makes
  // one with a fresh ID.
  server.FireCreateSession(context, session);
  if (session) {
    list->Add(session);
  } else {
    session = list->CreateUniqueSession(request.RemoteIP());
  }
  TIdCookie* cookie = response.Cookies().Add();
  cookie->SetCookieName(String(kSessionCookieName));
  cookie->SetValue(session->SessionID());
  // The path "/" makes the cookie valid for the whole host. With no expiry set, it stays a session
  // cookie.
  cookie->SetPath(u"/");
  response.SetSession(session);
  request.SetSession(session);
  return session;
}

bool EndSession(TIdHTTPCustomSessionList* sessionList, const String& sessionName,
                const String& remoteIP) {
  if (sessionList == nullptr) return false;
  std::shared_ptr<TIdHTTPSession> session = sessionList->GetSession(sessionName, remoteIP);
  if (!session) return false;
  // The local reference keeps the session alive once it is off the list. Destroy is called
  // outright because a running request may still hold the session, and its end would otherwise be
  // signalled only when that request lets go.
  sessionList->DetachSession(session.get());
  session->Destroy();
  return true;
}

}  // namespace http
