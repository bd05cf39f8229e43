// The HTTP/1.1 server component: the TCP server with the HTTP settings and
// events, the session store's start and stop, and the request loop
// (http::RequestLoop, HTTPRequestLoop.h) as the execute step of every
// connection.
//
// Threads: properties are set on the owner's thread while the server is
// inactive and only read while it is active (SessionState and SessionList
// refuse changes then; the others are the caller's duty). Activation and
// deactivation run on the thread that writes Active. Every event runs on the
// thread of the connection concerned, several at once for different
// connections, with no engine lock held: handlers must be safe to run
// concurrently. OnSessionEnd may also run on the session cleaner thread or
// on the deactivating thread.
//
// Destruction deactivates first. A class derived from VxCustomHTTPServer
// that overrides a Fire... step or ExecuteStep must write Active false in its
// own destructor, so that no connection thread calls into it while it is
// being torn down.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "core/Stream.h"
#include "core/Text.h"
#include "http/Authentication.h"
#include "http/HTTPCommandType.h"
#include "http/HTTPResponseInfo.h"
#include "http/HTTPServerExceptions.h"
#include "http/HTTPSession.h"
#include "net/TCPServer.h"

class VxContext;
class VxHeaderList;
class VxHTTPRequestInfo;
class VxThreadSafeMimeTable;

namespace http {
class RequestLoop;
}

// Once per request, right after the header block was read; clearing
// VContinueProcessing (preset true) refuses the request.
using VxHTTPHeadersAvailableEvent = std::function<void(
    VxContext* AContext, const String& AUri, VxHeaderList& AHeaders, bool& VContinueProcessing)>;
// The answer to headers refused by OnHeadersAvailable: status (preset 403),
// reason text and content (both preset empty: the status table's text, no body).
using VxHTTPHeadersBlockedEvent =
    std::function<void(VxContext* AContext, VxHeaderList& AHeaders, int& VResponseNo,
                       String& VResponseText, String& VContentText)>;
// Then the answer as it stands, to change further: header lines of its own
// (a challenge), its content type. The connection closes after it whatever
// the handler does.
using VxHTTPHeadersRefusedEvent = std::function<void(VxContext* AContext, VxHeaderList& AHeaders,
                                                     VxHTTPResponseInfo& AResponseInfo)>;
// An "Expect" header of an HTTP/1.1 request whose body has not arrived yet;
// VContinueProcessing is preset to (AExpectations is "100-continue").
using VxHTTPHeaderExpectationsEvent = std::function<void(
    VxContext* AContext, const String& AExpectations, bool& VContinueProcessing)>;
// A body is about to be read: the handler may supply the stream it goes to
// (preset none: an in-memory stream). The request record owns the stream.
using VxHTTPCreatePostStream = std::function<void(VxContext* AContext, VxHeaderList& AHeaders,
                                                  std::unique_ptr<VxStream>& VPostStream)>;
// An urlencoded form body was copied into FormParams; VCanFree (preset true)
// left true frees PostStream now.
using VxHTTPDoneWithPostStream =
    std::function<void(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo, bool& VCanFree)>;
// A session cookie named no session; clearing VContinueProcessing stops the
// request from being dispatched (its response is written as it stands).
using VxHTTPInvalidSessionEvent = std::function<void(
    VxContext* AContext, VxHTTPRequestInfo& ARequestInfo, VxHTTPResponseInfo& AResponseInfo,
    bool& VContinueProcessing, const String& AInvalidSessionID)>;
// A session is about to be created: the handler may supply it (preset none).
using VxHTTPCreateSession =
    std::function<void(VxContext* ASender, std::shared_ptr<VxHTTPSession>& VHTTPSession)>;
using VxHTTPSessionStartEvent = std::function<void(VxHTTPSession& Sender)>;
using VxHTTPSessionEndEvent = std::function<void(VxHTTPSession& Sender)>;
// The application's answer to one request: reads the request record and
// fills the response record, which the loop then writes.
using VxHTTPCommandEvent = std::function<void(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                              VxHTTPResponseInfo& AResponseInfo)>;
// A command event raised AException (not a socket error); the response
// already holds status 500 and the message, and may be changed here.
using VxHTTPCommandError =
    std::function<void(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                       VxHTTPResponseInfo& AResponseInfo, const std::exception& AException)>;
