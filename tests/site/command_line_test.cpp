/*
 * Runs a table of command lines through the splitter and compares the words that come out, in
 * order: quotes group and are dropped, while shell signs such as $ and ; stay plain text.
 */
#include "site/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

using site::SplitCommandLine;

TEST(SplitCommandLine, QuotingRules) {
  struct Case {
    const char16_t* name;
    const char16_t* input;
    // No words and one empty word differ: blanks alone give an empty list, while a bare pair of
    // quotes adds an empty string.
    std::vector<String> want;
  };
  // The compiler takes off one layer of backslashes first: the row written a\\\\b reaches the
  // splitter as a\\b and, inside double quotes, gives a\b.
  const Case cases[] = {
      {u"empty", u"", {}},
      {u"blanks only", u" \t \r\n", {}},
      {u"plain words", u"/usr/bin/php -n -d x=1", {u"/usr/bin/php", u"-n", u"-d", u"x=1"}},
      {u"runs of blanks", u"  a \t  b  ", {u"a", u"b"}},
      {u"double quotes group", u"\"/opt/my php/php\" -n", {u"/opt/my php/php", u"-n"}},
      {u"single quotes group", u"'a b' c", {u"a b", u"c"}},
      {u"pieces touching join", u"a\"b c\"'d e'f", {u"ab cd ef"}},
      {u"empty quotes make a word", u"prog \"\" ''", {u"prog", u"", u""}},
      {u"escaped quote inside double", u"\"say \\\"hi\\\"\"", {u"say \"hi\""}},
      {u"escaped backslash inside double", u"\"a\\\\b\"", {u"a\\b"}},
      {u"other backslash kept inside double", u"\"C:\\php\\php.exe\"", {u"C:\\php\\php.exe"}},
      {u"backslash literal outside quotes", u"a\\ b", {u"a\\", u"b"}},
      {u"backslash literal inside single", u"'a\\'", {u"a\\"}},
      {u"double quote inside single", u"'say \"x\"'", {u"say \"x\""}},
      {u"single quote inside double", u"\"it's\"", {u"it's"}},
      {u"unterminated double runs to end", u"a \"b c", {u"a", u"b c"}},
      {u"unterminated single runs to end", u"a 'b c", {u"a", u"b c"}},
      {u"shell syntax is plain text",
       u"echo $HOME;rm -rf / | x `y` $(z) > f &",
       {u"echo", u"$HOME;rm", u"-rf", u"/", u"|", u"x", u"`y`", u"$(z)", u">", u"f", u"&"}},
      {u"non-ASCII kept", u"\"d\u00e9j\u00e0 vu\" \u20ac", {u"d\u00e9j\u00e0 vu", u"\u20ac"}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, since a mismatch does not end the loop.
    SCOPED_TRACE(core::ToUtf8(c.name));
    EXPECT_EQ(SplitCommandLine(c.input), c.want);
  }
}
