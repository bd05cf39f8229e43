/*
 * Answers HTTP requests for one site folder. HeadersAvailable judges the password and the
 * announced body size from the head alone, and HeadersBlocked and HeadersRefused fill in the
 * refusal. CommandGet checks the password again, turns method and document into a route, and
 * passes the request to the branch for a file, script, folder, redirect or error; a folder is then
 * sent as an archive, receives an upload or is listed. The methods share the settings, which are
 * only read here, and the log. Local paths and system messages go to that log, while the pages are
 * built from the requested document.
 */
#include "site/RequestHandler.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "core/Exception.h"
#include "core/FileName.h"
#include "core/Stream.h"
#include "core/StringList.h"
#include "core/TemporaryFile.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/HTTPStatus.h"
#include "http/HeaderList.h"
#include "http/RequestLoopText.h"
#include "http/ResponseWriter.h"
#include "net/Context.h"
#include "net/SocketHandle.h"
#include "site/CommandLine.h"
#include "site/CompressedTextCache.h"
#include "site/ErrorPage.h"
#include "site/FolderArchive.h"
#include "site/FolderListing.h"
#include "site/FolderUpload.h"
#include "site/HtmlText.h"
#include "site/IndexPages.h"
#include "site/ListingOrder.h"
#include "site/LogText.h"
#include "site/MultipartParser.h"
#include "site/PasswordGuard.h"
#include "site/PasswordHash.h"
#include "site/PhpEnvironment.h"
#include "site/PhpGateway.h"
#include "site/PhpProgram.h"
#include "site/RequestLogEntry.h"
#include "site/Route.h"
#include "site/ScriptRunner.h"
#include "site/SiteFolder.h"
#include "site/SiteMethods.h"
#include "site/SitePaths.h"
#include "site/StaticFile.h"
#include "site/StopSignal.h"

