// Texts a client chose (documents, parameters, paths built from them) as
// they go into the activity log: every control character is written as a
// visible escape, so such a text can never break an entry into lines of its
// choosing or send commands to the terminal that shows the log.
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "core/Text.h"

namespace site {

// `text` with CR, LF and tab written as \r, \n and \t, every other control
// character (U+0000 to U+001F, U+007F to U+009F) as \xHH, the line and
// paragraph separators as \u2028 and \u2029, and the backslash itself
// doubled, so that an escape can always be told from the characters it
// stands for. A unit that stands for a byte that is not UTF-8
// (U+DC80..U+DCFF, core/FileName.h) is written as that byte, \xHH.
String EscapeForLog(StringView text);
// EscapeForLog(text) appended to `escaped`.
void AppendEscapedForLog(String& escaped, StringView text);

// `bytes` as the log shows them: read as UTF-8 where they are UTF-8, each
// byte of a sequence that is not as \xHH, then escaped as EscapeForLog.
String EscapeBytesForLog(std::string_view bytes);

}  // namespace site
