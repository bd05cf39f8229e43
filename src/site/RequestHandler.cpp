#include "site/RequestHandler.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include "core/Stream.h"
#include "core/StringList.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "site/CommandLine.h"
#include "site/ErrorPage.h"
#include "site/FolderListing.h"
#include "site/LocalAddress.h"
#include "site/PhpGateway.h"
#include "site/ScriptRunner.h"
#include "site/SitePaths.h"

namespace site {
namespace {

constexpr int kNotFound = 404;

enum class EntryKind { kMissing, kRegularFile, kFolder, kOther };

EntryKind KindOf(const String& realPath) {
  if (realPath.empty()) return EntryKind::kMissing;
  struct stat status {};
  if (::stat(core::ToUtf8(realPath).c_str(), &status) != 0) return EntryKind::kMissing;
  if (S_ISREG(status.st_mode)) return EntryKind::kRegularFile;
  if (S_ISDIR(status.st_mode)) return EntryKind::kFolder;
  // Pipes, sockets and devices: opening one could block or never end.
  return EntryKind::kOther;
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

}  // namespace

bool IsScriptPath(StringView path) {
  if (path.size() < 4) return false;
  String tail(path.substr(path.size() - 4));
  for (char16_t& c : tail) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return tail == u".php";
}

RequestHandler::RequestHandler(String executableFolder, HandlerHost host)
    : FExecutableFolder(std::move(executableFolder)),
      FSiteFolder(FExecutableFolder + String(kSiteFolderName)),
      FHost(std::move(host)),
      FPhp(std::make_unique<PhpGateway>(FHost.writeLog)) {}

RequestHandler::~RequestHandler() = default;

void RequestHandler::CommandGet(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                                VxHTTPResponseInfo& AResponseInfo) const {
  const String& document = ARequestInfo.Document();
  FHost.writeLog(u"Requete(" + ARequestInfo.Command() + u"," + document + u"," +
                     core::Trim(ARequestInfo.Params().Text()) + u")",
                 kLogLevelRequest);

  const String mappedDocument = MappedDocument(document);
  const String mappedPath = MappedPath(FExecutableFolder, mappedDocument);
  const std::optional<SiteTarget> target = ResolveInSite(mappedPath, FSiteFolder);
  if (!target) {
    AnswerNotFound(document, mappedPath, AResponseInfo);
    return;
  }

  switch (KindOf(target->realPath)) {
    case EntryKind::kRegularFile:
      if (target->folderOnly) break;
      if (IsScriptPath(mappedPath)) {
        if (!AnswerPhp(*target, String(), AContext, ARequestInfo, AResponseInfo))
          RunScript(target->path, AResponseInfo);
      } else {
        ServeFile(target->path, target->realPath, AResponseInfo);
      }
      return;
    case EntryKind::kFolder:
      ListFolder(target->realPath, mappedDocument, AResponseInfo);
      return;
    case EntryKind::kMissing:
      if (AnswerPhpWithPathInfo(mappedDocument, AContext, ARequestInfo, AResponseInfo)) return;
      break;
    case EntryKind::kOther:
      break;
  }
  AnswerNotFound(document, mappedPath, AResponseInfo);
}

void RequestHandler::ServeFile(const String& path, const String& realPath,
                               VxHTTPResponseInfo& AResponseInfo) const {
  // Raises EFOpenError ("Impossible d'ouvrir le fichier ...") for the 500.
  auto file = std::make_unique<VxFileStream>(realPath, fmOpenRead | fmShareDenyWrite);
  AResponseInfo.SetContentStream(std::move(file));
  if (http::IResponseServer* server = AResponseInfo.HTTPServer()) {
    // The type by the file's extension, with no charset: the server cannot
    // know how a file is encoded, and a wrong claim garbles it.
    AResponseInfo.SetContentType(server->FileMIMEType(path));
    AResponseInfo.SetCharSet(String());
  }
}

void RequestHandler::RunScript(const String& scriptPath, VxHTTPResponseInfo& AResponseInfo) const {
  const String setting = FHost.interpreter();
  const String interpreter = CommandLineInterpreter(setting, FPhp->ProgramFor(setting));
  VxStringList outputLines;
  VxStringList errorLines;
  // Without an interpreter nothing is started: the script itself is never
  // run as a program.
  if (!SplitCommandLine(interpreter).empty()) {
    uint32_t exitCode = 0;
    RunCommand(interpreter, {scriptPath}, FolderOf(scriptPath), outputLines, errorLines,
               /*showWindow=*/false, exitCode);
  }
  if (outputLines.Count() > 0) AResponseInfo.SetContentText(outputLines.Text());
  if (errorLines.Count() > 0) AResponseInfo.SetContentText(errorLines.Text());
  FHost.writeLog(AResponseInfo.ContentText(), kLogLevelDetail);
}

bool RequestHandler::AnswerPhp(const SiteTarget& target, const String& pathInfo,
                               VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                               VxHTTPResponseInfo& AResponseInfo) const {
  const String siteFolder = LexicallyNormalized(FSiteFolder);
  PhpScript script;
  // Only a .php file, links followed, is ever handed to PHP as the script.
  script.file = IsScriptPath(target.realPath) ? target.realPath : String();
  script.name = target.path.substr(siteFolder.size());
  script.pathInfo = pathInfo;
  // A real path under the folder as written proves the folder is its own
  // real path; only otherwise is it resolved.
  script.siteFolder = siteFolder;
  if (!IsWithinFolder(target.realPath, siteFolder)) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(core::ToUtf8(siteFolder), error);
    if (!error) script.siteFolder = core::FromUtf8(real.string());
  }
  if (script.file.empty()) {
    // The command-line way runs what it is given, as it always has.
    if (FPhp->ProgramFor(FHost.interpreter()).way == PhpWay::kCommandLine) return false;
    const String& document = ARequestInfo.Document();
    AnswerNotFound(document, MappedPath(FExecutableFolder, MappedDocument(document)),
                   AResponseInfo);
    return true;
  }
  return FPhp->Answer(FHost.interpreter(), script, AContext, ARequestInfo, AResponseInfo);
}

bool RequestHandler::AnswerPhpWithPathInfo(const String& mappedDocument, VxContext* AContext,
                                           VxHTTPRequestInfo& ARequestInfo,
                                           VxHTTPResponseInfo& AResponseInfo) const {
  for (size_t end = ScriptEndIn(mappedDocument, 0); end != String::npos;
       end = ScriptEndIn(mappedDocument, end)) {
    const std::optional<SiteTarget> target =
        ResolveInSite(MappedPath(FExecutableFolder, mappedDocument.substr(0, end)), FSiteFolder);
    if (!target || KindOf(target->realPath) != EntryKind::kRegularFile) continue;
    if (FPhp->ProgramFor(FHost.interpreter()).way != PhpWay::kFastCgi) return false;
    return AnswerPhp(*target, mappedDocument.substr(end), AContext, ARequestInfo, AResponseInfo);
  }
  return false;
}

void RequestHandler::ListFolder(const String& folder, const String& document,
                                VxHTTPResponseInfo& AResponseInfo) const {
  std::vector<String> rows;
  String address;
  const std::vector<String> names = ListedEntries(folder);
  if (!names.empty()) {
    address = FHost.localAddress ? FHost.localAddress() : ::FindLocalIP();
  }
  const String linkStart = ListingLinkStart(address, FHost.portText());
  rows.reserve(names.size());
  for (const String& name : names) rows.push_back(ListingRow(linkStart, document, name));
  AResponseInfo.SetContentText(ListingPage(rows));
}

void RequestHandler::AnswerNotFound(const String& document, const String& mappedPath,
                                    VxHTTPResponseInfo& AResponseInfo) const {
  AResponseInfo.SetResponseNo(kNotFound);
  AResponseInfo.SetContentText(NotFoundPage(document, MendedPath(mappedPath)));
  FHost.writeLog(u"Erreur 404", kLogLevelDetail);
}

}  // namespace site
