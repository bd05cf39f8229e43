// The log's text of a request's query: as sent, on one line, UTF-8 read as
// UTF-8 and other bytes as \xHH escapes (the entry itself, over a real
// socket, is request_handler_test's).
#include "site/RequestLogEntry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RequestLogEntryTest, QueriesReadAsSentOnOneLine) {
  struct Case {
    const char* what;
    const char16_t* query;
    const char* logged;  // UTF-8
  };
  const Case cases[] = {
      {"UTF-8", u"q=%C3%A9t%C3%A9", "q=été"},
      {"UTF-8, four bytes", u"e=%F0%9F%98%80", "e=😀"},
      {"ISO-8859-1 bytes", u"q=%E9t%E9", "q=\\xE9t\\xE9"},
      {"a sequence cut short", u"x=%E2%82&y=1", "x=\\xE2\\x82&y=1"},
      {"an overlong form", u"x=%C0%AF", "x=\\xC0\\xAF"},
      {"a surrogate's form", u"x=%ED%A0%80", "x=\\xED\\xA0\\x80"},
      {"several, in order", u"b=deux+mots&a=1&c=trois%20mots", "b=deux mots&a=1&c=trois mots"},
      {"an ampersand inside a value", u"q=R%26D&n=2", "q=R\\x26D&n=2"},
      {"empty pieces kept inside", u"a=1&&b=2", "a=1&&b=2"},
      {"blanks trimmed from both ends", u"%20a=%20", "a="},
      {"pieces left empty at the ends", u"&+&a=1&", "a=1"},
      {"control characters", u"q=%0d%0a[faux]%1b[31m", "q=\\r\\n[faux]\\x1B[31m"},
      {"a backslash, doubled", u"p=C:%5Cdir", "p=C:\\\\dir"},
      {"percent signs that escape nothing", u"bad=%zz%4&u=%u00e9", "bad=%zz%4&u=%u00e9"},
      {"the query's own bytes, UTF-8", u"q=\u00C3\u00A9", "q=é"},
      {"the query's own bytes, not UTF-8", u"q=\u00E9", "q=\\xE9"},
      {"no query", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const String logged = site::QueryLogText(c.query);
    EXPECT_EQ(core::ToUtf8(logged), c.logged);
    EXPECT_EQ(logged.find_first_of(u"\r\n"), String::npos);
  }
}

}  // namespace
