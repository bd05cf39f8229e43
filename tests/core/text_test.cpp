/*
 * Exercises the core text helpers, the exception base and the string list through small literal
 * cases. The text tests go from trimming and name comparison through number reading and writing to
 * the Latin-1 and UTF-8 bridges, where a value is mostly converted one way and back. The last
 * tests cover throwing through Toss, name=value lines, and the reuse of line memory after a list
 * is emptied. The tests share no state, but the list tests build on their own earlier steps, so
 * the order of statements there matters.
 */
#include "core/Text.h"

#include <gtest/gtest.h>

#include "core/Exception.h"
#include "core/StringList.h"

using namespace core;

TEST(Text, TrimRemovesControlsAndBlanks) {
  EXPECT_EQ(Trim(u"\x01 \t ab c \r\n\x20"), u"ab c");
  EXPECT_EQ(Trim(u"   "), u"");
  EXPECT_EQ(TrimLeft(u"\t x "), u"x ");
  EXPECT_EQ(TrimRight(u" x \x00"), u" x");
  EXPECT_EQ(Trim(u"\u00A0x"), u"\u00A0x");  // only U+0000..U+0020 are trimmed
}

TEST(Text, CaseInsensitiveNames) {
  EXPECT_TRUE(SameText(u"Content-Length", u"content-LENGTH"));
  EXPECT_FALSE(SameText(u"Host", u"Hosts"));
  // Case is folded before ordering: by raw code units 'a' (0x61) would sort after 'A' (0x41) and
  // the result would be positive.
  EXPECT_LT(CompareText(u"abc", u"ABD"), 0);
  EXPECT_EQ(CompareText(u"X", u"x"), 0);
  EXPECT_TRUE(StartsText(u"multipart/", u"Multipart/form-data"));
  EXPECT_TRUE(EndsText(u".PHP", u"index.php"));
  // Positions count from 1, so the match after the six units of "gzip, " is at 7 and 0 is free to
  // mean not found. The optional start in Pos is a position too: from 3, the b at 2 is passed
  // over.
  EXPECT_EQ(PosText(u"CHUNKED", u"gzip, chunked"), 7u);
  EXPECT_EQ(Pos(u"b", u"abcb", 3), 4u);
  EXPECT_EQ(Pos(u"z", u"abc"), 0u);
}

TEST(Text, IntegerReaderTable) {
  struct Case {
    const char16_t* input;
    std::optional<int32_t> want;
  };
  // A sign comes before the hex prefix, and leading blanks are skipped while a trailing one
  // refuses the input. Hex digits may fill all 32 bits, so $FFFFFFFF is -1, yet decimal 2147483648
  // is out of range.
  const Case cases[] = {
      {u"8090", 8090},
      {u"  8090", 8090},
      {u"-12", -12},
      {u"+7", 7},
      {u"$1F9A", 0x1F9A},
      {u"x1f9a", 0x1F9A},
      {u"X10", 16},
      {u"0x1F9A", 0x1F9A},
      {u"0X10", 16},
      {u"-$10", -16},
      {u"$FFFFFFFF", -1},
      {u"2147483647", 2147483647},
      {u"-2147483648", INT32_MIN},
      {u"2147483648", std::nullopt},
      {u"", std::nullopt},
      {u" ", std::nullopt},
      {u"12 ", std::nullopt},
      {u"1a", std::nullopt},
      {u"0x", std::nullopt},
      {u"$", std::nullopt},
      {u"--1", std::nullopt},
      {u"$G", std::nullopt},
      {u"0", 0},
      {u"00012", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.input));
    // Comparing optionals keeps a refused input apart from one that reads as 0.
    EXPECT_EQ(TryStrToInt(c.input), c.want);
  }
  EXPECT_EQ(StrToIntDef(u"abc", 8090), 8090);
  EXPECT_EQ(StrToInt64(u"9223372036854775807"), INT64_MAX);
  EXPECT_FALSE(TryStrToInt64(u"9223372036854775808"));
  try {
    StrToInt(u"x y");
    // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"'x y' n'est pas une valeur entière correcte");
  }
}

TEST(Text, NumbersToText) {
  EXPECT_EQ(IntToStr(-42), u"-42");
  // The second argument is a minimum digit count, filled with leading zeros.
  EXPECT_EQ(IntToHex(0x1f, 4), u"001F");
  EXPECT_EQ(IntToHex(0, 1), u"0");
}

TEST(Text, HexDigitValueTable) {
  struct Case {
    char16_t unit;
    int want;
  };
  // The refused ASCII signs and letters sit right beside the accepted ranges: '/' and ':' around
  // the digits, '@' and 'G' around A to F, '`' and 'g' around a to f.
  const Case cases[] = {
      {u'0', 0},  {u'9', 9},  {u'a', 10}, {u'f', 15},   {u'A', 10},
      {u'F', 15}, {u'g', -1}, {u'G', -1}, {u'/', -1},   {u':', -1},
      {u'@', -1}, {u'`', -1}, {u' ', -1}, {0xFF10, -1},  // a full-width digit zero is no digit here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.unit));
    EXPECT_EQ(HexDigitValue(c.unit), c.want);
  }
}

