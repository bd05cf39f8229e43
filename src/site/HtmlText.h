// Putting outside text (request paths, file names) into the pages the
// program generates, so that it can never become markup or break a link.
// Pure functions; any thread.
#pragma once

#include "core/Text.h"

namespace site {

// `text` with & < > " ' written as the character references &amp; &lt;
// &gt; &quot; &#39;, safe both in element content and in a quoted attribute.
String HtmlEscape(StringView text);
// The same, appended to `out`.
void AppendHtmlEscaped(String& out, StringView text);

// A path percent-encoded for a link, its bytes those of a file name
// (core/FileName.h: UTF-8, and a name's bytes that are not UTF-8 as they
// are): what VxURI::PathEncode encodes, and also "?", '"' and "'" so that a
// file name never starts a query or ends the attribute. "/" stays.
String LinkPathEncode(const String& path);

}  // namespace site