// A request body could not be kept because the temporary folder is full
// (AException, a VxTemporaryFolderFullError). The request is not
// dispatched; the response already holds status 507 "Stockage insuffisant"
// and closes the connection (the rest of the body is not read). The
// handler may give it a body and report the fault.
using VxHTTPBodyNotStoredEvent =
    std::function<void(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                       VxHTTPResponseInfo& AResponseInfo, const std::exception& AException)>;
// Whether a connection on APort speaks TLS (only asked of TLS-capable I/O
// handlers, which this system does not have).
using VxHTTPQuerySSLPortEvent = std::function<void(VxPort APort, bool& VUseSSL)>;

class VxCustomHTTPServer : public VxCustomTCPServer,
                           public http::IResponseServer,
                           public http::ISessionServer {
 public:
  // Port of the default binding of a new server.
  static constexpr VxPort kDefaultHTTPPort = 80;
  // Header lines a request may bring by default.
  static constexpr int kDefaultMaximumHeaderLineCount = 1024;  // lines
  // Longest request line; a longer one is answered 414.
  static constexpr int kMaxRequestLineBytes = 8 * 1024;  // bytes, line end excluded
  // Largest head (request line and header lines, every line end and the
  // closing empty line included); a larger one is answered 431, as are
  // more header lines than MaximumHeaderLineCount.
  static constexpr int kMaxHeadBytes = 64 * 1024;  // bytes
  static_assert(kMaxHeadBytes >= kMaxRequestLineBytes + 2, "a request line fits in a head");
  // Largest request body kept in memory; a larger one goes to an unnamed
  // temporary file (http::RequestBodyStream).
  static constexpr int64_t kMaxBodyInMemory = int64_t{1024} * 1024;  // bytes
  // Default of MaxBodyBytes.
  static constexpr int64_t kMaxBodyBytes = int64_t{2} * 1024 * 1024 * 1024;  // bytes
  // Default of HeadTimeout.
  static constexpr int kDefaultHeadTimeout = 30 * 1000;  // ms
  // Default of KeepAliveTimeout.
  static constexpr int kDefaultKeepAliveTimeout = 75 * 1000;  // ms
  // Default of BodyTimeout.
  static constexpr int kDefaultBodyTimeout = 30 * 1000;  // ms
  // Default of MaxConnections.
  static constexpr int kDefaultMaxConnections = 16384;  // connections

  // Owner's thread. Defaults as documented at each property; the MIME table
  // is created empty and fills itself on its first lookup.
  VxCustomHTTPServer();
  // Deactivates (StopServer of this class), then frees the MIME table and an
  // implicit session list, then the TCP server.
  ~VxCustomHTTPServer() override;

  // Create a session for a request that brings none. Default false.
  bool AutoStartSession() const override { return FAutoStartSession; }
  void SetAutoStartSession(bool value) { FAutoStartSession = value; }
  // Allow several requests on one connection. Default false.
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool value) { FKeepAlive = value; }
  // Header lines allowed per request (more are answered 431); 0 or less:
  // only kMaxHeadBytes bounds them. Default 1024.
  int MaximumHeaderLineCount() const { return FMaximumHeaderLineCount; }
  void SetMaximumHeaderLineCount(int value) { FMaximumHeaderLineCount = value; }
  // How long a request's head may take to arrive whole, from its first byte
  // (on a new connection: from the connection's start); a head cut short is
  // answered 408 and the connection closed. 0 or less: no limit.
  // Default kDefaultHeadTimeout.
  int HeadTimeout() const { return FHeadTimeout; }
  void SetHeadTimeout(int value) { FHeadTimeout = value; }
  // How long a kept-alive connection waits for the next request's first
  // byte before it is closed (without an answer). 0 or less: no limit.
  // Default kDefaultKeepAliveTimeout.
  int KeepAliveTimeout() const { return FKeepAliveTimeout; }
  void SetKeepAliveTimeout(int value) { FKeepAliveTimeout = value; }
  // The longest pause between two arrivals of a request body's bytes (chunk
  // lines included); a longer one is answered 408 and the connection closed.
  // It becomes the connection's read time-out. 0 or less: no limit.
  // Default kDefaultBodyTimeout.
  int BodyTimeout() const { return FBodyTimeout; }
  void SetBodyTimeout(int value) { FBodyTimeout = value; }
  // Largest request body; a larger one is answered 413 (before it is read
  // when its length is announced). Default kMaxBodyBytes.
  int64_t MaxBodyBytes() const { return FMaxBodyBytes; }
  void SetMaxBodyBytes(int64_t value) { FMaxBodyBytes = value; }
  // Decode parameters into Params. Default true.
  bool ParseParams() const { return FParseParams; }
  void SetParseParams(bool value) { FParseParams = value; }
  // Serve a request as the method its X-HTTP-Method-Override header names
  // (never to or from HEAD, CommandOf) instead of its request line's.
  // Default false: the method is the request line's.
  bool HonoursMethodOverride() const { return FHonoursMethodOverride; }
  void SetHonoursMethodOverride(bool value) { FHonoursMethodOverride = value; }
  // The "Server" header text, trimmed when used; none is sent while empty.
  const String& ServerSoftware() const { return FServerSoftware; }
  void SetServerSoftware(const String& value) { FServerSoftware = value; }
  // Sessions on or off. Default false; activation with SessionTimeOut 0 sets
  // it false. Raises VxHTTPCannotSwitchSessionStateWhenActiveError while Active.
  bool SessionState() const override { return FSessionState; }
  void SetSessionState(bool value);
  // Session lifetime in milliseconds, handed to the session list at
  // activation; 0 switches sessions off at activation. Default 0.
  int SessionTimeOut() const { return FSessionTimeOut; }
  void SetSessionTimeOut(int value) { FSessionTimeOut = value; }
  // File name to content type, used by ServeFile. Owned; any thread.
  VxThreadSafeMimeTable& MIMETable() { return *FMIMETable; }
  // The session store: one given by the application (not owned; it must
  // outlive its use by the server), the server's own while active (owned),
  // or none.
  VxHTTPCustomSessionList* SessionList() const override { return FSessionList; }
  // Raises VxError while Active when the value differs; otherwise an
  // implicit list is freed first.
  void SetSessionList(VxHTTPCustomSessionList* value);

  // Session operations for the application; connection threads.
  // A new session for the request (none when sessions are off or there is no
  // list), with its cookie added to the response.
  std::shared_ptr<VxHTTPSession> CreateSession(VxContext* AContext,
                                               VxHTTPResponseInfo& HTTPResponse,
                                               VxHTTPRequestInfo& HTTPRequest);
  // Ends the session of that identifier and address; false when none.
  bool EndSession(const String& SessionName, const String& RemoteIP = String());

  // The content type of a file name from MIMETable.
  String FileMIMEType(const String& fileName) override;
  void FileMIMETypeInto(const String& fileName, String& type) override;

  // Events, all optional; see the types above. Connection threads.
  VxHTTPHeadersAvailableEvent OnHeadersAvailable;
  VxHTTPHeadersBlockedEvent OnHeadersBlocked;
  VxHTTPHeadersRefusedEvent OnHeadersRefused;
  VxHTTPHeaderExpectationsEvent OnHeaderExpectations;
  VxHTTPCreatePostStream OnCreatePostStream;
  VxHTTPDoneWithPostStream OnDoneWithPostStream;
  VxHTTPParseAuthenticationEvent OnParseAuthentication;
  VxHTTPInvalidSessionEvent OnInvalidSession;
  VxHTTPCreateSession OnCreateSession;
  VxHTTPSessionStartEvent OnSessionStart;
  VxHTTPSessionEndEvent OnSessionEnd;
  // Requests of type hcHEAD, hcGET and hcPOST.
  VxHTTPCommandEvent OnCommandGet;
  // Every other request.
  VxHTTPCommandEvent OnCommandOther;
  VxHTTPCommandError OnCommandError;
  VxHTTPBodyNotStoredEvent OnBodyNotStored;
  VxHTTPQuerySSLPortEvent OnQuerySSLPort;

 protected:
  // No TLS-capable I/O handler exists here, so only the TCP server's step runs.
  void FireConnect(VxContext* AContext) override;
  // One request of the connection (http::ServeStep); false when the
  // connection is finished. The thread serving the connection.
  bool ExecuteStep(VxContext* AContext) override;
  // HeadTimeout from the connection's start before its first request,
  // KeepAliveTimeout from the last answer after it (http::IdleDeadline).
  uint64_t IdleDeadline(VxContext* AContext) override;
  // Sets up the session store (list, time-out, notifications, cleaner
  // thread), then the TCP server's start.
  void StartServer() override;
  // The TCP server's stop (every connection thread ended), then the session
  // store's: cleaner thread stopped, implicit list freed or explicit list
  // cleared.
  void StopServer() override;
  // Answers a connection over the limit 503 "Service indisponible" with
  // "Connection: close", header only, in one small send that a new
  // connection's empty socket buffer takes at once. Listener thread.
  void MaxConnectionsReached(VxIOHandler* ioHandler) override;

  // The event steps: each calls its event when assigned, with its presets.
  virtual std::unique_ptr<VxStream> FireCreatePostStream(VxContext* AContext,
                                                         VxHeaderList& AHeaders);
  // Then frees PostStream when VCanFree stayed true.
  virtual void FireDoneWithPostStream(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo);
  void FireCreateSession(VxContext* AContext,
                         std::shared_ptr<VxHTTPSession>& VHTTPSession) override;
  void FireInvalidSession(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                          VxHTTPResponseInfo& AResponseInfo, bool& VContinueProcessing,
                          const String& AInvalidSessionID) override;
  virtual void FireCommandGet(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                              VxHTTPResponseInfo& AResponseInfo);
  virtual void FireCommandOther(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                VxHTTPResponseInfo& AResponseInfo);
  virtual void FireCommandError(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                VxHTTPResponseInfo& AResponseInfo,
                                const std::exception& AException);
  virtual void FireBodyNotStored(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                 VxHTTPResponseInfo& AResponseInfo,
                                 const std::exception& AException);
  virtual bool FireHeadersAvailable(VxContext* AContext, const String& AUri,
                                    VxHeaderList& AHeaders);
  virtual void FireHeadersBlocked(VxContext* AContext, VxHeaderList& AHeaders, int& VResponseNo,
                                  String& VResponseText, String& VContentText);
  virtual void FireHeadersRefused(VxContext* AContext, VxHeaderList& AHeaders,
                                  VxHTTPResponseInfo& AResponseInfo);
  virtual bool FireHeaderExpectations(VxContext* AContext, const String& AExpectations);
  // True without an event.
  virtual bool FireQuerySSLPort(VxPort APort);
  virtual void FireSessionEnd(VxHTTPSession& Sender);
  virtual void FireSessionStart(VxHTTPSession& Sender);

 private:
  // The loop fires the events above on the connection's thread; the Fire
  // steps stay protected, for a derived server to override.
  friend class http::RequestLoop;

  // Stops the cleaner thread, then frees an implicit list or clears an
  // explicit one (which ends every remaining session).
  void StopSessionStore();
  void FreeImplicitSessionList();

  bool FAutoStartSession = false;
  bool FKeepAlive = false;
  int FMaximumHeaderLineCount = kDefaultMaximumHeaderLineCount;
  int FHeadTimeout = kDefaultHeadTimeout;            // ms
  int FKeepAliveTimeout = kDefaultKeepAliveTimeout;  // ms
  int FBodyTimeout = kDefaultBodyTimeout;            // ms
  int64_t FMaxBodyBytes = kMaxBodyBytes;             // bytes
  bool FParseParams = true;
  bool FHonoursMethodOverride = false;
  String FServerSoftware;
  bool FSessionState = false;
  int FSessionTimeOut = 0;  // ms
  const std::unique_ptr<VxThreadSafeMimeTable> FMIMETable;
  VxHTTPCustomSessionList* FSessionList = nullptr;  // FImplicitSessionList when implicit
  std::unique_ptr<VxHTTPCustomSessionList> FImplicitSessionList;
  std::unique_ptr<VxHTTPSessionCleanerThread> FSessionCleanupThread;
};

// The same component; the window's instance is one of these.
class VxHTTPServer : public VxCustomHTTPServer {
 public:
  VxHTTPServer() = default;
  // Deactivates before anything of the object goes.
  ~VxHTTPServer() override;
};
