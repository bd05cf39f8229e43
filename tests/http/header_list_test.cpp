#include <gtest/gtest.h>

#include "http/Charsets.h"
#include "http/HeaderList.h"
#include "http/HeaderValues.h"
#include "net/TextEncoding.h"

namespace {

VxHeaderList HttpList(std::initializer_list<String> lines) {
  VxHeaderList list(QuoteHTTP);
  for (const String& line : lines) list.Add(line);
  return list;
}

std::vector<String> LinesOf(const VxStringList& list) {
  return list.Lines();
}

}  // namespace

TEST(HeaderList, ConstructionDefaultsDependOnQuoting) {
  VxHeaderList http(QuoteHTTP);
  EXPECT_EQ(http.NameValueSeparator(), u": ");
  EXPECT_TRUE(http.UnfoldLines());
  EXPECT_TRUE(http.FoldLines());
  EXPECT_EQ(http.FoldLength(), 2147483647);
  EXPECT_EQ(http.QuoteType(), QuoteHTTP);
  for (VxHeaderQuotingType rule : {QuotePlain, QuoteRFC822, QuoteMIME}) {
    VxHeaderList other(rule);
    EXPECT_EQ(other.FoldLength(), 78);
    EXPECT_EQ(other.QuoteType(), rule);
  }
}

TEST(HeaderList, ContinuationLinesAreUnfoldedOnRead) {
  VxHeaderList list = HttpList({u"Accept: a", u"   b", u"Accept: c"});
  EXPECT_EQ(list.Values(u"accept"), u"a b");
  VxStringList extracted;
  list.Extract(u"Accept", &extracted);
  EXPECT_EQ(LinesOf(extracted), (std::vector<String>{u"a b", u"c"}));
  // The lines themselves stay as received.
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], u"   b");

  list.SetUnfoldLines(false);
  EXPECT_EQ(list.Values(u"Accept"), u"a");
}

TEST(HeaderList, UnfoldingTrimsEachPieceAndJoinsWithOneSpace) {
  VxHeaderList list = HttpList({u"X-Long:   first  ", u"\tsecond\t", u"  third  ", u"Y: z"});
  EXPECT_EQ(list.Values(u"X-Long"), u"first second third");
  EXPECT_EQ(list.Values(u"Y"), u"z");
}

TEST(HeaderList, ExtractSkipsContinuationsOfOtherHeadersAndNeedsDestination) {
  VxHeaderList list =
      HttpList({u"Cookie: a=1", u"Other: x", u" Cookie: not-a-header", u"cookie: b=2", u" c=3"});
  VxStringList extracted;
  list.Extract(u"COOKIE", &extracted);
  EXPECT_EQ(LinesOf(extracted), (std::vector<String>{u"a=1", u"b=2 c=3"}));
  list.Extract(u"Cookie", nullptr);  // nothing to write into: nothing happens
  EXPECT_EQ(list.Count(), 5);
}

TEST(HeaderList, NamesAreTheTextBeforeTheColonUntrimmed) {
  VxHeaderList list = HttpList({u"Host : x", u"no colon here", u"Via:proxy"});
  EXPECT_EQ(list.Names(0), u"Host ");
  EXPECT_EQ(list.IndexOfName(u"Host"), -1);
  EXPECT_EQ(list.IndexOfName(u"host "), 0);
  EXPECT_EQ(list.Values(u"Host"), u"");
  EXPECT_EQ(list.Names(1), u"");
  EXPECT_EQ(list.ValueFromIndex(1), u"no colon here");
  EXPECT_EQ(list.Values(u"via"), u"proxy");
}

TEST(HeaderList, AssigningValuesAppendsReplacesInPlaceAndDeletes) {
  VxHeaderList list = HttpList({u"A: 1", u"B: 2"});
  list.SetValues(u"X", u"1");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"A: 1", u"B: 2", u"X: 1"}));
  list.SetValues(u"a", u"9");  // written as the caller spelled it, at the same place
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"a: 9", u"B: 2", u"X: 1"}));
  list.SetValues(u"X", u"");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"a: 9", u"B: 2"}));
  list.SetValues(u"Missing", u"");
  EXPECT_EQ(list.Count(), 2);
}

