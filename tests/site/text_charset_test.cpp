// Which text files are labelled UTF-8: the types looked at, and the UTF-8
// check of a file's start (well-formed, beyond ASCII, a cut sequence at the
// end of a longer text allowed).
#include "site/TextCharset.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

TEST(TextCharsetTest, OnlyPlainTextTypesAreLookedAt) {
  struct Case {
    const char16_t* type;
    bool sniffed;
  };
  // The comparison ignores case but takes the whole type: text/html, text/css and text/javascript
  // are refused, so a test for the "text/" prefix alone would fail here. An empty type is refused
  // too.
  const Case cases[] = {
      {u"text/plain", true},       {u"TEXT/Plain", true},        {u"text/csv", true},
      {u"text/markdown", true},    {u"text/html", false},        {u"text/css", false},
      {u"text/javascript", false}, {u"application/json", false}, {u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.type));
    EXPECT_EQ(site::IsSniffedTextType(c.type), c.sniffed);
  }
}

TEST(TextCharsetTest, Utf8BeyondAsciiIsToldApart) {
  struct Case {
    const char* name;
    std::string bytes;
    // True when the bytes are only the start of a longer text, so that an unfinished sequence at
    // their very end is not held against them.
    bool cut;
    bool utf8;
  };
  // Empty and pure ASCII input give false although they are valid UTF-8, since nothing in them
  // goes beyond ASCII. The refused sequences break the rules in different ways: C0 AF would decode
  // to 2F, a slash that has a one-byte form; ED A0 80 would be the surrogate U+D800; F4 90 80 80
  // would be U+110000, one past the last code point. In the last row, E0 must be followed by A0 to
  // BF, so the 80 is wrong whatever bytes would come next, and the cut excuses nothing.
  const Case cases[] = {
      {"empty", "", false, false},
      {"ASCII only", "plain text, 100 %\n", false, false},
      {"accents", "été", false, true},
      {"after a long ASCII run", std::string(1000, 'a') + "ü", false, true},
      {"byte-order mark alone", "\xEF\xBB\xBF", false, true},
      {"four-byte sequence", "\xF0\x9F\x98\x80", false, true},
      {"largest code point", "\xF4\x8F\xBF\xBF", false, true},
      {"Latin-1", "\xE9t\xE9", false, false},
      {"Windows-1252 quotes", "\x93x\x94", false, false},
      {"overlong slash", "\xC0\xAF", false, false},
      {"overlong three-byte", "\xE0\x80\xAF", false, false},
      {"surrogate", "\xED\xA0\x80", false, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"lead byte F5", "\xF5\x80\x80\x80", false, false},
      {"lone continuation", "a\x80", false, false},
      {"bad second byte", "\xC3(", false, false},
      {"cut at the end of a longer text", "ab\xC3", true, true},
      {"cut in a four-byte sequence", "ab\xF0\x9F\x98", true, true},
      {"cut at the end of the whole text", "ab\xC3", false, false},
      {"cut but already wrong", "ab\xE0\x80", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(site::IsUtf8BeyondAscii(c.bytes, c.cut), c.utf8);
  }
}

TEST(TextCharsetTest, TheFileIsReadWithoutMovingItsOffset) {
  char name[] = "/tmp/velanox-charset-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string text = "Zoé";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Offset 1 is neither the start nor the end of the four bytes written, so both a rewind and a
  // read that advances the descriptor would show in the last check.
  ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);
  EXPECT_EQ(site::Utf8TextCharset(u"text/plain", fd, static_cast<int64_t>(text.size())), u"utf-8");
  // The same bytes get no charset under text/html: the type decides before the content counts.
  EXPECT_EQ(site::Utf8TextCharset(u"text/html", fd, static_cast<int64_t>(text.size())), u"");
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1);
  ::close(fd);
  ::unlink(name);
}

}  // namespace