TEST(Text, Latin1BridgeGivesEachByteItsCodePoint) {
  // The length is given because the embedded zero would otherwise end the literal after "a".
  EXPECT_EQ(FromLatin1(std::string_view("a\0\x7F\x80\xE9\xFF", 6)),
            (String{u'a', 0, 0x7F, 0x80, 0xE9, 0xFF}));
  EXPECT_EQ(FromLatin1(""), u"");
}

TEST(Text, Latin1BridgeRoundTripsEveryByte) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  const String units = FromLatin1(every);
  ASSERT_EQ(units.size(), 256u);
  for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i], i) << i;
  EXPECT_EQ(ToLatin1(units), every);
  // No byte reads as a unit above 0xFF: such a unit has no byte of its own.
  EXPECT_EQ(ToLatin1(u"aĀ€😀b"), "a?\?\?\?b");
  EXPECT_EQ(ToLatin1(u""), "");
}

// Here a String carries UTF-8 bytes, not characters: é becomes the two units 0x00C3 and 0x00A9.
TEST(Text, Utf8UnitsHoldTheBytesOfATextOneAUnit) {
  struct Case {
    StringView text;
    std::string bytes;
  };
  const Case cases[] = {
      {u"", ""},
      {u"OK", "OK"},
      {u"Délai de requête", "D\xC3\xA9lai de requ\xC3\xAAte"},
      {u"a€😀", "a\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const String units = ToUtf8Units(c.text);
    EXPECT_EQ(units, FromLatin1(c.bytes));
    EXPECT_EQ(FromUtf8Units(units), c.text);
    String appended = u"x";
    AppendUtf8Units(appended, c.text);
    EXPECT_EQ(appended, u"x" + units);
  }
  // Bytes that are no UTF-8 read as U+FFFD, as FromUtf8 reads them.
  EXPECT_EQ(FromUtf8Units(FromLatin1("\xE9t\xE9")), u"\uFFFDt\uFFFD");
}

TEST(Text, Utf8BridgeRoundTripsAndReplacesInvalid) {
  const String s = u"é€\U0001F600a";
  EXPECT_EQ(FromUtf8(ToUtf8(s)), s);
  EXPECT_EQ(ToUtf8(u"é"), "\xC3\xA9");
  EXPECT_EQ(FromUtf8("\xC3"), u"\uFFFD");
  EXPECT_EQ(FromUtf8("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong form
  EXPECT_EQ(ToUtf8(String(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Exceptions, TossRaisesTheClassItIsCalledOn) {
  try {
    VxSilentError::Toss(u"fin");
    FAIL();
  } catch (const VxError& e) {
    // The catch is by base reference, so the cast shows that the thrown object kept its derived
    // class.
    EXPECT_NE(dynamic_cast<const VxSilentError*>(&e), nullptr);
    EXPECT_STREQ(e.what(), "fin");
  }
}

TEST(StringList, NameValueLinesAndText) {
  VxStringList l;
  l.Add(u"a=1");
  l.Add(u"B=x=y");
  l.Add(u"plain");
  // The name matches in any case and ends at the first '=', so the value keeps the second one.
  EXPECT_EQ(l.Values(u"b"), u"x=y");
  EXPECT_EQ(l.Names(2), u"");
  l.SetValues(u"A", u"2");
  EXPECT_EQ(l[0], u"A=2");
  // Setting an empty value removes the line, which takes the count from 3 to 2.
  l.SetValues(u"a", u"");
  EXPECT_EQ(l.Count(), 2);
  l.SetText(u"x\r\ny\rz\n\nw\n");
  // CR LF, CR and LF each end a line; the empty line counts, but the final break starts no sixth
  // one.
  ASSERT_EQ(l.Count(), 5);
  EXPECT_EQ(l[3], u"");
  EXPECT_EQ(l.Text(), u"x\r\ny\r\nz\r\n\r\nw\r\n");
}

// A list emptied with ClearKeepingMemory reads as emptied by Clear, and
// hands the memory of its lines out again, first line first.
TEST(StringList, ClearKeepingMemoryGivesTheLinesRoomBack) {
  VxStringList list;
  // The two lengths are far apart so that the capacities checked below reveal which line's memory
  // came back first.
  list.Add(String(40, u'a'));
  list.Add(String(200, u'b'));
  list.ClearKeepingMemory();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), u"");

  String first = list.SpareLine();
  String second = list.SpareLine();
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.empty());
  EXPECT_GE(first.capacity(), 40u);
  EXPECT_LT(first.capacity(), 200u);
  EXPECT_GE(second.capacity(), 200u);
  EXPECT_TRUE(list.SpareLine().empty());

  // A copy takes the lines only.
  list.Add(String(60, u'c'));
  list.ClearKeepingMemory();
  list.Add(u"kept");
  VxStringList copy(list);
  EXPECT_EQ(copy.Text(), u"kept\r\n");
  EXPECT_LT(copy.SpareLine().capacity(), 60u);
  EXPECT_GE(list.SpareLine().capacity(), 60u);
}