TEST(HeaderList, AssigningTouchesOnlyTheFirstLineOfThatName) {
  VxHeaderList list = HttpList({u"Set: 1", u" more", u"Set: 2"});
  list.SetValues(u"Set", u"new");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"Set: new", u"Set: 2"}));
  list.SetValues(u"Set", u"");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"Set: 2"}));
}

TEST(HeaderList, WithoutFoldingContinuationLinesStay) {
  VxHeaderList list = HttpList({u"Set: 1", u" more", u"Next: x"});
  list.SetFoldLines(false);
  list.SetValues(u"Set", u"new");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"Set: new", u" more", u"Next: x"}));
  EXPECT_EQ(list.Values(u"Set"), u"new more");
}

TEST(HeaderList, AddValueAppendsEvenWhenTheNameExists) {
  VxHeaderList list = HttpList({u"Via: a"});
  list.AddValue(u"Via", u"b");
  list.AddValue(u"", u"c");
  list.AddValue(u"Via", u"");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"Via: a", u"Via: b"}));
}

TEST(HeaderList, LongValuesFoldIntoContinuationLinesThatReadBack) {
  VxHeaderList list(QuoteRFC822);
  list.SetFoldLength(20);
  const String value = u"alpha beta, gamma delta epsilon \"quoted part here\" zeta";
  list.SetValues(u"X-Fold", value);
  ASSERT_GT(list.Count(), 1);
  for (int i = 1; i < list.Count(); ++i) {
    SCOPED_TRACE(core::ToUtf8(list[i]));
    EXPECT_EQ(list[i][0], u' ');
    EXPECT_NE(list[i].back(), u' ');
  }
  // Breaks never fall inside the quoted string.
  for (int i = 0; i < list.Count(); ++i) {
    const size_t quotes = std::count(list[i].begin(), list[i].end(), u'"');
    EXPECT_EQ(quotes % 2, 0u) << core::ToUtf8(list[i]);
  }
  EXPECT_EQ(list.Values(u"X-Fold"), value);

  // Replacing a folded value removes all of its old lines.
  list.AddValue(u"After", u"x");
  list.SetValues(u"X-Fold", u"short");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"X-Fold: short", u"After: x"}));
}

TEST(HeaderList, HttpListsNeverFold) {
  VxHeaderList list(QuoteHTTP);
  const String value(500, u'a');
  list.SetValues(u"X", value + u" " + value);
  EXPECT_EQ(list.Count(), 1);
}

TEST(HeaderList, FoldTextKeepsShortTextAndUnbreakableText) {
  EXPECT_EQ(http::FoldText(u"X: short", 78), (std::vector<String>{u"X: short"}));
  EXPECT_EQ(http::FoldText(u"X:unbreakable", 4), (std::vector<String>{u"X:unbreakable"}));
  EXPECT_EQ(http::FoldText(u"X: a, b", 4), (std::vector<String>{u"X:", u" a,", u" b"}));
}

TEST(HeaderList, ParamsReadTheValueParameters) {
  VxHeaderList list = HttpList({u"Content-Type: text/html; Charset=\"utf-8\""});
  EXPECT_EQ(list.Params(u"Content-Type", u"charset"), u"utf-8");
  EXPECT_EQ(list.Params(u"Content-Type", u"boundary"), u"");
  EXPECT_EQ(list.Params(u"Missing", u"charset"), u"");
}

TEST(HeaderList, ParamsQuotingRuleDependsOnListAndHeader) {
  // '.' ends a bare value under QuoteRFC822 only; '?' only under QuoteMIME and
  // QuoteHTTP.
  struct Case {
    VxHeaderQuotingType listRule;
    const char16_t* header;
    const char16_t* want;
  };
  const Case cases[] = {
      {QuoteRFC822, u"Content-Type", u"1.5"},         // MIME rule for MIME headers
      {QuoteRFC822, u"Content-Disposition", u"1.5"},  //
      {QuoteRFC822, u"X-Other", u"1"},                // RFC822 rule otherwise
      {QuoteMIME, u"content-type", u"1.5"},           //
      {QuoteMIME, u"X-Other", u"1"},                  // a MIME list uses RFC822 for others
      {QuoteHTTP, u"X-Other", u"1.5"},                //
      {QuotePlain, u"X-Other", u"1.5"},               //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.header) + " rule " + std::to_string(c.listRule));
    VxHeaderList list(c.listRule);
    list.Add(String(c.header) + u": v; a=1.5");
    EXPECT_EQ(list.Params(c.header, u"a"), c.want);
  }
}

