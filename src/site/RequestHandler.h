// The program's answer to every request: a file of the site folder sent as
// it is (with its validators, conditional answers and byte ranges,
// StaticFile.h), a ".php" file run by PHP, a folder listed (or, with index
// pages on, answered with its index page, IndexPages.h), anything else the
// front controller when the settings name one (Route.h), else the 404 page.
// A listed folder asked with the query "zip" ("/docs/?zip") answers with
// its zip archive, streamed while it is made (FolderArchive.h).
// GET, HEAD and POST serve the site; OPTIONS and the other methods get 204
// and 405 (SiteMethods.h), except on a script, which receives every method.
//
// PHP runs through the FastCGI pool when the interpreter setting names
// php-cgi (the script then gets the whole request and writes its own header,
// see PhpGateway.h), on the command line otherwise. The handler leaves the
// content type to the engine except for static files, which get their type
// from the server's MIME table, and for generated pages holding characters
// that ISO-8859-1 lacks, which go out in UTF-8.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "core/Text.h"
#include "site/ServingSettings.h"

class VxContext;
class VxHeaderList;
class VxHTTPRequestInfo;
class VxHTTPResponseInfo;

namespace site {

class CompressedTextCache;
class CurrentSiteFolder;
class PasswordGuard;
class PhpGateway;
class SiteFolder;
class StopSignal;
struct SiteTarget;
enum class RouterFault;

// Log levels of the handler's entries.
inline constexpr int kLogLevelRequest = 0;  // the "Requete(...)" entry
inline constexpr int kLogLevelDetail = 1;   // script output, errors, ended scripts

// What the handler takes from the program around it besides its settings.
// Each callback is called on connection threads, several at once, and must
// allow that.
struct HandlerHost {
  // Appends an entry to the activity log when `level` passes `logMode` (the
  // handler's settings' log mode); raises when it cannot. Required.
  std::function<void(const String& message, int level, int logMode)> writeLog;
  // Raised while serving stops: every script running then, and every one
  // started until it is cleared, is ended and answered 503 (a FastCGI
  // script with its worker), and so is every request waiting for a PHP
  // worker. Those answers go out before the handler returns, and the stop
  // waits for the ones of requests that began before it. Borrowed; null:
  // scripts end by themselves or at the time limit only.
  const StopSignal* scriptStop = nullptr;
};

class RequestHandler {
 public:
  // `settings` (not null) are shared for the handler's life and never
  // change: the site folder, the interpreter, the script time limit, the
  // log mode, whether folders answer with their index page, the front
  // controller and PHP's own ini folder.
  RequestHandler(SharedServingSettings settings, HandlerHost host);
  // Stops PHP (site::PhpGateway): no php-cgi outlives the handler.
  ~RequestHandler();
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  // The command handler (VxHTTPCommandEvent) for every method: the server's
  // OnCommandGet and OnCommandOther both. Connection threads, several at
  // once; reads only its settings, which never change, calls the host and
  // PHP's gateway, which takes brief locks of its own. Blocks while a script
  // runs. Errors other than an unreadable file are not caught: the engine
  // answers them with status 500 and the message. `AContext` gives the
  // FastCGI way the connection's addresses.
  void CommandGet(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                  VxHTTPResponseInfo& AResponseInfo) const;

  // The server's OnHeadersAvailable, before any body is read: with a site
  // password, whether the head's Authorization carries it (PasswordGuard.h;
  // a throttled address waits here first); then whether the body announced
  // is one this request may send (AnnouncedBodyAllowed). Connection threads,
  // several at once.
  bool HeadersAvailable(VxContext* AContext, const String& AUri,
                        const VxHeaderList& AHeaders) const;
  // The server's OnHeadersBlocked, then OnHeadersRefused, after
  // HeadersAvailable refused: a head without the site password gets the 401
  // answer with its challenge, any other the 413 answer and its page.
  void HeadersBlocked(const VxHeaderList& AHeaders, int& VResponseNo, String& VContentText) const;
  void HeadersRefused(const VxHeaderList& AHeaders, VxHTTPResponseInfo& AResponseInfo) const;
  // Says in the log when the password setting is no hash this program
  // can check (nobody is admitted then). The program calls it once serving
  // has started.
  void CheckPasswordSetting() const;
  // Whether the site has a password; any thread.
  bool HasPassword() const { return FPassword != nullptr; }

  // The server's OnBodyNotStored: the request's body found no room in the
  // temporary folder. Gives the 507 answer its page and logs the fault
  // (raises when the log cannot be written). Connection threads.
  void BodyNotStored(const VxHTTPRequestInfo& ARequestInfo, VxHTTPResponseInfo& AResponseInfo,
                     const std::exception& AException) const;

