/*
 * Ties the HTTP server's start and stop to its session store and hands events to optional
 * handlers. Starting prepares the store, its timeout and callbacks, then the cleaner thread, and
 * only then the TCP server; stopping runs the other way round. The store is either one supplied
 * through SetSessionList, which is not owned, or an implicit one made at start and freed at stop.
 * The work on a connection is passed on to http::ServeStep and http::IdleDeadline. Fire methods
 * whose handler answers a yes-or-no question mostly set a default answer first, so an unset
 * handler still has a defined outcome.
 */
#include "http/CustomHTTPServer.h"

#include "http/HTTPRequestInfo.h"
#include "http/HTTPRequestLoop.h"
#include "http/HTTPStatus.h"
#include "http/HeaderList.h"
#include "http/MimeTable.h"
#include "http/ResponseWriter.h"
#include "net/IOHandler.h"

namespace {

constexpr StringView kMsgCannotSwitchSessionState =
    u"Impossible de changer l'état de session tant que le serveur est actif.";
constexpr StringView kMsgCannotSwitchSessionList =
    u"Impossible de changer la liste de sessions quand le serveur est actif.";
constexpr StringView kContinueExpectation = u"100-continue";
constexpr int kDefaultBlockedResponseNo = http::status::kForbidden;

}  // namespace

VxCustomHTTPServer::VxCustomHTTPServer()
    : FMIMETable(std::make_unique<VxThreadSafeMimeTable>(false)) {
  SetDefaultPort(kDefaultHTTPPort);
  SetMaxConnections(kDefaultMaxConnections);
}

VxCustomHTTPServer::~VxCustomHTTPServer() {
  // Connection threads run ExecuteStep and the session store runs with this
  // object's members: all of it stops before any member goes.
  try {
    SetActive(false);
  } catch (...) {
    // A destructor must not throw; the server is gone either way.
  }
  // Does nothing when StopServer has already freed the implicit store.
  FreeImplicitSessionList();
}

VxHTTPServer::~VxHTTPServer() {
  // Stops here as well as in the base destructor: by the time the base one runs, the derived part
  // is gone and virtual calls no longer reach it.
  try {
    SetActive(false);
  } catch (...) {
  }
}

void VxCustomHTTPServer::SetSessionState(bool value) {
  // StartServer reads this flag once to decide on the cleaner thread, so a change while running
  // would leave the two out of step.
  if (Active())
    VxHTTPCannotSwitchSessionStateWhenActiveError::Toss(String(kMsgCannotSwitchSessionState));
  FSessionState = value;
}

void VxCustomHTTPServer::SetSessionList(VxHTTPCustomSessionList* value) {
  // Tested before the active check, so setting the current list again is accepted even while the
  // server runs.
  if (value == FSessionList) return;
  if (Active()) VxError::Toss(String(kMsgCannotSwitchSessionList));
  FreeImplicitSessionList();
  // The caller keeps ownership: this class clears such a list when it stops but does not free it.
  FSessionList = value;
}

void VxCustomHTTPServer::FreeImplicitSessionList() {
  if (FImplicitSessionList == nullptr) return;
  // Without this FSessionList would point at the freed store; being null, it also makes the next
  // StartServer create a new one.
  if (FSessionList == FImplicitSessionList.get()) FSessionList = nullptr;
  FImplicitSessionList.reset();
}

std::shared_ptr<VxHTTPSession> VxCustomHTTPServer::CreateSession(VxContext* AContext,
                                                                 VxHTTPResponseInfo& HTTPResponse,
                                                                 VxHTTPRequestInfo& HTTPRequest) {
  return http::CreateSession(*this, AContext, HTTPResponse, HTTPRequest);
}

bool VxCustomHTTPServer::EndSession(const String& SessionName, const String& RemoteIP) {
  return http::EndSession(FSessionList, SessionName, RemoteIP);
}

String VxCustomHTTPServer::FileMIMEType(const String& fileName) {
  return FMIMETable->GetFileMIMEType(fileName);
}

void VxCustomHTTPServer::FileMIMETypeInto(const String& fileName, String& type) {
  FMIMETable->GetFileMIMETypeInto(fileName, type);
}