TEST(HeaderList, SettingParamsRewritesTheValue) {
  VxHeaderList list = HttpList({u"Content-Type: text/plain; flag; charset=ascii"});
  list.SetParams(u"Content-Type", u"charset", u"utf-8");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/plain; charset=utf-8");
  list.SetParams(u"Content-Type", u"name", u"a b");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/plain; charset=utf-8; name=\"a b\"");
  list.SetParams(u"Content-Type", u"charset", u"");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/plain; name=\"a b\"");
  list.SetParams(u"Absent", u"x", u"1");
  EXPECT_EQ(list.IndexOfName(u"Absent"), -1);
}

TEST(HeaderList, AllParamsReadsAndReplacesEverythingAfterTheItem) {
  VxHeaderList list = HttpList({u"Content-Type: text/html ;  a=1; b=2  ", u"Plain: x"});
  EXPECT_EQ(list.AllParams(u"Content-Type"), u"a=1; b=2");
  EXPECT_EQ(list.AllParams(u"Plain"), u"");
  list.SetAllParams(u"Content-Type", u"c=3");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/html; c=3");
  list.SetAllParams(u"Content-Type", u"");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/html");
  list.SetAllParams(u"Absent", u"c=3");
  EXPECT_EQ(list.Count(), 2);
}

TEST(HeaderList, AddStringsCopiesHeaderLinesAndConvertsPlainPairs) {
  VxHeaderList target = HttpList({u"A: 1"});
  const VxHeaderList headers = HttpList({u"B: 2", u" folded"});
  target.AddStrings(headers);
  VxStringList plain{u"C=3", u"novalue", u"D=x=y"};
  target.AddStrings(plain);
  EXPECT_EQ(LinesOf(target),
            (std::vector<String>{u"A: 1", u"B: 2", u" folded", u"C: 3", u"D: x=y"}));
}

TEST(HeaderList, ConvertToStdValuesGivesOneUnfoldedPairPerHeader) {
  const VxHeaderList list = HttpList({u"A: 1", u" 2", u"B:3", u"bare"});
  VxStringList out{u"kept"};
  list.ConvertToStdValues(out);
  EXPECT_EQ(LinesOf(out), (std::vector<String>{u"kept", u"A=1 2", u"B=3", u"=bare"}));

  VxStringList assigned{u"dropped"};
  list.AssignTo(assigned);
  EXPECT_EQ(LinesOf(assigned), (std::vector<String>{u"A=1 2", u"B=3", u"=bare"}));

  VxHeaderList copy(QuoteHTTP);
  list.AssignTo(copy);
  EXPECT_EQ(LinesOf(copy), LinesOf(list));
}

// ---- header value routines ----

TEST(HeaderValues, HeaderItemIsTheTrimmedTextBeforeTheFirstSemicolon) {
  EXPECT_EQ(HeaderItemOf(u"  text/html ; charset=x"), u"text/html");
  EXPECT_EQ(HeaderItemOf(u" gzip "), u"gzip");
  EXPECT_EQ(HeaderItemOf(u"; a=1"), u"");
}

