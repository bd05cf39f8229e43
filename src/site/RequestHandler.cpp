#include "site/RequestHandler.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include "core/Exception.h"
#include "core/FileName.h"
#include "core/Stream.h"
#include "core/StringList.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "site/CommandLine.h"
#include "site/ErrorPage.h"
#include "site/FolderListing.h"
#include "site/IndexPages.h"
#include "site/ListingOrder.h"
#include "site/LogText.h"
#include "site/PhpGateway.h"
#include "site/PhpProgram.h"
#include "site/RequestLogEntry.h"
#include "site/ScriptRunner.h"
#include "site/SiteMethods.h"
#include "site/SitePaths.h"
#include "site/StaticFile.h"

namespace site {
namespace {

constexpr int kMovedPermanently = 301;
constexpr int kMethodNotAllowed = 405;
constexpr int kServerError = 500;
constexpr int kNotFound = 404;
constexpr int kServiceUnavailable = 503;
constexpr int kGatewayTimeout = 504;

enum class EntryKind { kMissing, kRegularFile, kFolder, kOther };

EntryKind KindOf(const String& realPath) {
  if (realPath.empty()) return EntryKind::kMissing;
  struct stat status {};
  if (::stat(core::ToFileName(realPath).c_str(), &status) != 0) return EntryKind::kMissing;
  if (S_ISREG(status.st_mode)) return EntryKind::kRegularFile;
  if (S_ISDIR(status.st_mode)) return EntryKind::kFolder;
  // Pipes, sockets and devices: opening one could block or never end.
  return EntryKind::kOther;
}

// Sets a text the handler generated as the body. The engine sends text in
// ISO-8859-1 unless told otherwise; a text holding a character that
// ISO-8859-1 lacks goes out in UTF-8 instead and says so, anything else
// keeps the engine's default bytes and type.
void SetGeneratedText(VxHTTPResponseInfo& response, String text) {
  const bool beyondLatin1 =
      std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  response.SetContentText(std::move(text));
  if (beyondLatin1) response.SetContentType(u"text/html; charset=UTF-8");
}

// The end of the next segment from `from` that ends in ".php" (any case)
// and is followed by a separator; npos when none.
size_t ScriptEndIn(StringView document, size_t from) {
  for (size_t i = from; i + 4 < document.size(); ++i) {
    if ((document[i + 4] == u'/' || document[i + 4] == u'\\') &&
        IsScriptPath(document.substr(0, i + 4))) {
      return i + 4;
    }
  }
  return StringView::npos;
}

// The site folder with its links followed, as scripts see it. A script's
// real path under the folder as written proves the folder is its own real
// path; only otherwise is it resolved.
String RealSiteFolder(const String& siteFolder, const String& scriptRealPath) {
  if (scriptRealPath.starts_with(siteFolder + u"/")) return siteFolder;
  std::error_code error;
  const std::filesystem::path real =
      std::filesystem::canonical(core::ToFileName(siteFolder), error);
  return error ? siteFolder : core::FromFileName(real.string());
}

}  // namespace

bool IsScriptPath(StringView path) {
  if (path.size() < 4) return false;
  String tail(path.substr(path.size() - 4));
  for (char16_t& c : tail) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return tail == u".php";
}

RequestHandler::RequestHandler(SharedServingSettings settings, HandlerHost host)
    : FSettings(std::move(settings)),
      FSiteFolder(!FSettings->siteFolder.empty()
                      ? FSettings->siteFolder
                      : FSettings->executableFolder + String(kSiteFolderName)),
      FHost(std::move(host)),
      FPhp(std::make_unique<PhpGateway>(
          FSettings, [this](const String& message, int level) { WriteLog(message, level); },
          FHost.scriptStop)) {}

RequestHandler::~RequestHandler() = default;

void RequestHandler::WriteLog(const String& message, int level) const {
  FHost.writeLog(message, level, FSettings->logMode);
}

void RequestHandler::CommandGet(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                VxHTTPResponseInfo& AResponseInfo) const {
  const String& document = ARequestInfo.Document();
  WriteLog(RequestLogEntry(ARequestInfo), kLogLevelRequest);

  const bool indexPages = FSettings->indexPages;
  // With index pages the root is a folder like the others; without, "/"
  // stands for "/index.html".
  std::optional<SiteTarget> target =
      ResolveInSite(indexPages ? document : MappedDocument(document), FSiteFolder);
  EntryKind kind = target ? KindOf(target->realPath) : EntryKind::kMissing;
  if (kind == EntryKind::kRegularFile && target->folderOnly) kind = EntryKind::kMissing;
  bool toFolder = false;  // answered with a redirection to the folder's own "/"
  if (kind == EntryKind::kFolder && indexPages) {
    if (std::optional<SiteTarget> page = IndexPageOf(*target, FSiteFolder)) {
      toFolder = document.empty() || document.back() != u'/';
      target = std::move(page);
      kind = EntryKind::kRegularFile;
    } else if (target->document == u"/") {
      // The root is never listed.
      target->path.append(kIndexDocument);
      kind = EntryKind::kMissing;
    }
  }

  // Decided on the file that is opened, so that no link or dot segment can
  // make a script's source go out as a file. Scripts take every method, and
  // so does "/app.php/extra/path" when the FastCGI way runs app.php.
  const bool script =
      kind == EntryKind::kRegularFile && !toFolder && IsScriptPath(target->realPath);
  if (kind == EntryKind::kMissing && target &&
      AnswerScriptWithPathInfo(document, AContext, ARequestInfo, AResponseInfo)) {
    return;
  }
  if (!script && !IsServedMethod(ARequestInfo.CommandType())) {
    AnswerOtherMethod(ARequestInfo, AResponseInfo);
    return;
  }
  if (toFolder) {
    RedirectToFolder(ARequestInfo, AResponseInfo);
    return;
  }
  switch (kind) {
    case EntryKind::kRegularFile:
      if (script) {
        AnswerScript(*target, String(), AContext, ARequestInfo, AResponseInfo);
      } else {
        ServeFile(ARequestInfo, document, target->path, target->realPath, AResponseInfo);
      }
      return;
    case EntryKind::kFolder:
      ListFolder(target->realPath, target->document, AResponseInfo);
      return;
    case EntryKind::kMissing:
    case EntryKind::kOther:
      break;
  }
  AnswerNotFound(document, target ? target->path : FSiteFolder + document, AResponseInfo);
}

void RequestHandler::AnswerOtherMethod(const VxHTTPRequestInfo& ARequestInfo,
                                       VxHTTPResponseInfo& AResponseInfo) const {
  AResponseInfo.SetResponseNo(OtherMethodStatus(ARequestInfo.CommandType()));
  AResponseInfo.CustomHeaders().SetValues(u"Allow", String(kAllowedMethods));
  if (AResponseInfo.ResponseNo() == kMethodNotAllowed) {
    SetGeneratedText(AResponseInfo,
                     MethodNotAllowedPage(ARequestInfo.Command(), ARequestInfo.Document()));
  }
}

void RequestHandler::RedirectToFolder(const VxHTTPRequestInfo& ARequestInfo,
                                      VxHTTPResponseInfo& AResponseInfo) const {
  AResponseInfo.SetResponseNo(kMovedPermanently);
  AResponseInfo.SetLocation(
      FolderRedirectLocation(ARequestInfo.Document(), ARequestInfo.QueryParams()));
}

void RequestHandler::ServeFile(const VxHTTPRequestInfo& ARequestInfo, const String& document,
                               const String& path, const String& realPath,
                               VxHTTPResponseInfo& AResponseInfo) const {
  std::unique_ptr<VxFileStream> file;
  try {
    file = std::make_unique<VxFileStream>(realPath, fmOpenRead | fmShareDenyWrite);
  } catch (const EFOpenError& error) {
    // The message names the local file: it is for the user's log, the
    // client learns only which document failed.
    WriteLog(EscapeForLog(error.Message()), kLogLevelDetail);
    AResponseInfo.SetResponseNo(kServerError);
    SetGeneratedText(AResponseInfo, UnreadableFilePage(document));
    return;
  }
  // The type by the file's extension; the charset only when the file's own
  // text shows it (StaticFile.h).
  http::IResponseServer* server = AResponseInfo.HTTPServer();
  const String mediaType = server != nullptr ? server->FileMIMEType(path) : String();
  AnswerWithFile(ARequestInfo, std::move(file), mediaType, AResponseInfo);
}

void RequestHandler::AnswerScript(const SiteTarget& target, const String& pathInfo,
                                  VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                  VxHTTPResponseInfo& AResponseInfo) const {
  PhpScript script;
  script.file = target.realPath;
  script.name = target.document;
  script.pathInfo = pathInfo;
  script.siteFolder = RealSiteFolder(FSiteFolder, target.realPath);
  if (FPhp->Answer(script, AContext, ARequestInfo, AResponseInfo)) return;
  RunScript(ARequestInfo.Document(), target.path, AResponseInfo);
}

bool RequestHandler::AnswerScriptWithPathInfo(const String& document, VxContext* AContext,
                                              VxHTTPRequestInfo& ARequestInfo,
                                              VxHTTPResponseInfo& AResponseInfo) const {
  for (size_t end = ScriptEndIn(document, 0); end != String::npos;
       end = ScriptEndIn(document, end)) {
    const std::optional<SiteTarget> target =
        ResolveInSite(StringView(document).substr(0, end), FSiteFolder);
    if (!target || target->folderOnly || !IsScriptPath(target->realPath) ||
        KindOf(target->realPath) != EntryKind::kRegularFile) {
      continue;
    }
    if (FPhp->Program().way != PhpWay::kFastCgi) return false;
    AnswerScript(*target, document.substr(end), AContext, ARequestInfo, AResponseInfo);
    return true;
  }
  return false;
}

void RequestHandler::RunScript(const String& document, const String& scriptPath,
                               VxHTTPResponseInfo& AResponseInfo) const {
  std::vector<String> words =
      SplitCommandLine(CommandLineInterpreter(FSettings->interpreter, FPhp->Program()));
  VxStringList outputLines;
  VxStringList errorLines;
  RunEnd end = RunEnd::kNotStarted;
  const int timeLimit = FSettings->scriptTimeLimit;
  // Without an interpreter nothing is started: the script itself is never
  // run as a program.
  if (!words.empty()) {
    words.push_back(scriptPath);
    RunLimits limits;
    if (timeLimit > 0) limits.timeLimit = std::chrono::seconds(timeLimit);
    limits.stop = FHost.scriptStop;
    uint32_t exitCode = 0;
    end = RunProgram(words, FolderOf(scriptPath), limits, outputLines, errorLines, exitCode);
  }
  switch (end) {
    case RunEnd::kTimedOut:
      WriteLog(u"Script interrompu après " + core::IntToStr(timeLimit) + u" s (délai dépassé) : " +
                   EscapeForLog(scriptPath),
               kLogLevelDetail);
      AResponseInfo.SetResponseNo(kGatewayTimeout);
      SetGeneratedText(AResponseInfo, ScriptTimedOutPage(document, timeLimit));
      return;
    case RunEnd::kStopped:
      WriteLog(u"Script interrompu (arrêt du serveur) : " + EscapeForLog(scriptPath),
               kLogLevelDetail);
      AResponseInfo.SetResponseNo(kServiceUnavailable);
      AResponseInfo.SetCloseConnection(true);
      SetGeneratedText(AResponseInfo, ScriptStoppedPage(document));
      return;
    case RunEnd::kNotStarted:
    case RunEnd::kFinished:
      break;
  }
  String text;
  if (outputLines.Count() > 0) text = outputLines.Text();
  if (errorLines.Count() > 0) text = errorLines.Text();
  SetGeneratedText(AResponseInfo, text);
  WriteLog(text, kLogLevelDetail);
}

void RequestHandler::ListFolder(const String& folder, const String& folderDocument,
                                VxHTTPResponseInfo& AResponseInfo) const {
  std::vector<ListedEntry> entries = ListedEntries(folder, folderDocument == u"/");
  SortForListing(entries);
  SetGeneratedText(AResponseInfo, ListingPage(folderDocument, entries));
}

void RequestHandler::BodyNotStored(const VxHTTPRequestInfo& ARequestInfo,
                                   VxHTTPResponseInfo& AResponseInfo,
                                   const std::exception& AException) const {
  // The page first: the log may sit on the disk that is full.
  SetGeneratedText(AResponseInfo, InsufficientStoragePage(ARequestInfo.Document()));
  const auto* own = dynamic_cast<const Exception*>(&AException);
  const String message = own != nullptr ? own->Message() : core::FromUtf8(AException.what());
  WriteLog(u"Erreur 507 : " + EscapeForLog(message) + u" (" +
               EscapeForLog(ARequestInfo.Command() + u" " + ARequestInfo.Document()) + u")",
           kLogLevelDetail);
}

void RequestHandler::AnswerNotFound(const String& document, const String& localPath,
                                    VxHTTPResponseInfo& AResponseInfo) const {
  AResponseInfo.SetResponseNo(kNotFound);
  SetGeneratedText(AResponseInfo, NotFoundPage(document));
  // The local path is for the user only.
  WriteLog(u"Erreur 404 : " + EscapeForLog(localPath), kLogLevelDetail);
}

}  // namespace site
