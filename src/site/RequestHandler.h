// The program's answer to every GET, HEAD and POST request: a file of the
// site folder sent as it is, a ".php" file run by PHP, a folder listed,
// anything else the 404 page.
//
// PHP runs through the FastCGI pool when the setting names php-cgi (the
// script then gets the whole request and writes its own header, see
// PhpGateway.h), on the command line otherwise. Apart from that the handler
// never looks at the method (beyond logging it), the headers or the body,
// and it leaves the content type to the engine except for static files,
// which get their type from the server's MIME table.
#pragma once

#include <functional>
#include <memory>

#include "core/Text.h"

class VxContext;
class VxHTTPRequestInfo;
class VxHTTPResponseInfo;

namespace site {

class PhpGateway;
struct SiteTarget;

// Log levels of the handler's entries.
inline constexpr int kLogLevelRequest = 0;  // the "Requete(...)" entry
inline constexpr int kLogLevelDetail = 1;   // script output, "Erreur 404"

// What the handler takes from the program around it. Each callback is
// called on connection threads, several at once, and must allow that; none
// may be empty except localAddress.
struct HandlerHost {
  // Appends an entry to the activity log; raises when it cannot.
  std::function<void(const String& message, int level)> writeLog;
  // The PHP interpreter setting: a program with its options, or empty.
  std::function<String()> interpreter;
  // The port field's text as the user wrote it, for the listing's links.
  std::function<String()> portText;
  // The machine's address for the listing's links; FindLocalIP when empty.
  std::function<String()> localAddress;
};

class RequestHandler {
 public:
  // `executableFolder` is the folder of the program, ending with "/"; the
  // site folder is "www" inside it.
  RequestHandler(String executableFolder, HandlerHost host);
  // Stops PHP (site::PhpGateway).
  ~RequestHandler();
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  // The command handler (VxHTTPCommandEvent). Connection threads, several
  // at once; takes no lock of its own (PHP's gateway takes brief ones).
  // Blocks while a script runs. Errors are not caught: the engine answers
  // them with status 500 and the message.
  // `AContext` gives the FastCGI way the connection's addresses.
  void CommandGet(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                  VxHTTPResponseInfo& AResponseInfo) const;

  // PHP for the handler: the program around it starts the gateway when
  // serving starts and stops it before serving stops.
  PhpGateway& Php() const { return *FPhp; }

  const String& ExecutableFolder() const { return FExecutableFolder; }
  // The executable folder followed by "www".
  const String& SiteFolder() const { return FSiteFolder; }

 private:
  void ServeFile(const String& path, const String& realPath,
                 VxHTTPResponseInfo& AResponseInfo) const;
  void RunScript(const String& scriptPath, VxHTTPResponseInfo& AResponseInfo) const;
  // Through FastCGI or with the 502 page when no PHP is usable; false when
  // the command-line way is in use, or (with a PATH_INFO) nothing is done.
  bool AnswerPhp(const SiteTarget& target, const String& pathInfo, VxContext* AContext,
                 VxHTTPRequestInfo& ARequestInfo, VxHTTPResponseInfo& AResponseInfo) const;
  // "/app.php/extra/path": the script "/app.php" with the PATH_INFO
  // "/extra/path", for FastCGI only. False when no such script exists.
  bool AnswerPhpWithPathInfo(const String& mappedDocument, VxContext* AContext,
                             VxHTTPRequestInfo& ARequestInfo,
                             VxHTTPResponseInfo& AResponseInfo) const;
  void ListFolder(const String& folder, const String& document,
                  VxHTTPResponseInfo& AResponseInfo) const;
  void AnswerNotFound(const String& document, const String& mappedPath,
                      VxHTTPResponseInfo& AResponseInfo) const;

  const String FExecutableFolder;
  const String FSiteFolder;
  const HandlerHost FHost;
  const std::unique_ptr<PhpGateway> FPhp;
};

// Whether the last four characters of `path`, with A to Z lower-cased, are
// ".php" (so "page.php5" and "page.phps" are not scripts).
bool IsScriptPath(StringView path);

}  // namespace site
