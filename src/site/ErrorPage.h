// The pages that answer a request the site cannot serve as asked. Each names
// the request's document only, never a local path: those go to the log.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Text.h"

namespace site {

// 404: the document as received, HTML-escaped.
String NotFoundPage(StringView document);
// 500: the file the document names exists but cannot be opened.
String UnreadableFilePage(StringView document);
// 504: the script the document names ran past its time limit of `seconds`.
String ScriptTimedOutPage(StringView document, int seconds);
// 503: the script was ended because serving stops.
String ScriptStoppedPage(StringView document);
// 507: the request's body to the document could not be received, the
// server's temporary folder being full.
String InsufficientStoragePage(StringView document);
// 405: the site does not answer `method` (HTML-escaped too).
String MethodNotAllowedPage(StringView method, StringView document);

// The PHP gateway's pages, each saying what went wrong and where to look.
// 502: no usable PHP. The page names the setting to fix; why (and the
// program's path) goes to the log only.
String NoPhpPage();
// 502: the PHP process ended or broke the protocol before its answer was whole.
String WorkerFailedPage();
// 503: the PHP processes are stopped (serving is ending).
String PhpStoppedPage();
// 500: the script the document names answered 500 and printed nothing (a
// fatal error while PHP hides errors); its messages are in the log.
String EmptyScriptErrorPage(StringView document);

// 413: a request to send files above the limit of `limit` bytes.
String UploadTooLargePage(int64_t limit);
// 400: a request to send files to the folder `document` whose body is no
// multipart form, or whose every file name was refused (`refused`, names as
// sent, each HTML-escaped).
String UploadMalformedPage(StringView document);
String UploadRefusedPage(StringView document, const std::vector<String>& refused);
// 403 or 507: the files could not be written in the folder `document`
// (`noRoom`: its disk is full).
String UploadNotWrittenPage(StringView document, bool noRoom);
}  // namespace site