void VxCustomHTTPServer::StartServer() {
  // The store is ready before the first connection can be accepted, so
  // connection threads never see it half set up.
  if (FSessionList == nullptr) {
    FImplicitSessionList = std::make_unique<VxHTTPDefaultSessionList>();
    FSessionList = FImplicitSessionList.get();
  }
  if (FSessionTimeOut != 0) {
    FSessionList->SetSessionTimeout(FSessionTimeOut);
  } else {
    // A timeout of 0 turns sessions off in the setting itself, which stays false after a stop
    // until SetSessionState is called again.
    FSessionState = false;
  }
  // These replace callbacks already on the list. They go through the Fire methods, so a handler
  // assigned to the server later still takes effect. Both capture this server, so a supplied list
  // must not raise them once the server is gone.
  FSessionList->OnSessionStart = [this](VxHTTPSession& session) { FireSessionStart(session); };
  FSessionList->OnSessionEnd = [this](VxHTTPSession& session) { FireSessionEnd(session); };
  if (FSessionState) {
    // The thread works on the list through a plain pointer, so it has to end before the list is
    // freed; StopSessionStore keeps that order.
    FSessionCleanupThread = std::make_unique<VxHTTPSessionCleanerThread>(FSessionList);
  }
  VxCustomTCPServer::StartServer();
}

void VxCustomHTTPServer::StopServer() {
  // Connection threads may still be looking sessions up: they end first,
  // then the store goes.
  try {
    VxCustomTCPServer::StopServer();
  } catch (...) {
    // The cleaner thread and store are stopped even when the TCP part fails, and the caller still
    // gets that failure.
    StopSessionStore();
    throw;
  }
  StopSessionStore();
}

void VxCustomHTTPServer::StopSessionStore() {
  if (FSessionCleanupThread != nullptr) {
    // Raised before the wait below, so that the stopping thread is not held up by a cleaner
    // running at a lower priority.
    FSessionCleanupThread->SetPriority(tpNormal);
    // Its destruction terminates it and waits for its last purge.
    FSessionCleanupThread.reset();
  }
  if (FImplicitSessionList != nullptr) {
    FreeImplicitSessionList();
  } else if (FSessionList != nullptr) {
    // A supplied list is emptied but stays set, so the next start uses it again.
    FSessionList->Clear();
  }
}

void VxCustomHTTPServer::FireConnect(VxContext* AContext) {
  VxCustomTCPServer::FireConnect(AContext);
}

void VxCustomHTTPServer::MaxConnectionsReached(VxIOHandler* ioHandler) {
  // No request has been read at this point, so the response is built without a connection or a
  // request and only its header is sent. The closing flag is set before the header is written from
  // it.
  VxHTTPResponseInfo response(this, nullptr, nullptr);
  response.SetServerSoftware(core::Trim(ServerSoftware()));
  response.SetResponseNo(http::status::kServiceUnavailable);
  response.SetCloseConnection(true);
  try {
    http::ResponseWriter(*ioHandler).WriteHeader(response);
    // What the client already sent is read, so that closing does not reset
    // the connection before it reads the answer. No wait.
    ioHandler->FillInputBuffer(false, 0, false);
  } catch (const std::exception&) {
    // A client already gone needs no answer.
  }
}

bool VxCustomHTTPServer::ExecuteStep(VxContext* AContext) {
  return http::ServeStep(*this, *AContext);
}

uint64_t VxCustomHTTPServer::IdleDeadline(VxContext* AContext) {
  return http::IdleDeadline(*this, *AContext);
}

// Gives null when no handler is set or the handler supplies no stream; otherwise the caller owns
// the result.
std::unique_ptr<VxStream> VxCustomHTTPServer::FireCreatePostStream(VxContext* AContext,
                                                                   VxHeaderList& AHeaders) {
  std::unique_ptr<VxStream> postStream;
  if (OnCreatePostStream) OnCreatePostStream(AContext, AHeaders, postStream);
  return postStream;
}

void VxCustomHTTPServer::FireDoneWithPostStream(VxContext* AContext,
                                                VxHTTPRequestInfo& ARequestInfo) {
  // By default the request lets go of its post stream; a handler that wants it left in place sets
  // this to false.
  bool canFree = true;
  if (OnDoneWithPostStream) OnDoneWithPostStream(AContext, ARequestInfo, canFree);
  if (canFree) ARequestInfo.SetPostStream(nullptr);
}

