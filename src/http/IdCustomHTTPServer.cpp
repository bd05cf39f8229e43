/*
 * Ties an HTTP server's life to that of its session store and offers each step of a request to an
 * optional handler. StartServer makes sure there is a session list, hooks the list's events to
 * this object and starts the cleaner thread before the TCP base starts; StopServer ends the base
 * first and the store last. The list is either assigned by the caller, and then only borrowed, or
 * made here and freed at the stop. Finding, creating and ending sessions is passed on to functions
 * in namespace http. Fire methods that return an answer have a default for the case that no
 * handler is set.
 */
#include "http/IdCustomHTTPServer.h"

#include "http/IdHTTPRequestInfo.h"
#include "http/IdHeaderList.h"
#include "http/IdMimeTable.h"

namespace {

constexpr StringView kMsgCannotSwitchSessionState =
    u"Impossible de changer l'état de session tant que le serveur est actif.";
constexpr StringView kMsgCannotSwitchSessionList =
    u"Impossible de changer la liste de sessions quand le serveur est actif.";
constexpr StringView kContinueExpectation = u"100-continue";
constexpr int kDefaultBlockedResponseNo = 403;

}  // namespace

TIdCustomHTTPServer::TIdCustomHTTPServer()
    : FMIMETable(std::make_unique<TIdThreadSafeMimeTable>(false)) {
  SetDefaultPort(kDefaultHTTPPort);
}

TIdCustomHTTPServer::~TIdCustomHTTPServer() {
  // Connection threads run ExecuteStep and the session store runs with this
  // object's members: all of it stops before any member goes.
  try {
    SetActive(false);
  } catch (...) {
    // A destructor must not throw; the server is gone either way.
  }
  FreeImplicitSessionList();
}

// Stops the server while this class is still whole: once the base destructor runs, virtual calls
// no longer reach this class.
TIdHTTPServer::~TIdHTTPServer() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

void TIdCustomHTTPServer::SetSessionState(bool value) {
  if (Active())
    EIdHTTPCannotSwitchSessionStateWhenActive::Toss(String(kMsgCannotSwitchSessionState));
  FSessionState = value;
}

void TIdCustomHTTPServer::SetSessionList(TIdHTTPCustomSessionList* value) {
  // Assigning the list already in use does nothing, even while the server runs, so this test comes
  // before the one that raises.
  if (value == FSessionList) return;
  if (Active()) EIdException::Toss(String(kMsgCannotSwitchSessionList));
  FreeImplicitSessionList();
  FSessionList = value;
}

void TIdCustomHTTPServer::FreeImplicitSessionList() {
  if (FImplicitSessionList == nullptr) return;
  // Cleared before the list is freed, so FSessionList is not left pointing at it. A list assigned
  // by the caller stays in place.
  if (FSessionList == FImplicitSessionList.get()) FSessionList = nullptr;
  FImplicitSessionList.reset();
}

std::shared_ptr<TIdHTTPSession> TIdCustomHTTPServer::CreateSession(
    TIdContext* AContext, TIdHTTPResponseInfo& HTTPResponse, TIdHTTPRequestInfo& HTTPRequest) {
  return http::CreateSession(*this, AContext, HTTPResponse, HTTPRequest);
}

bool TIdCustomHTTPServer::EndSession(const String& SessionName, const String& RemoteIP) {
  return http::EndSession(FSessionList, SessionName, RemoteIP);
}

// The session found or made is stored in both infos; the return value only tells whether the
// request goes on. A request that ends up without a session can still give true.
bool TIdCustomHTTPServer::LookUpSession(TIdContext* AContext, TIdHTTPRequestInfo& ARequestInfo,
                                        TIdHTTPResponseInfo& AResponseInfo) {
  bool continueProcessing = true;
  http::LookUpSession(*this, AContext, ARequestInfo, AResponseInfo, continueProcessing);
  return continueProcessing;
}

String TIdCustomHTTPServer::FileMIMEType(const String& fileName) {
  return FMIMETable->GetFileMIMEType(fileName);
}

void TIdCustomHTTPServer::StartServer() {
  // The store is ready before the first connection can be accepted, so
  // connection threads never see it half set up.
  if (FSessionList == nullptr) {
    FImplicitSessionList = std::make_unique<TIdHTTPDefaultSessionList>();
    FSessionList = FImplicitSessionList.get();
  }
  // A timeout of 0 switches session state off, so no cleaner thread is made below. FSessionState
  // keeps that value after the server stops.
  if (FSessionTimeOut != 0) {
    FSessionList->SetSessionTimeout(FSessionTimeOut);
  } else {
    FSessionState = false;
  }
  // Hooked up before the cleaner thread and the base start, because from then on sessions can
  // begin and end on other threads.
  FSessionList->OnSessionStart = [this](TIdHTTPSession& session) { FireSessionStart(session); };
  FSessionList->OnSessionEnd = [this](TIdHTTPSession& session) { FireSessionEnd(session); };
  if (FSessionState) {
    FSessionCleanupThread = std::make_unique<TIdHTTPSessionCleanerThread>(FSessionList);
  }
  TIdCustomTCPServer::StartServer();
}

void TIdCustomHTTPServer::StopServer() {
  // Connection threads may still be looking sessions up: they end first,
  // then the store goes.
  try {
    TIdCustomTCPServer::StopServer();
  } catch (...) {
    // Even when the base fails to stop, the store is taken down before the exception goes on to
    // the caller.
    StopSessionStore();
    throw;
  }
  StopSessionStore();
}

