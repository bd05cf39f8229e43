// Texts a client chose (documents, parameters, paths built from them) as
// they go into the activity log: every control character is written as a
// visible escape, so such a text can never break an entry into lines of its
// choosing or send commands to the terminal that shows the log.
// Pure functions; any thread.
#pragma once

#include "core/Text.h"

namespace site {

// `text` with CR, LF and tab written as \r, \n and \t, every other control
// character (U+0000 to U+001F, U+007F to U+009F) as \xHH, the line and
// paragraph separators as \u2028 and \u2029, and the backslash itself
// doubled, so that an escape can always be told from the characters it
// stands for.
String EscapeForLog(StringView text);

}  // namespace site
