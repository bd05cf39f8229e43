// What the request handler answers a request with, decided before anything
// is answered: one route per request, which the handler then carries out.
// Deciding opens what the document names in the site folder (so that the
// answer is served from what was looked at, not from a second opening) and
// asks what kind of entry it is; it reads no file, starts nothing and
// writes nothing.
//
// Any thread; several calls may run at once.
#pragma once

#include "core/Text.h"
#include "http/HTTPCommandType.h"
#include "site/SitePaths.h"

namespace site {

enum class RouteKind {
  kFile,              // a file sent as it is
  kScript,            // a ".php" file run by PHP, or the front controller
  kFolder,            // a folder answered with its listing
  kRedirect,          // a folder asked without its final "/" whose index page answers it
  kNotFound,          // the 404 page
  kMethodNotAllowed,  // a method the site does not serve: 405 (OPTIONS: 204)
};

// Why the front controller could not take a request it should have.
enum class RouterFault {
  kNone,
  kMissing,      // nothing, or no regular file, at its path
  kOutsideSite,  // its path climbs out of the site folder or names a hidden segment
};

struct Route {
  RouteKind kind = RouteKind::kNotFound;
  // kFile, kScript, kFolder: the entry answered (an index page in place of
  // its folder), open for kFile and kFolder unless it could not be opened.
  // kNotFound: only `path` is set, the local path the log names.
  SiteTarget target;
  // kScript: the rest of the document after the script ("/app.php/a/b"
  // gives "/a/b"), empty when the document names the script itself (and
  // for the front controller).
  String pathInfo;
  // kNotFound, kMethodNotAllowed: the front controller should have taken
  // the request but could not.
  RouterFault routerFault = RouterFault::kNone;
};

struct RouteSettings {
  // The site folder; borrowed for the call.
  const SiteFolder& site;
  // Whether a folder holding an index page answers with it; off, "/" stands
  // for "/index.html" and every other folder is listed.
  bool indexPages = false;
  // Whether a document may name a script followed by more path
  // ("/app.php/extra"): only PHP's FastCGI way passes that on.
  bool scriptPathInfo = false;
  // The front controller: a script's path relative to the site folder
  // ("index.php", "public/index.php"), run for every document that names
  // nothing in the site (no file, no folder, no script with path info),
  // whatever the method; empty: none. Documents that cannot be served
  // (hidden segments, above the root) never reach it.
  StringView router = {};
};

// The route of a request for `document` (decoded, as received) with the
// method `method`. A script takes every method, so do a path below one and
// the front controller; everything else the site answers takes GET, HEAD
// and POST only (SiteMethods.h).
Route RouteOf(VxHTTPCommandType method, StringView document, const RouteSettings& settings);

// Whether the last four characters of `path`, with A to Z lower-cased, are
// ".php" (so "page.php5" and "page.phps" are not scripts).
bool IsScriptPath(StringView path);

}  // namespace site