  // The largest body the server should read (its MaxBodyBytes): the
  // engine's default, or the upload limit when uploads are on and it is larger.
  int64_t BodyLimit() const;

  // PHP for this handler's settings: the program around it starts the
  // gateway once serving has started and stops it once serving has stopped.
  PhpGateway& Php() const { return *FPhp; }

 private:
  // Sends the file `target` has open (opened again by its path only when it
  // could not be opened while routing, for the error that names it).
  void ServeFile(const VxHTTPRequestInfo& ARequestInfo, const String& document, SiteTarget& target,
                 VxHTTPResponseInfo& AResponseInfo) const;
  // A script file (with its path info, FastCGI only): through FastCGI (or
  // the 502 page without a usable PHP), else on the command line. While
  // serving stops, the answer is written before this returns (see
  // HandlerHost::scriptStop).
  void AnswerScript(const SiteFolder& site, const SiteTarget& target, const String& pathInfo,
                    VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                    VxHTTPResponseInfo& AResponseInfo) const;
  void AnswerScriptNow(const SiteFolder& site, const SiteTarget& target, const String& pathInfo,
                       VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                       VxHTTPResponseInfo& AResponseInfo) const;
  // Writes the answer at once when the stop signal is raised and nothing
  // was written yet: the stop closes the connection once the answers it
  // waits for are out (StopSignal::AnswerHold).
  void SendWhileStopping(const VxHTTPRequestInfo& ARequestInfo,
                         VxHTTPResponseInfo& AResponseInfo) const;
  void RunScript(const String& document, const String& scriptPath,
                 VxHTTPResponseInfo& AResponseInfo) const;
  // 204 for OPTIONS, 405 and its page for any other method; "Allow" in both.
  void AnswerOtherMethod(const VxHTTPRequestInfo& ARequestInfo,
                         VxHTTPResponseInfo& AResponseInfo) const;
  // 301 to the folder the document names, with its final "/".
  void RedirectToFolder(const VxHTTPRequestInfo& ARequestInfo,
                        VxHTTPResponseInfo& AResponseInfo) const;
  void ListFolder(SiteTarget& folder, VxHTTPResponseInfo& AResponseInfo) const;
  // The folder's zip archive, in chunks as it is made (none for HEAD). A
  // failure to make it, or a stop of serving, cuts the answer short and is
  // logged; the connection's errors pass on.
  void SendFolderArchive(const SiteFolder& site, const SiteTarget& folder,
                         const VxHTTPRequestInfo& ARequestInfo,
                         VxHTTPResponseInfo& AResponseInfo) const;
  // False when the body announced is above what this request may send:
  // with uploads on, a multipart body to a folder above the upload limit,
  // any other above the engine's default limit (the server's own limit,
  // BodyLimit, being raised for uploads). Reads the site folder only for a
  // body above a limit.
  bool AnnouncedBodyAllowed(const String& AUri, const VxHeaderList& AHeaders) const;
  // Whether a site password is set and the head does not carry it.
  bool LacksPassword(const VxHeaderList& AHeaders) const;
  // Whether a request to a folder sends files to it: uploads on, POST and
  // a multipart/form-data body.
  bool IsUpload(const VxHTTPRequestInfo& ARequestInfo) const;
  // Writes the files of the request's body into `folder` and answers: 303
  // back to the listing once any file landed (or none was sent), else 400,
  // 413, 403 or 507 with their page. Each file landed is logged.
  void ReceiveUpload(const SiteTarget& folder, const VxHTTPRequestInfo& ARequestInfo,
                     VxHTTPResponseInfo& AResponseInfo) const;
  void AnswerNotFound(const String& document, const String& localPath,
                      VxHTTPResponseInfo& AResponseInfo) const;

  // Says in the log, the first time only, why the front controller could
  // not take a request.
  void LogRouterFault(RouterFault fault) const;

  // Writes through the host under the settings' log mode.
  void WriteLog(const String& message, int level) const;

  const SharedServingSettings FSettings;
  // The settings' site folder, else the executable folder followed by
  // "www", opened when serving starts.
  const std::unique_ptr<CurrentSiteFolder> FSite;
  const HandlerHost FHost;
  // The gzip forms of the site's text files; any thread (its own locks).
  const std::unique_ptr<CompressedTextCache> FCompressed;
  // The site password's check; null without one.
  const std::unique_ptr<PasswordGuard> FPassword;
  // Whether LogRouterFault has spoken; connection threads.
  mutable std::atomic<bool> FRouterFaultLogged{false};
  const std::unique_ptr<PhpGateway> FPhp;  // last: it logs through the members above
};

}  // namespace site
