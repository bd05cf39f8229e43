// Texts and bytes as the log writes them: one line, controls and bytes
// that are not UTF-8 as visible escapes.
#include "site/LogText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogTextTest, TextsAreEscapedSoTheyStayOneLine) {
  struct Case {
    const char* what;
    std::u16string text;
    const char16_t* logged;
  };
  // A backslash is doubled so that text holding one can't be taken for an escape. The lone unit
  // DCE9 stands for a raw byte: DCE9 less DC00 is E9, logged as \xE9. A valid surrogate pair stays
  // as it is.
  const Case cases[] = {
      {"plain", u"été 2026", u"été 2026"},
      {"line ends and tab", u"a\r\nb\tc", u"a\\r\\nb\\tc"},
      {"controls", u"\x1B[31m\x7F\x85", u"\\x1B[31m\\x7F\\x85"},
      {"separators", u"a\u2028b\u2029c", u"a\\u2028b\\u2029c"},
      {"backslash", u"C:\\x", u"C:\\\\x"},
      {"a byte unit alone", u"caf\xDCE9", u"caf\\xE9"},
      {"a character beyond the basic plane", u"\U00010080\U0001F600", u"\U00010080\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(site::EscapeForLog(c.text), c.logged);
  }
}

TEST(LogTextTest, BytesAreUtf8WhereTheyAreAndEscapesWhereNot) {
  struct Case {
    const char* what;
    std::string bytes;
    const char16_t* logged;
  };
  // Invalid bytes are escaped one by one: E2 82 lacks its third byte, so both are escaped and the
  // b after them is kept. That b sits in its own literal, or the compiler would read it as a hex
  // digit of the escape. The NUL case gives its length, 3, because a plain literal would stop at
  // the NUL.
  const Case cases[] = {
      {"UTF-8", "\xC3\xA9t\xC3\xA9", u"été"},
      {"ISO-8859-1", "\xE9t\xE9", u"\\xE9t\\xE9"},
      {"a sequence cut short",
       "a\xE2\x82"
       "b",
       u"a\\xE2\\x82b"},
      {"overlong", "\xC0\xAE", u"\\xC0\\xAE"},
      {"mixed", "\xC3\xA9\xFF\r", u"é\\xFF\\r"},
      {"a NUL byte", std::string("a\0b", 3), u"a\\x00b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(site::EscapeBytesForLog(c.bytes), c.logged);
  }
}

}  // namespace
