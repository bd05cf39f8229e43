// Index pages: with the "index" setting on, a folder that holds one is
// answered with it, as a browser user expects of a web server. Off, a folder
// is always listed (and the bare "/" stands for "/index.html").
//
// Pure text functions except IndexPageOf, which opens what it finds.
// Any thread.
#pragma once

#include <optional>

#include "core/Text.h"
#include "site/SitePaths.h"

namespace site {

// The names an index page may have, in the order they are looked for.
inline constexpr StringView kIndexPageNames[] = {u"index.html", u"index.htm", u"index.php"};

// The first index page that is a file (or a link to one) in the folder
// `folder` resolved to in `site`, opened; nothing when it holds none.
// Resolved as a document of its own, so the script rule and the
// hidden-name rules apply to it as to any other.
std::optional<SiteTarget> IndexPageOf(const SiteTarget& folder, const SiteFolder& site);

// The relative Location that sends a folder asked without its final "/"
// (`document`, as received) to the same folder with it, so that relative
// links of its index page resolve inside it: the document's last segment,
// percent-encoded, then "/", then "?" and `query` when there is one.
String FolderRedirectLocation(StringView document, StringView query);

}  // namespace site
