#include "site/RequestHandler.h"

#include <sys/stat.h>

#include <cstdint>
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
      FSiteFolder(FSettings->executableFolder + String(kSiteFolderName)),
      FHost(std::move(host)) {}

void RequestHandler::WriteLog(const String& message, int level) const {
  FHost.writeLog(message, level, FSettings->logMode);
}

void RequestHandler::CommandGet(VxContext* /*AContext*/, VxHTTPRequestInfo& ARequestInfo,
                                VxHTTPResponseInfo& AResponseInfo) const {
  const String& document = ARequestInfo.Document();
  WriteLog(u"Requete(" + ARequestInfo.Command() + u"," + document + u"," +
               core::Trim(ARequestInfo.Params().Text()) + u")",
           kLogLevelRequest);

  const String mappedDocument = MappedDocument(document);
  const String mappedPath = MappedPath(FSettings->executableFolder, mappedDocument);
  const std::optional<SiteTarget> target = ResolveInSite(mappedPath, FSiteFolder);
  if (!target) {
    AnswerNotFound(document, mappedPath, AResponseInfo);
    return;
  }

  switch (KindOf(target->realPath)) {
    case EntryKind::kRegularFile:
      if (target->folderOnly) break;
      if (IsScriptPath(mappedPath)) {
        RunScript(target->path, AResponseInfo);
      } else {
        ServeFile(target->path, target->realPath, AResponseInfo);
      }
      return;
    case EntryKind::kFolder:
      ListFolder(target->realPath, mappedDocument, AResponseInfo);
      return;
    case EntryKind::kMissing:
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
  const String& interpreter = FSettings->interpreter;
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
  WriteLog(AResponseInfo.ContentText(), kLogLevelDetail);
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
  WriteLog(u"Erreur 404", kLogLevelDetail);
}

}  // namespace site