namespace site {
namespace {

// Bytes of a command-line script's error output that reach the log.
constexpr size_t kMaxLoggedErrorOutput = 65536;

// Sets a text the handler generated as the body. The engine sends text in
// ISO-8859-1 unless told otherwise; a text holding a character that
// ISO-8859-1 lacks goes out in UTF-8 instead and says so, anything else
// keeps the engine's default bytes and type.
void SetGeneratedText(VxHTTPResponseInfo& response, String text) {
  // Looked at before the text is moved away below. "é" (U+00E9) fits and keeps the default, while
  // a single "€" (U+20AC) switches the whole page to UTF-8.
  const bool beyondLatin1 =
      std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  response.SetContentText(std::move(text));
  if (beyondLatin1) response.SetContentType(u"text/html; charset=UTF-8");
}

// The bytes a command-line script wrote as the body, exactly as written;
// labelled as PHP labels its pages (its default_charset is UTF-8).
void SetScriptOutput(VxHTTPResponseInfo& response, VxBytes output) {
  // A script that printed nothing leaves the response without a body stream or type from here.
  if (output.empty()) return;
  auto body = std::make_unique<VxMemoryStream>();
  body->WriteBuffer(output.data(), static_cast<int64_t>(output.size()));
  // Back to the first byte, since the same stream that was just written is read as the body.
  body->SetPosition(0);
  response.SetContentStream(std::move(body));
  response.SetContentType(u"text/html; charset=UTF-8");
}

// A script's error output as one log entry: its UTF-8 text, the first
// kMaxLoggedErrorOutput bytes, without the final line break.
String ScriptErrorText(const VxBytes& errors) {
  const size_t kept = std::min(errors.size(), kMaxLoggedErrorOutput);
  return core::TrimRight(
      core::FromUtf8(std::string_view(reinterpret_cast<const char*>(errors.data()), kept)));
}

}  // namespace

// A null FPassword means that the site has no password, and the other methods test for that.
// Without a configured site folder, the default name is appended to the executable's folder. The
// log callbacks capture this and reach FHost and FSettings through WriteLog, so they must not be
// called once the handler is gone.
RequestHandler::RequestHandler(SharedServingSettings settings, HandlerHost host)
    : FSettings(std::move(settings)),
      FSite(std::make_unique<CurrentSiteFolder>(
          !FSettings->siteFolder.empty() ? FSettings->siteFolder
                                         : FSettings->executableFolder + String(kSiteFolderName))),
      FHost(std::move(host)),
      FCompressed(std::make_unique<CompressedTextCache>()),
      FPassword(FSettings->HasPassword()
                    ? std::make_unique<PasswordGuard>(
                          FSettings->passwordHash, FSettings->passwordThrottle,
                          [this](const String& message) { WriteLog(message, kLogLevelDetail); })
                    : nullptr),
      FPhp(std::make_unique<PhpGateway>(
          FSettings, [this](const String& message, int level) { WriteLog(message, level); },
          FHost.scriptStop)) {}

RequestHandler::~RequestHandler() = default;

void RequestHandler::CheckPasswordSetting() const {
  // Such a value (a password typed into the file by hand) admits nobody.
  if (FPassword && !IsPasswordHash(FSettings->passwordHash)) {
    WriteLog(
        u"Mot de passe : la clé motDePasse n'est pas une empreinte scrypt valide ; "
        u"aucune requête ne sera servie. Saisissez le mot de passe dans la fenêtre.",
        kLogLevelDetail);
  }
}

// Nothing is filtered here: the level and the configured log mode go to the host along with the
// message.
void RequestHandler::WriteLog(const String& message, int level) const {
  FHost.writeLog(message, level, FSettings->logMode);
}

// The password comes first, so a client that is not admitted never causes the route lookup that
// AnnouncedBodyAllowed may do. The peer address goes to the guard with the header and is empty
// when there is no context or binding.
bool RequestHandler::HeadersAvailable(VxContext* AContext, const String& AUri,
                                      const VxHeaderList& AHeaders) const {
  if (FPassword) {
    const VxSocketHandle* binding = AContext != nullptr ? AContext->Binding() : nullptr;
    if (!FPassword->Admits(AHeaders.Values(u"Authorization"),
                           binding != nullptr ? binding->PeerIP() : String())) {
      return false;
    }
  }
  return AnnouncedBodyAllowed(AUri, AHeaders);
}

// HeadersAvailable returns only a bool, so the two refusal methods ask again here to tell a
// missing password from a body that is too large.
bool RequestHandler::LacksPassword(const VxHeaderList& AHeaders) const {
  return FPassword && !FPassword->CarriesAcceptedPassword(AHeaders.Values(u"Authorization"));
}

void RequestHandler::HeadersBlocked(const VxHeaderList& AHeaders, int& VResponseNo,
                                    String& VContentText) const {
  // The 401 is made whole by HeadersRefused, which can add its challenge.
  if (LacksPassword(AHeaders)) return;
  // With the password accepted, or none set, the refusal is put down to the announced body: 413,
  // with the upload limit named on the page.
  VResponseNo = http::status::kContentTooLarge;
  VContentText = UploadTooLargePage(FSettings->uploadLimit);
}

// Adds nothing when the password is in order, so the 413 set by HeadersBlocked stands.
void RequestHandler::HeadersRefused(const VxHeaderList& AHeaders,
                                    VxHTTPResponseInfo& AResponseInfo) const {
  if (LacksPassword(AHeaders)) AnswerPasswordRequired(AResponseInfo);
}

void RequestHandler::CommandGet(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                VxHTTPResponseInfo& AResponseInfo) const {
  // A server that did not check the head (no OnHeadersAvailable) still
  // serves nothing without the password; the check that passed costs one
  // HMAC here.
  if (FPassword &&
      !FPassword->CarriesAcceptedPassword(ARequestInfo.RawHeaders().Values(u"Authorization"))) {
    AnswerPasswordRequired(AResponseInfo);
    return;
  }
  const String& document = ARequestInfo.Document();
  // Comes after the password check, so a request turned away just above leaves no request entry in
  // the log.
  WriteLog(RequestLogEntry(ARequestInfo), kLogLevelRequest);

  // Held for the whole answer: the folder the route was decided in.
  const std::shared_ptr<const SiteFolder> site = FSite->Get();
  RouteSettings routing{.site = *site,
                        .indexPages = FSettings->indexPages,
                        .scriptPathInfo = true,
                        .router = FSettings->router};
  // The first routing accepts a path info, as in "/a.php/x". Asking for the PHP program may run
  // the interpreter to check it, so that is put off until a route really has a path info.
  Route route = RouteOf(ARequestInfo.CommandType(), document, routing);
  // Only the FastCGI way hands a script its path info; the command-line way
  // answers such a document as if it named no script.
  if (route.kind == RouteKind::kScript && !route.pathInfo.empty() &&
      FPhp->Program().way != PhpWay::kFastCgi) {
    routing.scriptPathInfo = false;
    route = RouteOf(ARequestInfo.CommandType(), document, routing);
  }
  // Logged after the possible second routing, which replaces the whole route, so only a fault of
  // the final decision counts.
  if (route.routerFault != RouterFault::kNone) LogRouterFault(route.routerFault);
  switch (route.kind) {
    case RouteKind::kFile:
      ServeFile(ARequestInfo, document, route.target, AResponseInfo);
      return;
    case RouteKind::kScript:
      AnswerScript(*site, route.target, route.pathInfo, AContext, ARequestInfo, AResponseInfo);
      return;
    case RouteKind::kFolder:
      // The query must equal the archive query as a whole; with a further parameter, the folder is
      // listed. A POST carrying it goes on to the upload test.
      if (ARequestInfo.QueryParams() == kArchiveQuery &&
          (ARequestInfo.CommandType() == hcGET || ARequestInfo.CommandType() == hcHEAD)) {
        SendFolderArchive(*site, route.target, ARequestInfo, AResponseInfo);
        return;
      }
      // IsUpload must be asked before ReceiveUpload, which relies on the body stream and boundary
      // it found. A POST to a folder that is no upload gets the listing.
      if (IsUpload(ARequestInfo)) {
        ReceiveUpload(route.target, ARequestInfo, AResponseInfo);
        return;
      }
      ListFolder(route.target, AResponseInfo);
      return;
    case RouteKind::kRedirect:
      RedirectToFolder(ARequestInfo, AResponseInfo);
      return;
    case RouteKind::kMethodNotAllowed:
      AnswerOtherMethod(ARequestInfo, AResponseInfo);
      return;
    case RouteKind::kNotFound:
      AnswerNotFound(document, route.target.path, AResponseInfo);
      return;
  }
}

// exchange returns the previous value, so among several threads only the first caller goes on to
// write. The flag is shared by both kinds of fault: once one has been logged, a different one
// later is not.
void RequestHandler::LogRouterFault(RouterFault fault) const {
  // Every request for a missing document meets the same fault: said once.
  if (FRouterFaultLogged.exchange(true)) return;
  const String router = EscapeForLog(FSettings->router);
  switch (fault) {
    case RouterFault::kMissing:
      WriteLog(u"Script routeur introuvable dans le dossier du site : " + router +
                   u" (les url absentes reçoivent la page 404).",
               kLogLevelDetail);
      return;
    case RouterFault::kOutsideSite:
      WriteLog(u"Script routeur hors du dossier du site ou caché : " + router +
                   u" (les url absentes reçoivent la page 404).",
               kLogLevelDetail);
      return;
    case RouterFault::kNone:
      return;
  }
}

void RequestHandler::AnswerOtherMethod(const VxHTTPRequestInfo& ARequestInfo,
                                       VxHTTPResponseInfo& AResponseInfo) const {
  AResponseInfo.SetResponseNo(OtherMethodStatus(ARequestInfo.CommandType()));
  AResponseInfo.CustomHeaders().SetValues(u"Allow", String(kAllowedMethods));
  // The Allow header goes out with whichever status was chosen, but the page is made only for 405.
  if (AResponseInfo.ResponseNo() == http::status::kMethodNotAllowed) {
    SetGeneratedText(AResponseInfo,
                     MethodNotAllowedPage(ARequestInfo.Command(), ARequestInfo.Document()));
  }
}

void RequestHandler::RedirectToFolder(const VxHTTPRequestInfo& ARequestInfo,
                                      VxHTTPResponseInfo& AResponseInfo) const {
  AResponseInfo.SetResponseNo(http::status::kMovedPermanently);
  AResponseInfo.SetLocation(
      FolderRedirectLocation(ARequestInfo.Document(), ARequestInfo.QueryParams()));
}

void RequestHandler::ServeFile(const VxHTTPRequestInfo& ARequestInfo, const String& document,
                               SiteTarget& target, VxHTTPResponseInfo& AResponseInfo) const {
  std::unique_ptr<VxFileStream> file;
  try {
    // A file already opened while routing is served through that descriptor instead of being
    // opened again by its path, so what is sent is the file the route was decided on, even if the
    // path names another by now.
    if (target.opened.Valid()) {
      // The target ends here: its real path becomes the stream's name.
      file = std::make_unique<VxFileStream>(target.opened.Get(), std::move(target.realPath),
                                            target.status);
      // Given up only once the stream exists: had the constructor thrown, the target would still
      // hold the descriptor.
      target.opened.Release();
    } else {
      // Opening by path can fail here, for instance when the file may not be read; the handler
      // below then answers 500.
      file = std::make_unique<VxFileStream>(target.realPath, fmOpenRead | fmShareDenyWrite);
    }
  } catch (const EFOpenError& error) {
    // The message names the local file: it is for the user's log, the
    // client learns only which document failed.
    WriteLog(EscapeForLog(error.Message()), kLogLevelDetail);
    AResponseInfo.SetResponseNo(http::status::kInternalServerError);
    SetGeneratedText(AResponseInfo, UnreadableFilePage(document));
    return;
  }
  // The type by the file's extension; the charset only when the file's own
  // text shows it (StaticFile.h).
  http::IResponseServer* server = AResponseInfo.HTTPServer();
  // Looked up into this thread's own memory, kept from one answer to the next.
  static thread_local String mediaType;
  if (server != nullptr) {
    server->FileMIMETypeInto(target.path, mediaType);
  } else {
    // The string outlives the answer, so without this it would still hold the type of the last
    // file served on this thread.
    mediaType.clear();
  }
  AnswerWithFile(ARequestInfo, std::move(file), mediaType, AResponseInfo, FCompressed.get(),
                 target.realPath);
}

void RequestHandler::AnswerScript(const SiteFolder& site, const SiteTarget& target,
                                  const String& pathInfo, VxContext* AContext,
                                  VxHTTPRequestInfo& ARequestInfo,
                                  VxHTTPResponseInfo& AResponseInfo) const {
  // A stop raised from now on waits for this answer before it closes the
  // connection.
  const StopSignal::AnswerHold hold(FHost.scriptStop);
  AnswerScriptNow(site, target, pathInfo, AContext, ARequestInfo, AResponseInfo);
  // Must run while the hold above is alive: the answer is then written before a waiting stop goes
  // on to close the connection.
  SendWhileStopping(ARequestInfo, AResponseInfo);
}

// In normal serving this returns at once and leaves the response to be sent after the handler.
// Once the stop is raised, the answer is written here instead, unless its header has already gone
// out, as writing it a second time would corrupt the exchange. A HEAD request gets the header
// alone.
void RequestHandler::SendWhileStopping(const VxHTTPRequestInfo& ARequestInfo,
                                       VxHTTPResponseInfo& AResponseInfo) const {
  if (FHost.scriptStop == nullptr || !FHost.scriptStop->Raised() ||
      AResponseInfo.HeaderHasBeenWritten()) {
    return;
  }
  AResponseInfo.WriteHeader();
  if (ARequestInfo.CommandType() != hcHEAD) AResponseInfo.WriteContent();
}

void RequestHandler::AnswerScriptNow(const SiteFolder& site, const SiteTarget& target,
                                     const String& pathInfo, VxContext* AContext,
                                     VxHTTPRequestInfo& ARequestInfo,
                                     VxHTTPResponseInfo& AResponseInfo) const {
  PhpScript script;
  script.file = target.realPath;
  script.name = target.document;
  script.pathInfo = pathInfo;
  // The site folder with its links followed, as scripts see it.
  script.siteFolder = site.RealPath();
  // Without a site password the flag stays false, since an Authorization header then belongs to
  // the script's own login. With one, CommandGet has already turned away requests that lack it, so
  // the header here is the site's.
  script.withholdAuthorization =
      FPassword &&
      FPassword->CarriesAcceptedPassword(ARequestInfo.RawHeaders().Values(u"Authorization"));
  // False means that the setting names a command-line program and that nothing has been done to
  // the response yet, so running the script below starts from a clean answer.
  if (FPhp->Answer(script, AContext, ARequestInfo, AResponseInfo)) return;
  RunScript(ARequestInfo.Document(), target.path, AResponseInfo);
}

void RequestHandler::RunScript(const String& document, const String& scriptPath,
                               VxHTTPResponseInfo& AResponseInfo) const {
  // A setting that is not blank is split as written, options included. For a blank one the program
  // found in PATH is used, so php at /usr/bin/php gives that single word.
  std::vector<String> words =
      SplitCommandLine(CommandLineInterpreter(FSettings->interpreter, FPhp->Program()));
  VxBytes output;
  VxBytes errors;
  // Stays like this when there is no interpreter to run; the switch below then falls through to an
  // answer without output.
  RunEnd end = RunEnd::kNotStarted;
  const int timeLimit = FSettings->scriptTimeLimit;
  // Without an interpreter nothing is started: the script itself is never
  // run as a program.
  if (!words.empty()) {
    // Added after the splitting, so a script path with spaces or quotes remains one argument,
    // placed after the interpreter's options.
    words.push_back(scriptPath);
    RunLimits limits;
    // Zero or a negative setting leaves the time limit at the default of RunLimits.
    if (timeLimit > 0) limits.timeLimit = std::chrono::seconds(timeLimit);
    limits.stop = FHost.scriptStop;
    uint32_t exitCode = 0;
    std::vector<std::string> environment = PhpEnvironment();
    if (std::string scanDir = PhpIniScanDirEntry(FSettings->phpIniFolder); !scanDir.empty()) {
      environment.push_back(std::move(scanDir));
    }
    end = RunProgram(words, FolderOf(scriptPath), environment, limits, output, errors, exitCode);
  }
  // An interrupted script's partial output is dropped in favour of an error page, and its error
  // output is not logged. For a finished one the exit code does not matter: what it printed is the
  // page even if it ended with an error.
  switch (end) {
    case RunEnd::kTimedOut:
      WriteLog(u"Script interrompu après " + core::IntToStr(timeLimit) + u" s (délai dépassé) : " +
                   EscapeForLog(scriptPath),
               kLogLevelDetail);
      AResponseInfo.SetResponseNo(http::status::kGatewayTimeout);
      SetGeneratedText(AResponseInfo, ScriptTimedOutPage(document, timeLimit));
      return;
    case RunEnd::kStopped:
      WriteLog(u"Script interrompu (arrêt du serveur) : " + EscapeForLog(scriptPath),
               kLogLevelDetail);
      AResponseInfo.SetResponseNo(http::status::kServiceUnavailable);
      AResponseInfo.SetCloseConnection(true);
      SetGeneratedText(AResponseInfo, ScriptStoppedPage(document));
      return;
    case RunEnd::kNotStarted:
    case RunEnd::kFinished:
      break;
  }
  // What the script wrote to its standard error (PHP's warnings) is for the
  // log; its standard output is the page.
  const String errorText = ScriptErrorText(errors);
  if (!errorText.empty()) WriteLog(errorText, kLogLevelDetail);
  SetScriptOutput(AResponseInfo, std::move(output));
}

void RequestHandler::ListFolder(SiteTarget& folder, VxHTTPResponseInfo& AResponseInfo) const {
  // The opened folder is moved into the call, so the target can no longer be read as a folder
  // afterwards; its document is still used for the page. The flag tells whether this is the root
  // of the site.
  std::vector<ListedEntry> entries =
      ListedEntries(std::move(folder.opened), folder.document == u"/");
  SortForListing(entries);
  AResponseInfo.SetContentText(ListingPage(folder.document, entries, FSettings->uploads));
  AResponseInfo.SetContentType(String(kListingContentType));
  // Made anew at each request: a cache asks again rather than show an old
  // state of the folder.
  AResponseInfo.SetCacheControl(String(kRevalidate));
}

void RequestHandler::SendFolderArchive(const SiteFolder& site, const SiteTarget& folder,
                                       const VxHTTPRequestInfo& ARequestInfo,
                                       VxHTTPResponseInfo& AResponseInfo) const {
  AResponseInfo.SetContentType(String(kArchiveContentType));
  AResponseInfo.SetContentDisposition(AttachmentDisposition(ArchiveFileName(folder.document)));
  AResponseInfo.SetCacheControl(String(kRevalidate));
  http::ResponseWriter& writer = *AResponseInfo.Writer();
  // The headers must be complete before this call, as Begin sends the answer on its way. The
  // length is given as -1 because the archive is produced while it is sent and its size is not
  // known beforehand.
  writer.Begin(AResponseInfo, -1);
  // A HEAD request, for example, ends here with the same headers as a GET, without the folder
  // being read.
  if (!http::AnswerHasBody(&ARequestInfo, AResponseInfo.ResponseNo())) {
    writer.End();
    return;
  }
  VxBytes block;
  const StopSignal* stop = FHost.scriptStop;
  try {
    WriteFolderArchive(
        site, folder,
        [&writer, &block](const uint8_t* data, size_t length) {
          // The same buffer serves each part, so its memory is reused instead of being allocated
          // anew for every block.
          block.assign(data, data + length);
          writer.WritePart(block);
        },
        [stop] { return stop != nullptr && stop->Raised(); });
  } catch (const FolderArchiveError& error) {
    // The answer has begun, so its status can no longer become an error page. Aborting instead of
    // ending keeps the client from taking a cut archive for a whole one.
    writer.Abort();
    WriteLog(EscapeForLog(error.Message()) + u" : " + EscapeForLog(folder.path), kLogLevelDetail);
    return;
  }
  writer.End();
}

void RequestHandler::BodyNotStored(const VxHTTPRequestInfo& ARequestInfo,
                                   VxHTTPResponseInfo& AResponseInfo,
                                   const std::exception& AException) const {
  // The page first: the log may sit on the disk that is full.
  SetGeneratedText(AResponseInfo, InsufficientStoragePage(ARequestInfo.Document()));
  // The program's own exceptions carry their text as a String; for others the bytes of what() are
  // read as UTF-8.
  const auto* own = dynamic_cast<const Exception*>(&AException);
  const String message = own != nullptr ? own->Message() : core::FromUtf8(AException.what());
  WriteLog(u"Erreur 507 : " + EscapeForLog(message) + u" (" +
               EscapeForLog(ARequestInfo.Command() + u" " + ARequestInfo.Document()) + u")",
           kLogLevelDetail);
}

void RequestHandler::AnswerNotFound(const String& document, const String& localPath,
                                    VxHTTPResponseInfo& AResponseInfo) const {
  AResponseInfo.SetResponseNo(http::status::kNotFound);
  SetGeneratedText(AResponseInfo, NotFoundPage(document));
  // The local path is for the user only.
  WriteLog(u"Erreur 404 : " + EscapeForLog(localPath), kLogLevelDetail);
}

namespace {

// The engine's limit on every request body but uploads.
constexpr int64_t kOtherBodyLimit = VxCustomHTTPServer::kMaxBodyBytes;  // bytes

}  // namespace

// The larger limit applies because the kind of request is not known here. If the engine's limit
// were 10 MB and the upload limit 2 GB, this would give 2 GB, and AnnouncedBodyAllowed would hold
// other announced bodies to 10 MB.
int64_t RequestHandler::BodyLimit() const {
  if (!FSettings->uploads) return kOtherBodyLimit;
  return std::max(kOtherBodyLimit, FSettings->uploadLimit);
}

bool RequestHandler::AnnouncedBodyAllowed(const String& AUri, const VxHeaderList& AHeaders) const {
  // Without uploads a single limit holds for all bodies, the one BodyLimit returns, so there is
  // nothing to tell apart.
  if (!FSettings->uploads) return true;
  const std::optional<int64_t> length =
      core::TryStrToInt64(core::Trim(AHeaders.Values(u"Content-Length")));
  // A missing or unreadable length passes, and ReceiveUpload measures such a body once it has
  // arrived. A length within the smaller limit is fine for either kind of request, which spares
  // most requests the routing below.
  if (!length || *length <= std::min(kOtherBodyLimit, FSettings->uploadLimit)) return true;
  bool toFolder = false;
  if (BoundaryOf(AHeaders.Values(u"Content-Type"))) {
    String authority;
    const String document = http::DocumentOf(AUri, authority);
    const std::shared_ptr<const SiteFolder> site = FSite->Get();
    const RouteSettings routing{.site = *site,
                                .indexPages = FSettings->indexPages,
                                .scriptPathInfo = true,
                                .router = FSettings->router};
    // Routed as a POST because IsUpload accepts no other method. The document is taken from the
    // raw address, as only the head has been read so far.
    toFolder = RouteOf(hcPOST, document, routing).kind == RouteKind::kFolder;
  }
  // With limits of 2 GB for uploads and 10 MB otherwise, an announced 50 MB passes for a multipart
  // body sent to a folder and is refused for a script.
  if (*length <= (toFolder ? FSettings->uploadLimit : kOtherBodyLimit)) return true;
  if (toFolder) {
    WriteLog(u"Envoi refusé (" + core::IntToStr(*length) +
                 u" octets annoncés, au-delà de envoiMax) : " + EscapeForLog(AUri),
             kLogLevelDetail);
  }
  return false;
}

// ReceiveUpload dereferences both the body stream and the boundary without testing them, so it may
// be called only after this has returned true for the same request.
bool RequestHandler::IsUpload(const VxHTTPRequestInfo& ARequestInfo) const {
  return FSettings->uploads && ARequestInfo.CommandType() == hcPOST &&
         ARequestInfo.PostStream() != nullptr &&
         BoundaryOf(ARequestInfo.RawHeaders().Values(u"Content-Type")).has_value();
}

void RequestHandler::ReceiveUpload(const SiteTarget& folder, const VxHTTPRequestInfo& ARequestInfo,
                                   VxHTTPResponseInfo& AResponseInfo) const {
  const auto answer = [&](int status, String page) {
    AResponseInfo.SetResponseNo(status);
    SetGeneratedText(AResponseInfo, std::move(page));
  };
  VxStream& body = *ARequestInfo.PostStream();
  // A chunked body announced no length before it was read.
  if (body.Size() > FSettings->uploadLimit) {
    WriteLog(u"Envoi refusé (" + core::IntToStr(body.Size()) + u" octets, au-delà de envoiMax) : " +
                 EscapeForLog(folder.path),
             kLogLevelDetail);
    AResponseInfo.SetCloseConnection(true);
    return answer(http::status::kContentTooLarge, UploadTooLargePage(FSettings->uploadLimit));
  }
  // Received files are created through the opened folder's descriptor, not its path, so without
  // one nothing can be written and the answer is 403.
  if (!folder.opened.Valid()) {
    WriteLog(u"Envoi refusé (dossier illisible) : " + EscapeForLog(folder.path), kLogLevelDetail);
    return answer(http::status::kForbidden, UploadNotWrittenPage(folder.document, false));
  }
  // The stream may have been left at its end when the body was stored, and the parser needs it
  // from the first byte.
  body.SetPosition(0);
  const UploadReport report = ReceiveFiles(
      body, *BoundaryOf(ARequestInfo.RawHeaders().Values(u"Content-Type")), folder.opened.Get());
  // The root stays "/", while "/docs" becomes "/docs/"; the log entries and the redirect at the
  // end both build on this form.
  const String base = folder.document == u"/" ? String(u"/") : folder.document + u"/";
  // Done before looking at how the upload ended, because files that were complete before a
  // malformed part or a failed write are listed in the report as well.
  for (const ReceivedFile& file : report.received) {
    WriteLog(u"Fichier reçu : " + EscapeForLog(base + core::FromFileName(file.name)) + u" (" +
                 SizeText(file.size) + u", " + core::IntToStr(file.size) + u" octets)",
             kLogLevelDetail);
  }
  std::vector<String> refused;
  for (const std::string& name : report.refused) {
    refused.push_back(core::FromFileName(name));
    WriteLog(u"Nom de fichier refusé : " + EscapeForLog(refused.back()) + u" (envoi à " +
                 EscapeForLog(folder.path) + u")",
             kLogLevelDetail);
  }
  switch (report.end) {
    case UploadEnd::kMalformed:
      WriteLog(u"Envoi mal formé : " + EscapeForLog(folder.path), kLogLevelDetail);
      return answer(http::status::kBadRequest, UploadMalformedPage(folder.document));
    case UploadEnd::kWriteFailed: {
      // The saved error number decides the status: no room gives 507, any other write failure,
      // such as a missing permission, gives 403.
      const bool noRoom = core::MeansNoRoom(report.error);
      WriteLog(u"Envoi non écrit dans " + EscapeForLog(folder.path) + u" : " +
                   core::FromUtf8(std::strerror(report.error)),
               kLogLevelDetail);
      return answer(noRoom ? http::status::kInsufficientStorage : http::status::kForbidden,
                    UploadNotWrittenPage(folder.document, noRoom));
    }
    case UploadEnd::kComplete:
      break;
  }
  // Only an upload whose names were all refused is an error. When at least one file arrived, the
  // refused names appear in the log alone, and a form sent with no file at all goes back to the
  // listing.
  if (report.received.empty() && !refused.empty()) {
    return answer(http::status::kBadRequest, UploadRefusedPage(folder.document, refused));
  }
  // Back to the listing, which now shows the files (a plain form's browser
  // follows it; the listing's own script reloads the page).
  AResponseInfo.SetResponseNo(http::status::kSeeOther);
  // After a 303 the browser fetches the address with GET, so reloading the listing does not send
  // the files again. The final slash of the base names the folder directly, which avoids a second
  // redirect through RedirectToFolder.
  AResponseInfo.SetLocation(LinkPathEncode(base));
  AResponseInfo.SetCacheControl(String(kRevalidate));
}

}  // namespace site