// The cleaner purges through FSessionList, so it must be gone before that list is freed or
// emptied. A second call finds no thread and no implicit list, and at most clears an assigned list
// again.
void TIdCustomHTTPServer::StopSessionStore() {
  if (FSessionCleanupThread != nullptr) {
    // The cleaner runs at tpLowest; raising it keeps the join below from waiting long on a busy
    // machine.
    FSessionCleanupThread->SetPriority(tpNormal);
    // Its destruction terminates it and waits for its last purge.
    FSessionCleanupThread.reset();
  }
  if (FImplicitSessionList != nullptr) {
    FreeImplicitSessionList();
  } else if (FSessionList != nullptr) {
    // An assigned list belongs to the caller, so it is emptied but not freed.
    FSessionList->Clear();
  }
}

void TIdCustomHTTPServer::FireConnect(TIdContext* AContext) {
  TIdCustomTCPServer::FireConnect(AContext);
}

std::unique_ptr<TStream> TIdCustomHTTPServer::FireCreatePostStream(TIdContext* AContext,
                                                                   TIdHeaderList& AHeaders) {
  // Stays null when there is no handler or the handler supplies no stream.
  std::unique_ptr<TStream> postStream;
  if (OnCreatePostStream) OnCreatePostStream(AContext, AHeaders, postStream);
  return postStream;
}

void TIdCustomHTTPServer::FireDoneWithPostStream(TIdContext* AContext,
                                                 TIdHTTPRequestInfo& ARequestInfo) {
  // A handler that wants to keep the stream sets canFree to false; otherwise the request lets go
  // of it here.
  bool canFree = true;
  if (OnDoneWithPostStream) OnDoneWithPostStream(AContext, ARequestInfo, canFree);
  if (canFree) ARequestInfo.SetPostStream(nullptr);
}

void TIdCustomHTTPServer::FireCreateSession(TIdContext* AContext,
                                            std::shared_ptr<TIdHTTPSession>& VHTTPSession) {
  // Emptied first, so that without a handler the caller sees null and http::CreateSession has the
  // list make the session.
  VHTTPSession.reset();
  if (OnCreateSession) OnCreateSession(AContext, VHTTPSession);
}

void TIdCustomHTTPServer::FireInvalidSession(TIdContext* AContext, TIdHTTPRequestInfo& ARequestInfo,
                                             TIdHTTPResponseInfo& AResponseInfo,
                                             bool& VContinueProcessing,
                                             const String& AInvalidSessionID) {
  // Without a handler VContinueProcessing keeps the caller's value. http::LookUpSession passes
  // true, so it goes on to the next session cookie.
  if (OnInvalidSession) {
    OnInvalidSession(AContext, ARequestInfo, AResponseInfo, VContinueProcessing, AInvalidSessionID);
  }
}

void TIdCustomHTTPServer::FireCommandGet(TIdContext* AContext, TIdHTTPRequestInfo& ARequestInfo,
                                         TIdHTTPResponseInfo& AResponseInfo) {
  if (OnCommandGet) OnCommandGet(AContext, ARequestInfo, AResponseInfo);
}

void TIdCustomHTTPServer::FireCommandOther(TIdContext* AContext, TIdHTTPRequestInfo& ARequestInfo,
                                           TIdHTTPResponseInfo& AResponseInfo) {
  if (OnCommandOther) OnCommandOther(AContext, ARequestInfo, AResponseInfo);
}

void TIdCustomHTTPServer::FireCommandError(TIdContext* AContext, TIdHTTPRequestInfo& ARequestInfo,
                                           TIdHTTPResponseInfo& AResponseInfo,
                                           const std::exception& AException) {
  if (OnCommandError) OnCommandError(AContext, ARequestInfo, AResponseInfo, AException);
}

bool TIdCustomHTTPServer::FireHeadersAvailable(TIdContext* AContext, const String& AUri,
                                               TIdHeaderList& AHeaders) {
  bool continueProcessing = true;
  if (OnHeadersAvailable) OnHeadersAvailable(AContext, AUri, AHeaders, continueProcessing);
  return continueProcessing;
}

void TIdCustomHTTPServer::FireHeadersBlocked(TIdContext* AContext, TIdHeaderList& AHeaders,
                                             int& VResponseNo, String& VResponseText,
                                             String& VContentText) {
  // The defaults are set before the handler runs, so it may change just one of them. Without a
  // handler the answer is 403 with both texts empty.
  VResponseNo = kDefaultBlockedResponseNo;
  VResponseText.clear();
  VContentText.clear();
  if (OnHeadersBlocked)
    OnHeadersBlocked(AContext, AHeaders, VResponseNo, VResponseText, VContentText);
}

bool TIdCustomHTTPServer::FireHeaderExpectations(TIdContext* AContext,
                                                 const String& AExpectations) {
  // The whole text is compared, so "100-continue, x" starts as false. The handler may overturn
  // either answer.
  bool continueProcessing = core::SameText(AExpectations, kContinueExpectation);
  if (OnHeaderExpectations) OnHeaderExpectations(AContext, AExpectations, continueProcessing);
  return continueProcessing;
}

bool TIdCustomHTTPServer::FireQuerySSLPort(TIdPort APort) {
  // Without a handler every port counts as SSL; with one, a port does so only if the handler sets
  // useSSL.
  if (!OnQuerySSLPort) return true;
  bool useSSL = false;
  OnQuerySSLPort(APort, useSSL);
  return useSSL;
}

// Runs on the thread that ends the session, which may be the cleaner thread.
// TIdHTTPDefaultSessionList holds its lock during the call when it purges or clears, so a slow
// handler holds up lookups.
void TIdCustomHTTPServer::FireSessionEnd(TIdHTTPSession& Sender) {
  if (OnSessionEnd) OnSessionEnd(Sender);
}

void TIdCustomHTTPServer::FireSessionStart(TIdHTTPSession& Sender) {
  if (OnSessionStart) OnSessionStart(Sender);
}
