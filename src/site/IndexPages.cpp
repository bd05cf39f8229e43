#include "site/IndexPages.h"

#include <sys/stat.h>

#include "core/FileName.h"
#include "site/HtmlText.h"

namespace site {
namespace {

bool IsRegularFile(const String& realPath) {
  struct stat status {};
  return !realPath.empty() && ::stat(core::ToFileName(realPath).c_str(), &status) == 0 &&
         S_ISREG(status.st_mode);
}

}  // namespace

std::optional<SiteTarget> IndexPageOf(const SiteTarget& folder, StringView siteFolder) {
  String base = folder.document;
  if (base.back() != u'/') base += u'/';
  for (const StringView name : kIndexPageNames) {
    std::optional<SiteTarget> page = ResolveInSite(base + String(name), siteFolder);
    if (page && IsRegularFile(page->realPath)) return page;
  }
  return std::nullopt;
}

String FolderRedirectLocation(StringView document, StringView query) {
  const String segment(document.substr(document.rfind(u'/') + 1));
  String location = LinkPathEncode(segment);
  // A first segment holding ":" would read as a scheme.
  if (location.find(u':') != String::npos) location.insert(0, u"./");
  location += u'/';
  if (!query.empty()) location.append(u"?").append(query);
  return location;
}

}  // namespace site
