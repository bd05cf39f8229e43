/*
 * Finds the index page that stands for a folder, and builds the redirect that gives a folder's
 * address its final "/".
 */
#include "site/IndexPages.h"

#include "site/HtmlText.h"

namespace site {

std::optional<SiteTarget> IndexPageOf(const SiteTarget& folder, const SiteFolder& site) {
  String base = folder.document;
  if (base.back() != u'/') base += u'/';
  for (const StringView name : kIndexPageNames) {
    // The first regular file wins; a folder named "index.html" is passed over and the next name
    // tried.
    std::optional<SiteTarget> page = ResolveInSite(base + String(name), site);
    if (page && page->kind == EntryKind::kRegularFile) return page;
  }
  return std::nullopt;
}

String FolderRedirectLocation(StringView document, StringView query) {
  // "/docs/img" with the query "x=1" gives "img/?x=1".
  const String segment(document.substr(document.rfind(u'/') + 1));
  String location = LinkPathEncode(segment);
  // A first segment holding ":" would read as a scheme.
  if (location.find(u':') != String::npos) location.insert(0, u"./");
  location += u'/';
  if (!query.empty()) location.append(u"?").append(query);
  return location;
}

}  // namespace site
