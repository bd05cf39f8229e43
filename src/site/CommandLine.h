// Splitting a command-line text into a program and its arguments without a
// shell: the text never reaches a command interpreter, so no character in it
// (";", "$", "|", backquote, ...) has any meaning beyond the rules below.
#pragma once

#include <vector>

#include "core/Text.h"

namespace site {

// Splits `commandLine` into words by these rules, and only these:
// - blanks (space, tab, CR, LF) separate words; runs of them count as one;
// - a double-quoted part groups its characters into the current word; inside
//   it a backslash followed by a double quote or a backslash stands for that
//   character, any other backslash is kept as it is;
// - a single-quoted part groups its characters literally, backslashes included;
// - outside quotes every other character, the backslash included, is literal;
// - quoted parts and plain characters that touch form one word ("a"'b'c gives
//   abc), and an empty quoted part still makes a word ("" gives one empty word);
// - an unterminated quote runs to the end of the text.
// Pure function; callable from any thread.
std::vector<String> SplitCommandLine(StringView commandLine);

}  // namespace site
