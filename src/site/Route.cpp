#include "site/Route.h"

#include <optional>
#include <utility>

#include "site/IndexPages.h"
#include "site/SiteMethods.h"

namespace site {
namespace {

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

// "/app.php/extra/path": the first script file the document passes through,
// with the rest of the document as its path info.
std::optional<Route> ScriptWithPathInfo(StringView document, const SiteFolder& site) {
  for (size_t end = ScriptEndIn(document, 0); end != StringView::npos;
       end = ScriptEndIn(document, end)) {
    std::optional<SiteTarget> target = ResolveInSite(document.substr(0, end), site);
    if (!target || target->folderOnly || !IsScriptPath(target->realPath) ||
        target->kind != EntryKind::kRegularFile) {
      continue;
    }
    target->opened.Reset();  // PHP opens the script itself
    return Route{RouteKind::kScript, std::move(*target), String(document.substr(end))};
  }
  return std::nullopt;
}

Route NotFound(String localPath) {
  Route route;
  route.target.path = std::move(localPath);
  return route;
}

// The front controller's route for a document that names nothing; nothing,
// with `fault` set, when the controller is not a file of the site.
std::optional<Route> RouterRoute(StringView router, const SiteFolder& site, RouterFault& fault) {
  String document(router);
  if (document.empty() || document.front() != u'/') document.insert(0, 1, u'/');
  std::optional<SiteTarget> target = ResolveInSite(document, site);
  if (!target) {
    fault = RouterFault::kOutsideSite;
    return std::nullopt;
  }
  if (target->kind != EntryKind::kRegularFile || target->folderOnly) {
    fault = RouterFault::kMissing;
    return std::nullopt;
  }
  target->opened.Reset();  // PHP opens the script itself
  return Route{RouteKind::kScript, std::move(*target), String()};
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

Route RouteOf(VxHTTPCommandType method, StringView document, const RouteSettings& settings) {
  const SiteFolder& site = settings.site;
  // With index pages the root is a folder like the others; without, "/"
  // stands for "/index.html".
  std::optional<SiteTarget> target = ResolveInSite(
      settings.indexPages || document != u"/" ? document : StringView(kIndexDocument), site);
  if (!target) {
    if (!IsServedMethod(method)) return Route{RouteKind::kMethodNotAllowed, {}, {}};
    return NotFound(String(site.Path()).append(document));
  }
  EntryKind kind = target->kind;
  if (kind == EntryKind::kRegularFile && target->folderOnly) kind = EntryKind::kMissing;
  bool toFolder = false;  // answered with a redirection to the folder's own "/"
  if (kind == EntryKind::kFolder && settings.indexPages) {
    if (std::optional<SiteTarget> page = IndexPageOf(*target, site)) {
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
  // so does a path below one.
  if (kind == EntryKind::kRegularFile && !toFolder && IsScriptPath(target->realPath)) {
    target->opened.Reset();  // PHP opens the script itself
    return Route{RouteKind::kScript, std::move(*target), String()};
  }
  if (kind == EntryKind::kMissing && settings.scriptPathInfo) {
    if (std::optional<Route> script = ScriptWithPathInfo(document, site)) {
      return std::move(*script);
    }
  }
  // Answered as before when the front controller cannot take it.
  RouterFault routerFault = RouterFault::kNone;
  if (kind == EntryKind::kMissing && !settings.router.empty()) {
    if (std::optional<Route> routed = RouterRoute(settings.router, site, routerFault)) {
      return std::move(*routed);
    }
  }
  if (!IsServedMethod(method)) {
    return Route{RouteKind::kMethodNotAllowed, {}, {}, routerFault};
  }
  if (toFolder) {
    target->opened.Reset();
    return Route{RouteKind::kRedirect, std::move(*target), String()};
  }
  switch (kind) {
    case EntryKind::kRegularFile:
      return Route{RouteKind::kFile, std::move(*target), String()};
    case EntryKind::kFolder:
      return Route{RouteKind::kFolder, std::move(*target), String()};
    case EntryKind::kMissing:
    case EntryKind::kOther:
      break;
  }
  Route notFound = NotFound(std::move(target->path));
  notFound.routerFault = routerFault;
  return notFound;
}

}  // namespace site