TEST(HeaderValues, SplitHeaderParamsTable) {
  struct Case {
    const char16_t* value;
    VxHeaderQuotingType rule;
    std::vector<String> want;
  };
  const Case cases[] = {
      {u"text/html; a=1; b=2", QuoteHTTP, {u"a=1", u"b=2"}},
      {u"text/html", QuoteHTTP, {}},
      {u"x; a = \"q\\\"uo\\\\te\" ; b=2", QuoteHTTP, {u"a=q\"uo\\te", u"b=2"}},
      {u"x; flag; c=3", QuoteHTTP, {u"c=3"}},                 // a valueless name is dropped
      {u"x; =v; d=", QuoteHTTP, {}},                          // empty name or value dropped
      {u"x; a=\"unterminated; b=2", QuoteHTTP, {u"b=2"}},     // no closing quote
      {u"x; a=\"q\"junk; b=2", QuoteHTTP, {u"a=q", u"b=2"}},  // text after the quote dropped
      {u"x; a=1;b=2", QuotePlain, {u"a=1;b=2"}},              // ';' does not end a plain value
      {u"x; a=1.5", QuoteRFC822, {u"a=1"}},                   // '.' ends an RFC822 value
      {u"x; a=v/w", QuoteHTTP, {u"a=v"}},                     // '/' ends it; the rest reads on
      {u"x; a=1 b=2", QuoteHTTP, {u"a=1", u"b=2"}},
      {u"x; a=x y; b=2", QuoteHTTP, {u"a=x", u"b=2"}},  // the stray "y" is dropped
      {u"x; flag; boundary=z", QuoteHTTP, {u"boundary=z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.value));
    VxStringList out;
    SplitHeaderParams(c.value, out, c.rule);
    EXPECT_EQ(LinesOf(out), c.want);
  }
}

TEST(HeaderValues, TakeQuotedStringUnescapesAndConsumesUpToTheSemicolon) {
  String text = u"\"a\\\"b\\\\c\" rest; next=1";
  EXPECT_EQ(TakeQuotedString(text), u"a\"b\\c");
  EXPECT_EQ(text, u" next=1");

  String unterminated = u"\"abc; next=1";
  EXPECT_EQ(TakeQuotedString(unterminated), u"");
  EXPECT_EQ(unterminated, u" next=1");

  String last = u"\"abc\"";
  EXPECT_EQ(TakeQuotedString(last), u"abc");
  EXPECT_EQ(last, u"");
}

TEST(HeaderValues, HeaderParamOfIgnoresCase) {
  EXPECT_EQ(HeaderParamOf(u"multipart/form-data; BOUNDARY=xyz", u"boundary", QuoteHTTP), u"xyz");
  EXPECT_EQ(HeaderParamOf(u"text/plain", u"charset", QuoteHTTP), u"");
}

TEST(HeaderValues, QuoteParamValueTable) {
  struct Case {
    const char16_t* text;
    VxHeaderQuotingType rule;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"", QuoteHTTP, u""},
      {u"utf-8", QuoteHTTP, u"utf-8"},
      {u"a b", QuoteHTTP, u"\"a b\""},
      {u"say \"hi\"", QuoteHTTP, u"\"say \\\"hi\\\"\""},
      {u"back\\slash", QuoteHTTP, u"\"back\\\\slash\""},
      {u"a{b}", QuoteHTTP, u"\"a{b}\""},
      {u"a{b}", QuoteMIME, u"a{b}"},
      {u"a=b", QuoteMIME, u"\"a=b\""},
      {u"a=b", QuoteRFC822, u"a=b"},
      {u"1.5", QuoteRFC822, u"\"1.5\""},
      {u"1.5", QuoteMIME, u"1.5"},
      {u"a;b", QuotePlain, u"a;b"},
      {u"a b", QuotePlain, u"\"a b\""},
      {u"a\x7f", QuotePlain, u"\"a\x7f\""},
      {u"a\"", QuotePlain, u"\"a\\\"\""},
      {u"cr\r", QuoteRFC822, u"\"cr\\\r\""},  // CR escaped for RFC822 and MIME
      {u"cr\r", QuoteMIME, u"\"cr\\\r\""},
      {u"cr\r", QuoteHTTP, u"\"cr\r\""},  // only quoted for HTTP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text) + " rule " + std::to_string(c.rule));
    EXPECT_EQ(QuoteParamValue(c.text, c.rule), c.want);
  }
}

TEST(HeaderValues, ReplaceHeaderParamTable) {
  struct Case {
    const char16_t* value;
    const char16_t* param;
    const char16_t* newValue;
    const char16_t* want;
    const char16_t* oldValue;
  };
  const Case cases[] = {
      {u"text/html; a=1; b=\"x y\"", u"a", u"2", u"text/html; a=2; b=\"x y\"", u"1"},
      {u"text/html; a=1; b=\"x y\"", u"a", u"", u"text/html; b=\"x y\"", u"1"},
      {u"text/plain; flag", u"charset", u"utf-8", u"text/plain; charset=utf-8", u""},
      {u"text/plain;charset=\"ascii\"junk", u"CHARSET", u" latin1 ", u"text/plain; CHARSET=latin1",
       u"ascii"},
      {u"; a=1", u"b", u"2", u"", u""},  // no item: the parameters are lost
      {u"text/plain; q=\"a\\\"b\"", u"x", u"1", u"text/plain; q=\"a\\\"b\"; x=1", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.value));
    String old = u"unchanged";
    EXPECT_EQ(ReplaceHeaderParam(c.value, c.param, c.newValue, QuoteHTTP, &old), c.want);
    EXPECT_EQ(old, c.oldValue);
  }
  String removed;
  EXPECT_EQ(RemoveHeaderParam(u"a/b; x=1; y=2", u"x", QuoteHTTP, &removed), u"a/b; y=2");
  EXPECT_EQ(removed, u"1");
}

