// The page that answers a document the site does not have (status 404).
// Pure function; any thread.
#pragma once

#include "core/Text.h"

namespace site {

// The 404 page quoting the document as received and the path looked for
// (the mended path), both HTML-escaped.
String NotFoundPage(StringView document, StringView mendedPath);

}  // namespace site