void VxCustomHTTPServer::FireCreateSession(VxContext* AContext,
                                           std::shared_ptr<VxHTTPSession>& VHTTPSession) {
  // Cleared first, so a session found afterwards can only come from the handler, and null means it
  // made none.
  VHTTPSession.reset();
  if (OnCreateSession) OnCreateSession(AContext, VHTTPSession);
}

void VxCustomHTTPServer::FireInvalidSession(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                            VxHTTPResponseInfo& AResponseInfo,
                                            bool& VContinueProcessing,
                                            const String& AInvalidSessionID) {
  // No default is set here: without a handler the caller's own VContinueProcessing stands.
  if (OnInvalidSession) {
    OnInvalidSession(AContext, ARequestInfo, AResponseInfo, VContinueProcessing, AInvalidSessionID);
  }
}

void VxCustomHTTPServer::FireCommandGet(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                        VxHTTPResponseInfo& AResponseInfo) {
  // Without a handler the response keeps what the caller put in it; the other command events work
  // the same way.
  if (OnCommandGet) OnCommandGet(AContext, ARequestInfo, AResponseInfo);
}

void VxCustomHTTPServer::FireCommandOther(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                          VxHTTPResponseInfo& AResponseInfo) {
  if (OnCommandOther) OnCommandOther(AContext, ARequestInfo, AResponseInfo);
}

void VxCustomHTTPServer::FireCommandError(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                          VxHTTPResponseInfo& AResponseInfo,
                                          const std::exception& AException) {
  if (OnCommandError) OnCommandError(AContext, ARequestInfo, AResponseInfo, AException);
}

void VxCustomHTTPServer::FireBodyNotStored(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                           VxHTTPResponseInfo& AResponseInfo,
                                           const std::exception& AException) {
  if (OnBodyNotStored) OnBodyNotStored(AContext, ARequestInfo, AResponseInfo, AException);
}

bool VxCustomHTTPServer::FireHeadersAvailable(VxContext* AContext, const String& AUri,
                                              VxHeaderList& AHeaders) {
  // Processing goes on unless a handler sets this to false.
  bool continueProcessing = true;
  if (OnHeadersAvailable) OnHeadersAvailable(AContext, AUri, AHeaders, continueProcessing);
  return continueProcessing;
}

void VxCustomHTTPServer::FireHeadersBlocked(VxContext* AContext, VxHeaderList& AHeaders,
                                            int& VResponseNo, String& VResponseText,
                                            String& VContentText) {
  // Whatever the caller passed in is overwritten, so a handler starts from status 403 with empty
  // texts and changes just what it wants.
  VResponseNo = kDefaultBlockedResponseNo;
  VResponseText.clear();
  VContentText.clear();
  if (OnHeadersBlocked)
    OnHeadersBlocked(AContext, AHeaders, VResponseNo, VResponseText, VContentText);
}

void VxCustomHTTPServer::FireHeadersRefused(VxContext* AContext, VxHeaderList& AHeaders,
                                            VxHTTPResponseInfo& AResponseInfo) {
  if (OnHeadersRefused) OnHeadersRefused(AContext, AHeaders, AResponseInfo);
}

bool VxCustomHTTPServer::FireHeaderExpectations(VxContext* AContext, const String& AExpectations) {
  // The handler sees this default and may overturn it either way. Without one, "100-Continue" is
  // accepted, as case is ignored, and another expectation is not.
  bool continueProcessing = core::SameText(AExpectations, kContinueExpectation);
  if (OnHeaderExpectations) OnHeaderExpectations(AContext, AExpectations, continueProcessing);
  return continueProcessing;
}

bool VxCustomHTTPServer::FireQuerySSLPort(VxPort APort) {
  // The two defaults differ: with no handler the answer is true, but a handler that leaves useSSL
  // alone answers false, so it has to say yes for each port that uses SSL.
  if (!OnQuerySSLPort) return true;
  bool useSSL = false;
  OnQuerySSLPort(APort, useSSL);
  return useSSL;
}

// Reached through the callback that StartServer sets on the session list, as is FireSessionStart.
void VxCustomHTTPServer::FireSessionEnd(VxHTTPSession& Sender) {
  if (OnSessionEnd) OnSessionEnd(Sender);
}

void VxCustomHTTPServer::FireSessionStart(VxHTTPSession& Sender) {
  if (OnSessionStart) OnSessionStart(Sender);
}