TEST(HeaderValues, MediaTypes) {
  struct Case {
    const char16_t* text;
    const char16_t* type;
    bool want;
  };
  const Case cases[] = {
      {u"Text/Html", u"text", true},
      {u"texts/x", u"text", false},
      {u"text", u"text", false},
      {u"TEXT/HTML", u"text/html", true},
      {u"text/html2", u"text/html", false},
      {u"multipart/form-data", u"multipart", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text) + " / " + core::ToUtf8(c.type));
    EXPECT_EQ(MediaTypeIs(c.text, c.type), c.want);
  }
  EXPECT_TRUE(HeaderHasMediaType(u" text/html ; charset=x", u"text/HTML"));
  EXPECT_FALSE(HeaderHasMediaType(u"text/html; charset=x", u"image"));
  EXPECT_EQ(MediaSubTypeOf(u"text/html; q=1"), u"html");
  EXPECT_EQ(MediaSubTypeOf(u"text; q=a/b"), u"");
}

TEST(HeaderValues, FirstOfAndFirstNotOfChars) {
  struct Case {
    const char16_t* chars;
    const char16_t* text;
    int length;
    int start;
    int firstOf;
    int firstNotOf;
  };
  const Case cases[] = {
      {u";,", u"ab;c,d", -1, 1, 3, 1},
      {u";,", u"ab;c,d", -1, 4, 5, 4},
      {u";,", u"ab;c,d", 2, 1, 0, 1},  // the ';' lies past the length
      {u"ab", u"ab;c", -1, 1, 1, 3},
      {u"ab", u"abab", -1, 1, 1, 0},  // every character is one of them
      {u"", u"abc", -1, 2, 0, 2},     // empty set: FirstNotOf answers start
      {u"x", u"abc", -1, 9, 0, 0},    // start past the end
      {u"", u"", -1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.chars) + " in " + core::ToUtf8(c.text) + " from " +
                 std::to_string(c.start));
    EXPECT_EQ(FirstOfChars(c.chars, c.text, c.length, c.start), c.firstOf);
    EXPECT_EQ(FirstNotOfChars(c.chars, c.text, c.length, c.start), c.firstNotOf);
  }
}

TEST(HeaderValues, LooksLikeHostNameTable) {
  struct Case {
    const char16_t* text;
    bool want;
  };
  const Case cases[] = {
      {u"example.com", true},
      {u"localhost", true},
      {u".example.com", false},
      {u"127.0.0.1", false},
      {u"10.0.0.256", true},
      {u"1.2.3", true},
      {u"1.2.3.4.5", true},
      {u"::1", false},
      {u"fe80::1:2", false},
      {u"2001:db8:0:0:0:0:2:1", false},
      {u"::ffff:192.0.2.1", false},
      {u"1:2:3:4:5:6:7:8:9", true},
      {u"1::2::3", true},
      {u"cafe", true},
      {u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text));
    EXPECT_EQ(LooksLikeHostName(c.text), c.want);
  }
}

// ---- charsets ----

