// The program's answer to every request: a file of the site folder sent as
// it is (with its validators, conditional answers and byte ranges,
// StaticFile.h), a ".php" file run through the configured interpreter, a
// folder listed (or, with index pages on, answered with its index page,
// IndexPages.h), anything else the 404 page. GET, HEAD and POST serve the
// site; OPTIONS and the other methods get 204 and 405 (SiteMethods.h),
// except on a script, which receives every method.
//
// The handler leaves the content type to the engine except for static
// files, which get their type from the server's MIME table, and for
// generated pages holding characters that ISO-8859-1 lacks, which go out in
// UTF-8.
#pragma once

#include <functional>

#include "core/Text.h"
#include "site/StopSignal.h"

class VxContext;
class VxHTTPRequestInfo;
class VxHTTPResponseInfo;

namespace site {

// Log levels of the handler's entries.
inline constexpr int kLogLevelRequest = 0;  // the "Requete(...)" entry
inline constexpr int kLogLevelDetail = 1;   // script output, errors, ended scripts

// Time a script may run when the program sets no other limit.
inline constexpr int kDefaultScriptTimeLimit = 120;  // seconds

// What the handler takes from the program around it. Each callback is
// called on connection threads, several at once, and must allow that.
struct HandlerHost {
  // Appends an entry to the activity log; raises when it cannot. Required.
  std::function<void(const String& message, int level)> writeLog;
  // The PHP interpreter setting: a program with its options, or empty.
  // Required.
  std::function<String()> interpreter;
  // Seconds a script may run before it is ended and answered 504; 0 or
  // less: no limit. Empty: kDefaultScriptTimeLimit.
  std::function<int()> scriptTimeLimit;
  // Whether a folder holding an index page answers with it (the "index"
  // setting). Empty: never.
  std::function<bool()> indexPages;
};

class RequestHandler {
 public:
  // `executableFolder` is the folder of the program, ending with "/"; the
  // site folder is "www" inside it.
  RequestHandler(String executableFolder, HandlerHost host);

  // The command handler (VxHTTPCommandEvent) for every method: the server's
  // OnCommandGet and OnCommandOther both. Connection threads, several
  // at once; takes no lock of its own. Blocks while a script runs. Errors
  // other than an unreadable file are not caught: the engine answers them
  // with status 500 and the message. `AContext` is not used.
  void CommandGet(VxContext* AContext, VxHTTPRequestInfo& ARequestInfo,
                  VxHTTPResponseInfo& AResponseInfo) const;

  // Ends every script running now and every one started until AllowScripts
  // (each answered 503 and logged), so that stopping the server never waits
  // for a script longer than the group's grace. Any thread.
  void EndScripts() { FScriptStop.Raise(); }
  // Scripts run again as usual. Any thread.
  void AllowScripts() { FScriptStop.Clear(); }

  const String& ExecutableFolder() const { return FExecutableFolder; }
  // The executable folder followed by "www".
  const String& SiteFolder() const { return FSiteFolder; }

 private:
  void ServeFile(const VxHTTPRequestInfo& ARequestInfo, const String& document, const String& path,
                 const String& realPath, VxHTTPResponseInfo& AResponseInfo) const;
  void RunScript(const String& document, const String& scriptPath,
                 VxHTTPResponseInfo& AResponseInfo) const;
  // 204 for OPTIONS, 405 and its page for any other method; "Allow" in both.
  void AnswerOtherMethod(const VxHTTPRequestInfo& ARequestInfo,
                         VxHTTPResponseInfo& AResponseInfo) const;
  // 301 to the folder the document names, with its final "/".
  void RedirectToFolder(const VxHTTPRequestInfo& ARequestInfo,
                        VxHTTPResponseInfo& AResponseInfo) const;
  void ListFolder(const String& folder, const String& folderDocument,
                  VxHTTPResponseInfo& AResponseInfo) const;
  void AnswerNotFound(const String& document, const String& localPath,
                      VxHTTPResponseInfo& AResponseInfo) const;

  const String FExecutableFolder;
  const String FSiteFolder;
  const HandlerHost FHost;
  StopSignal FScriptStop;
};

// Whether the last four characters of `path`, with A to Z lower-cased, are
// ".php" (so "page.php5" and "page.phps" are not scripts).
bool IsScriptPath(StringView path);

}  // namespace site