TEST(Charsets, TellingRowsHaveTheirCodePages) {
  struct Case {
    const char16_t* name;
    int codePage;
  };
  const Case cases[] = {
      {u"US-ASCII", 20127},    {u"ASCII", 20127},       {u"us", 20127},
      {u"ISO-8859-1", 28591},  {u"latin1", 28591},      {u"l1", 28591},
      {u"ISO-8859-2", 28592},  {u"ISO-8859-3", 28593},  {u"ISO-8859-4", 28594},
      {u"ISO-8859-5", 28595},  {u"ISO-8859-6", 28596},  {u"ISO-8859-7", 28597},
      {u"ISO-8859-8", 28598},  {u"ISO-8859-9", 28599},  {u"ISO-8859-10", 0},
      {u"ISO-8859-14", 0},     {u"ISO-8859-16", 0},     {u"TIS-620", 0},
      {u"ISO-8859-13", 28603}, {u"ISO-8859-15", 28605}, {u"UTF-8", 65001},
      {u"UTF-7", 65000},       {u"UTF-16", 1200},       {u"UTF-16LE", 1200},
      {u"UTF-16BE", 1201},     {u"UTF-32", 12000},      {u"UTF-32LE", 12000},
      {u"UTF-32BE", 12001},    {u"windows-1250", 1250}, {u"windows-1251", 1251},
      {u"windows-1252", 1252}, {u"windows-1253", 1253}, {u"windows-1254", 1254},
      {u"windows-1255", 1255}, {u"windows-1256", 1256}, {u"windows-1257", 1257},
      {u"windows-1258", 1258}, {u"KOI8-R", 20866},      {u"KOI8-U", 21866},
      {u"Shift_JIS", 932},     {u"EUC-JP", 20932},      {u"EUC-KR", 51949},
      {u"ISO-2022-JP", 50220}, {u"GB2312", 936},        {u"GBK", 936},
      {u"GB18030", 54936},     {u"Big5", 950},          {u"IBM437", 437},
      {u"IBM850", 850},        {u"IBM866", 866},        {u"macintosh", 10000},
      {u"utf-8", 65001},       {u"LATIN1", 28591},      {u"x-unknown", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.name));
    EXPECT_EQ(CodePageForCharset(c.name), c.codePage);
  }
}

TEST(Charsets, TableStartsWithTheEmptyRowAndNamesAreUnique) {
  ASSERT_FALSE(CharsetNameTable.empty());
  EXPECT_EQ(CharsetNameTable[0].Name, u"");
  EXPECT_EQ(CharsetNameTable[0].CodePage, 0);
  EXPECT_EQ(CharsetIndexOf(u"no-such-charset"), 0);
  for (size_t i = 1; i < CharsetNameTable.size(); ++i) {
    SCOPED_TRACE(core::ToUtf8(CharsetNameTable[i].Name));
    ASSERT_FALSE(CharsetNameTable[i].Name.empty());
    // Every name is found at its own row: no earlier row hides it.
    EXPECT_EQ(CharsetIndexOf(CharsetNameTable[i].Name), static_cast<int>(i));
  }
}

TEST(Charsets, EncodingForCharsetMapsNamesToConverters) {
  const auto eightBit = EncodingOfKind(tek8Bit);
  EXPECT_EQ(EncodingForCharset(u""), eightBit);
  EXPECT_EQ(EncodingForCharset(u"x-unknown"), eightBit);
  EXPECT_EQ(EncodingForCharset(u"ISO-8859-10"), eightBit);
  EXPECT_EQ(EncodingForCharset(u"utf-8"), EncodingOfKind(tekUTF8));
  EXPECT_EQ(EncodingForCharset(u"us-ascii"), EncodingOfKind(tekASCII));

  const auto latin1 = EncodingForCharset(u"latin1");
  auto* mbcs = dynamic_cast<VxMBCSEncoding*>(latin1.get());
  ASSERT_NE(mbcs, nullptr);
  EXPECT_EQ(mbcs->CodePage(), 28591);
  EXPECT_EQ(TextToBytes(u"\u00e9", latin1), (VxBytes{0xE9}));

  const auto cyrillic = EncodingForCharset(u"windows-1251");
  EXPECT_EQ(TextToBytes(u"\u0416", cyrillic), (VxBytes{0xC6}));  // Cyrillic capital ZHE
}

TEST(Charsets, HookIsAskedFirstForNonEmptyNames) {
  std::vector<String> asked;
  const auto utf16 = EncodingOfKind(tekUTF16LE);
  CharsetEncodingHook = [&](const String& name) -> std::shared_ptr<VxTextEncoding> {
    asked.push_back(name);
    return core::SameText(name, u"x-custom") ? utf16 : nullptr;
  };
  EXPECT_EQ(EncodingForCharset(u"x-custom"), utf16);
  EXPECT_EQ(EncodingForCharset(u"UTF-8"), EncodingOfKind(tekUTF8));  // hook declined
  EXPECT_EQ(EncodingForCharset(u""), EncodingOfKind(tek8Bit));
  CharsetEncodingHook = nullptr;
  EXPECT_EQ(asked, (std::vector<String>{u"x-custom", u"UTF-8"}));
}
