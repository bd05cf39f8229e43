/*
 * Pins down how a list of raw header lines is read, written, folded and converted, and how the
 * free functions for header values split, quote and compare text. A test fills a list with raw
 * lines, makes calls that read or change it, and compares the resulting lines or values with
 * literal text. The earlier tests work on the list class; the later ones mostly feed tables of
 * strings straight to the value routines. The lists are local to their tests, so no state passes
 * between tests and their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/Text.h"
#include "http/HeaderList.h"
#include "http/HeaderValues.h"

namespace {

// Adds the lines one by one and unparsed, so a test can lay out a folded header as it would
// arrive, with its continuation lines as separate entries.
VxHeaderList HttpList(std::initializer_list<String> lines) {
  VxHeaderList list(QuoteHTTP);
  for (const String& line : lines) list.Add(line);
  return list;
}

// Accepts header lists as well as plain ones. Comparing the whole vector checks content, order and
// count at once.
std::vector<String> LinesOf(const VxStringList& list) {
  return list.Lines();
}

}  // namespace

TEST(HeaderList, ConstructionDefaultsDependOnQuoting) {
  VxHeaderList http(QuoteHTTP);
  EXPECT_EQ(http.NameValueSeparator(), u": ");
  EXPECT_TRUE(http.UnfoldLines());
  EXPECT_TRUE(http.FoldLines());
  // This is the largest 32-bit int. Folding is switched on for HTTP, but in practice no line gets
  // long enough to reach the limit, so written values stay on one line.
  EXPECT_EQ(http.FoldLength(), 2147483647);
  EXPECT_EQ(http.QuoteType(), QuoteHTTP);
  // The other three rules share a limit of 78, so the rule given at construction also decides
  // whether long values are broken up when written.
  for (VxHeaderQuotingType rule : {QuotePlain, QuoteRFC822, QuoteMIME}) {
    VxHeaderList other(rule);
    EXPECT_EQ(other.FoldLength(), 78);
    EXPECT_EQ(other.QuoteType(), rule);
  }
}

TEST(HeaderList, ContinuationLinesAreUnfoldedOnRead) {
  // A line that begins with white space continues the header above it, so these three lines hold
  // two headers: one with the value "a b" and one with "c".
  VxHeaderList list = HttpList({u"Accept: a", u"   b", u"Accept: c"});
  EXPECT_EQ(list.Values(u"accept"), u"a b");
  VxStringList extracted;
  // Values answers for the first header of the name, while Extract yields one entry per header of
  // that name, so the repeated one shows up here.
  list.Extract(u"Accept", &extracted);
  EXPECT_EQ(LinesOf(extracted), (std::vector<String>{u"a b", u"c"}));
  // The lines themselves stay as received.
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], u"   b");

  // Joining happens when a value is read, not in Add. Switching it off therefore changes the
  // answer for lines already stored: "a b" shrinks to "a".
  list.SetUnfoldLines(false);
  EXPECT_EQ(list.Values(u"Accept"), u"a");
}

TEST(HeaderList, UnfoldingTrimsEachPieceAndJoinsWithOneSpace) {
  // A tab marks a continuation just as a space does. The pieces are trimmed to "first", "second"
  // and "third" before they are joined, so the white space around a fold is not part of the value.
  VxHeaderList list = HttpList({u"X-Long:   first  ", u"\tsecond\t", u"  third  ", u"Y: z"});
  EXPECT_EQ(list.Values(u"X-Long"), u"first second third");
  EXPECT_EQ(list.Values(u"Y"), u"z");
}

TEST(HeaderList, ExtractSkipsContinuationsOfOtherHeadersAndNeedsDestination) {
  // The third line reads like a cookie header but starts with a space, so it belongs to Other and
  // must not be extracted. The last line continues the second cookie, which gives "b=2 c=3".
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
  // The space before the colon is part of the name. A lookup for "Host" therefore misses this
  // line, and a caller has to ask for "host " with the space to find it.
  EXPECT_EQ(list.Names(0), u"Host ");
  EXPECT_EQ(list.IndexOfName(u"Host"), -1);
  EXPECT_EQ(list.IndexOfName(u"host "), 0);
  EXPECT_EQ(list.Values(u"Host"), u"");
  // A line without a colon has an empty name, and its whole text counts as the value.
  EXPECT_EQ(list.Names(1), u"");
  EXPECT_EQ(list.ValueFromIndex(1), u"no colon here");
  // The separator of an HTTP list is ": ", yet "Via:proxy" is found too: reading does not need the
  // space after the colon.
  EXPECT_EQ(list.Values(u"via"), u"proxy");
}

TEST(HeaderList, AssigningValuesAppendsReplacesInPlaceAndDeletes) {
  VxHeaderList list = HttpList({u"A: 1", u"B: 2"});
  // A name that is not in the list yet is appended at the end, written with the list's separator.
  list.SetValues(u"X", u"1");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"A: 1", u"B: 2", u"X: 1"}));
  list.SetValues(u"a", u"9");  // written as the caller spelled it, at the same place
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"a: 9", u"B: 2", u"X: 1"}));
  // An empty value means delete, so this call cannot be used to store a header that is present but
  // empty.
  list.SetValues(u"X", u"");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"a: 9", u"B: 2"}));
  // Deleting a name that is not there leaves the list alone; no line with an empty value is added.
  list.SetValues(u"Missing", u"");
  EXPECT_EQ(list.Count(), 2);
}

TEST(HeaderList, AssigningTouchesOnlyTheFirstLineOfThatName) {
  VxHeaderList list = HttpList({u"Set: 1", u" more", u"Set: 2"});
  // The first header goes together with its continuation " more". If that line stayed behind, it
  // would be read as part of the new value. The second header of the name is left as it was.
  list.SetValues(u"Set", u"new");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"Set: new", u"Set: 2"}));
  // Deletion also stops after one header, so clearing a repeated name takes one call per header.
  list.SetValues(u"Set", u"");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"Set: 2"}));
}

TEST(HeaderList, WithoutFoldingContinuationLinesStay) {
  VxHeaderList list = HttpList({u"Set: 1", u" more", u"Next: x"});
  // With folding off, a write replaces just the header line. Unfolding on read is a separate
  // switch and stays on, so the leftover " more" now attaches to the new value and gives "new
  // more".
  list.SetFoldLines(false);
  list.SetValues(u"Set", u"new");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"Set: new", u" more", u"Next: x"}));
  EXPECT_EQ(list.Values(u"Set"), u"new more");
}

TEST(HeaderList, AddValueAppendsEvenWhenTheNameExists) {
  VxHeaderList list = HttpList({u"Via: a"});
  list.AddValue(u"Via", u"b");
  // An empty name or an empty value makes AddValue do nothing. Unlike SetValues, an empty value
  // here does not delete the existing line.
  list.AddValue(u"", u"c");
  list.AddValue(u"Via", u"");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"Via: a", u"Via: b"}));
}

TEST(HeaderList, LongValuesFoldIntoContinuationLinesThatReadBack) {
  VxHeaderList list(QuoteRFC822);
  // A limit of 20 is far below the length of the value, so the write has to break it in several
  // places, with the quoted part as an obstacle in the middle.
  list.SetFoldLength(20);
  const String value = u"alpha beta, gamma delta epsilon \"quoted part here\" zeta";
  list.SetValues(u"X-Fold", value);
  // Stops here if nothing was folded, because the loops below would then pass without checking a
  // single continuation line.
  ASSERT_GT(list.Count(), 1);
  for (int i = 1; i < list.Count(); ++i) {
    SCOPED_TRACE(core::ToUtf8(list[i]));
    // Without the leading space the piece would read as a new header. A trailing space would make
    // two spaces at the break, and unfolding puts back just one.
    EXPECT_EQ(list[i][0], u' ');
    EXPECT_NE(list[i].back(), u' ');
  }
  // Breaks never fall inside the quoted string.
  for (int i = 0; i < list.Count(); ++i) {
    // The value has two quote characters. A break between them would leave one on each of two
    // lines, so an odd count on a line shows a split quoted string.
    const size_t quotes = std::count(list[i].begin(), list[i].end(), u'"');
    EXPECT_EQ(quotes % 2, 0u) << core::ToUtf8(list[i]);
  }
  // The round trip is exact because the words of the value are parted by single spaces, the same
  // text that unfolding puts between trimmed pieces.
  EXPECT_EQ(list.Values(u"X-Fold"), value);

  // Replacing a folded value removes all of its old lines.
  list.AddValue(u"After", u"x");
  // The header added after the folded one shows where the removal stops: the continuation lines
  // go, and the next name stays.
  list.SetValues(u"X-Fold", u"short");
  EXPECT_EQ(LinesOf(list), (std::vector<String>{u"X-Fold: short", u"After: x"}));
}

TEST(HeaderList, HttpListsNeverFold) {
  VxHeaderList list(QuoteHTTP);
  const String value(500, u'a');
  // The line comes to 1004 characters with a space to break at in the middle of the value, so it
  // stays whole because of the limit, not for lack of a break point.
  list.SetValues(u"X", value + u" " + value);
  EXPECT_EQ(list.Count(), 1);
}

TEST(HeaderList, FoldTextKeepsShortTextAndUnbreakableText) {
  EXPECT_EQ(http::FoldText(u"X: short", 78), (std::vector<String>{u"X: short"}));
  // The limit gives way when there is no space to break at: 13 characters stay in one piece
  // although 4 were asked for.
  EXPECT_EQ(http::FoldText(u"X:unbreakable", 4), (std::vector<String>{u"X:unbreakable"}));
  // The space at a break moves to the front of the next piece, where it marks the continuation.
  // Putting "X:", " a," and " b" end to end gives the input back.
  EXPECT_EQ(http::FoldText(u"X: a, b", 4), (std::vector<String>{u"X:", u" a,", u" b"}));
}

TEST(HeaderList, ParamsReadTheValueParameters) {
  VxHeaderList list = HttpList({u"Content-Type: text/html; Charset=\"utf-8\""});
  // The parameter name is matched without regard to case, and the value comes back without its
  // quotes.
  EXPECT_EQ(list.Params(u"Content-Type", u"charset"), u"utf-8");
  // A missing parameter and a missing header both read as empty text, so the result alone does not
  // tell a caller which of the two was absent.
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
  // The expected text shows which rule was applied: "1" means the dot ended the value, "1.5" means
  // it did not. The lower-case row shows that the MIME header names are recognised in any case.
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
    // The dot is the probe. The same bare value goes under each header name, so a difference in
    // the result comes from the list's rule or the header's name.
    list.Add(String(c.header) + u": v; a=1.5");
    EXPECT_EQ(list.Params(c.header, u"a"), c.want);
  }
}

TEST(HeaderList, SettingParamsRewritesTheValue) {
  VxHeaderList list = HttpList({u"Content-Type: text/plain; flag; charset=ascii"});
  // The value is rebuilt from the parameters that were parsed, so "flag", which has no value,
  // disappears although the call was about charset.
  list.SetParams(u"Content-Type", u"charset", u"utf-8");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/plain; charset=utf-8");
  // The space forces quotes around the new value; written bare, it would end at "a" when read
  // again.
  list.SetParams(u"Content-Type", u"name", u"a b");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/plain; charset=utf-8; name=\"a b\"");
  // An empty value removes the parameter together with its separator, and the remaining one keeps
  // its quotes.
  list.SetParams(u"Content-Type", u"charset", u"");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/plain; name=\"a b\"");
  // Setting a parameter needs an existing header, since there is no item to attach it to; the call
  // does not create one.
  list.SetParams(u"Absent", u"x", u"1");
  EXPECT_EQ(list.IndexOfName(u"Absent"), -1);
}

TEST(HeaderList, AllParamsReadsAndReplacesEverythingAfterTheItem) {
  VxHeaderList list = HttpList({u"Content-Type: text/html ;  a=1; b=2  ", u"Plain: x"});
  // White space is trimmed at both ends, but the text between the parameters is returned as it
  // stands.
  EXPECT_EQ(list.AllParams(u"Content-Type"), u"a=1; b=2");
  EXPECT_EQ(list.AllParams(u"Plain"), u"");
  // The old parameters are replaced as a block. The item loses its trailing space, so "text/html "
  // and "c=3" are joined as "text/html; c=3".
  list.SetAllParams(u"Content-Type", u"c=3");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/html; c=3");
  // With nothing to attach, the separator goes as well, and no dangling semicolon is left after
  // the item.
  list.SetAllParams(u"Content-Type", u"");
  EXPECT_EQ(list.Values(u"Content-Type"), u"text/html");
  list.SetAllParams(u"Absent", u"c=3");
  EXPECT_EQ(list.Count(), 2);
}

TEST(HeaderList, AddStringsCopiesHeaderLinesAndConvertsPlainPairs) {
  VxHeaderList target = HttpList({u"A: 1"});
  const VxHeaderList headers = HttpList({u"B: 2", u" folded"});
  // Lines from another header list are copied as they are, so the continuation keeps its place
  // right behind its own header.
  target.AddStrings(headers);
  // A plain list holds name=value pairs, which are split at the first "=": "D=x=y" becomes the
  // name D with the value "x=y". The entry without "=" has no name and is dropped.
  VxStringList plain{u"C=3", u"novalue", u"D=x=y"};
  target.AddStrings(plain);
  EXPECT_EQ(LinesOf(target),
            (std::vector<String>{u"A: 1", u"B: 2", u" folded", u"C: 3", u"D: x=y"}));
}

TEST(HeaderList, ConvertToStdValuesGivesOneUnfoldedPairPerHeader) {
  const VxHeaderList list = HttpList({u"A: 1", u" 2", u"B:3", u"bare"});
  VxStringList out{u"kept"};
  // Appends to what the destination already holds. "bare" has no separator and hence an empty
  // name, which is why it comes out as "=bare".
  list.ConvertToStdValues(out);
  EXPECT_EQ(LinesOf(out), (std::vector<String>{u"kept", u"A=1 2", u"B=3", u"=bare"}));

  VxStringList assigned{u"dropped"};
  // AssignTo replaces the destination's content, unlike the conversion above, but produces the
  // same pairs.
  list.AssignTo(assigned);
  EXPECT_EQ(LinesOf(assigned), (std::vector<String>{u"A=1 2", u"B=3", u"=bare"}));

  VxHeaderList copy(QuoteHTTP);
  // A header list as destination takes over the raw lines, so the folded header is still two lines
  // there.
  list.AssignTo(copy);
  EXPECT_EQ(LinesOf(copy), LinesOf(list));
}

// The readings into a caller's text give what the copying ones give, over
// heads with folded lines, repeated names, characters above 0x7F, empty
// values and lines without a separator; the destination's earlier text
// never shows through.
TEST(HeaderList, ReadingsIntoATextMatchTheCopyingOnes) {
  // Accept occurs four times, once with an empty value and once folded, so the first value and the
  // combined value differ for it.
  const VxHeaderList list = HttpList({
      u"Host:  example.org:8080 ",
      u"Empty:",
      u"Blank: \t ",
      u"X-Folded:  first ",
      u"\t second ",
      u"  third",
      u"Accept: text/html",
      u"accept: */*;q=0.8",
      u"ACCEPT:",
      u"Accept: a,",
      u" b",
      u"X-Latin: caf\u00E9 \u00FF\u0080",
      u"NoSeparatorHere",
      u"Referer:http://h/p:1",
  });
  // For a name, value is what its first header gives, and combined is the non-empty values of its
  // headers joined with ", ".
  struct Expected {
    const char16_t* name;
    const char16_t* value;
    const char16_t* combined;
  };
  const Expected cases[] = {
      {u"host", u"example.org:8080", u"example.org:8080"},
      {u"Empty", u"", u""},
      {u"Blank", u"", u""},
      {u"X-Folded", u"first second third", u"first second third"},
      {u"Accept", u"text/html", u"text/html, */*;q=0.8, a, b"},
      {u"X-Latin", u"caf\u00E9 \u00FF\u0080", u"caf\u00E9 \u00FF\u0080"},
      {u"NoSeparatorHere", u"", u""},
      {u"Referer", u"http://h/p:1", u"http://h/p:1"},
      {u"Missing", u"", u""},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.name));
    // Longer than the results in the table, so a routine that wrote over the text without cutting
    // it to length would leave a visible tail.
    String value = u"earlier text, longer than the short-string room";
    list.ValuesInto(c.name, value);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(list.Values(c.name), c.value);
    // A header that is present but empty, or holds just white space, answers false in the same way
    // as a missing one.
    EXPECT_EQ(list.HasNonEmptyValue(c.name), !String(c.value).empty());
    String combined = u"earlier text, longer than the short-string room";
    list.CombinedValuesInto(c.name, combined);
    EXPECT_EQ(combined, c.combined);
    EXPECT_EQ(list.CombinedValues(c.name), c.combined);
  }
  // Goes through the lines by index, so continuation lines and the line without a separator are
  // compared too.
  for (int i = 0; i < list.Count(); ++i) {
    String value = u"stale";
    list.ValueFromIndexInto(i, value);
    EXPECT_EQ(value, list.ValueFromIndex(i)) << "line " << i;
  }
  // Unfolding off: a folded value is its first line only, either way.
  VxHeaderList unfolded = list;
  unfolded.SetUnfoldLines(false);
  String value;
  unfolded.ValuesInto(u"X-Folded", value);
  EXPECT_EQ(value, u"first");
  // The fourth Accept is cut to its first line, so its value ends in the comma of "a,", and the
  // stored " b" is left out instead of being taken for a value of its own.
  unfolded.CombinedValuesInto(u"Accept", value);
  EXPECT_EQ(value, u"text/html, */*;q=0.8, a,");
}

// A lookup by name finds the first line whose Names() is that name (case
// ignored), whatever the separator: names that hold part of it, lines
// without one, separators of several characters that overlap the name.
TEST(HeaderList, LookupsAgreeWithTheNamesOfTheLines) {
  // None of these lines starts with white space. A continuation line is not counted as a header,
  // so the plain scan over Names() below could disagree with the lookups if one were added.
  const std::vector<String> lines = {
      u"a:b: 1", u"a: 2", u"A:: 3", u"::4",   u"no separator", u"Host:h",  u"host : 5",
      u"x=y: 6", u"x= 7", u"",      u"a:::8", u"ab::: 9",      u"ab:: 10", u"HOST: 11",
  };
  // The empty name is in the set on purpose: lines without the separator have that name and must
  // be found by it.
  const std::vector<String> names = {u"a", u"A",   u"a:b", u"a:",  u"",   u"Host",        u"host ",
                                     u"x", u"x=y", u"ab",  u"ab:", u"::", u"no separator"};
  for (const String separator : {u": ", u"::", u"= ", u":"}) {
    VxHeaderList list(QuoteHTTP);
    list.SetNameValueSeparator(separator);
    for (const String& line : lines) list.Add(line);
    for (const String& name : names) {
      SCOPED_TRACE(core::ToUtf8(separator) + " / " + core::ToUtf8(name));
      int first = -1;
      int count = 0;
      // Works out the reference answer the slow way, from Names() alone. The test therefore proves
      // that lookup and naming agree, not which name a line has.
      for (int i = 0; i < list.Count(); ++i) {
        if (!core::SameText(list.Names(i), name)) continue;
        if (first < 0) first = i;
        ++count;
      }
      EXPECT_EQ(list.IndexOfName(name), first);
      EXPECT_EQ(list.CountOfName(name), count);
    }
  }
}

// ---- header value routines ----

TEST(HeaderList, CombinedValuesJoinEveryLineOfTheName) {
  const VxHeaderList list =
      HttpList({u"Connection: keep-alive", u"Accept: a", u"connection:  close ", u"Connection:",
                u"CONNECTION: x,", u"  y", u"X-Connection: z"});
  // Every line of the name, case ignored, unfolded; empty values add nothing.
  EXPECT_EQ(list.CombinedValues(u"Connection"), u"keep-alive, close, x, y");
  // The count includes the line with the empty value, so four lines match although three values
  // were joined. X-Connection is not among them, because the whole name must match.
  EXPECT_EQ(list.CountOfName(u"connection"), 4);
  EXPECT_EQ(list.CombinedValues(u"Accept"), u"a");
  EXPECT_EQ(list.CountOfName(u"Accept"), 1);
  EXPECT_EQ(list.CombinedValues(u"Host"), u"");
  EXPECT_EQ(list.CountOfName(u"Host"), 0);
  // A continuation line is not a line of the name it happens to read as.
  const VxHeaderList folded = HttpList({u"X-A: 1", u" Host: h"});
  EXPECT_EQ(folded.CountOfName(u" Host"), 0);
  EXPECT_EQ(folded.CombinedValues(u"X-A"), u"1 Host: h");
}

TEST(HeaderValues, ListElementsTable) {
  struct Case {
    StringView value;
    std::vector<String> elements;
  };
  // Commas inside quotes do not split, and a backslash keeps the quote after it from closing the
  // string. An unclosed quote runs to the end of the text: "open, c stays one element. Quotes and
  // backslashes are kept in the elements.
  const Case cases[] = {
      {u"", {}},
      {u" , ,", {}},
      {u"a", {u"a"}},
      {u" keep-alive ,close", {u"keep-alive", u"close"}},
      {u"a,,b", {u"a", u"b"}},
      {u"\"x, y\", W/\"z\"", {u"\"x, y\"", u"W/\"z\""}},
      {u"\"a\\\", b\", c", {u"\"a\\\", b\"", u"c"}},
      {u"\"open, c", {u"\"open, c"}},
      {u"\"a\\", {u"\"a\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.value));
    EXPECT_EQ(http::ListElementsOf(c.value), c.elements);
  }
  // Whole elements are compared, without regard to case. "closed" is therefore no match, nor is
  // the quoted form, because its quotes belong to the element.
  EXPECT_TRUE(http::ListHasToken(u"keep-alive, Close", u"close"));
  EXPECT_FALSE(http::ListHasToken(u"closed, \"close\"", u"close"));
}

TEST(HeaderValues, TokensAreMadeOfTokenCharactersOnly) {
  for (StringView token : {u"GET", u"Content-Length", u"x!#$%&'*+-.^_`|~9"}) {
    SCOPED_TRACE(core::ToUtf8(token));
    EXPECT_TRUE(http::IsToken(token));
  }
  // Nothing is trimmed before the check, so a name with a space at either end fails. Empty text is
  // not a token either.
  for (StringView text : {u"", u"Host ", u" Host", u"a:b", u"a\tb", u"a\"b", u"a,b", u"a/b",
                          u"caf\u00E9", u"a\x7F"}) {
    SCOPED_TRACE(core::ToUtf8(text));
    EXPECT_FALSE(http::IsToken(text));
  }
}

TEST(HeaderValues, HeaderItemIsTheTrimmedTextBeforeTheFirstSemicolon) {
  EXPECT_EQ(HeaderItemOf(u"  text/html ; charset=x"), u"text/html");
  EXPECT_EQ(HeaderItemOf(u" gzip "), u"gzip");
  // Text that starts with the semicolon has an empty item; the parameter is not taken in its
  // place.
  EXPECT_EQ(HeaderItemOf(u"; a=1"), u"");
}

TEST(HeaderValues, SplitHeaderParamsTable) {
  struct Case {
    const char16_t* value;
    VxHeaderQuotingType rule;
    std::vector<String> want;
  };
  // A quoted value is unescaped: "q\"uo\\te" in the header is stored as q"uo\te. In the row "a=1
  // b=2" the space ends the first value, and the next parameter is read although no semicolon
  // stands between them.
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
  // The function edits its argument. It returns the unescaped content, then cuts the text up to
  // and including the semicolon, so " rest" is lost and a caller can go on with " next=1".
  String text = u"\"a\\\"b\\\\c\" rest; next=1";
  EXPECT_EQ(TakeQuotedString(text), u"a\"b\\c");
  EXPECT_EQ(text, u" next=1");

  // Without a closing quote the result is empty, but the text is still consumed up to the
  // semicolon, so reading can resume at the next parameter.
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
  // A value is quoted when it holds a character that is special under the rule. Under QuoteRFC822
  // "1.5" needs quotes because a bare value would be read back as "1". Inside the quotes, a quote
  // or backslash gets a backslash in front. Empty text stays empty instead of becoming a pair of
  // quotes.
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
  // The parameter keeps its place when replaced and goes to the end when new. It is written with
  // the caller's spelling of the name, and the new value is trimmed, so " latin1 " becomes
  // "latin1".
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
    // Starts with a marker, so the rows that expect an empty old value prove that the output is
    // cleared when the parameter was not there.
    String old = u"unchanged";
    EXPECT_EQ(ReplaceHeaderParam(c.value, c.param, c.newValue, QuoteHTTP, &old), c.want);
    EXPECT_EQ(old, c.oldValue);
  }
  String removed;
  // Gives the same result as replacing with an empty value: the parameter goes, and its former
  // value is handed back.
  EXPECT_EQ(RemoveHeaderParam(u"a/b; x=1; y=2", u"x", QuoteHTTP, &removed), u"a/b; y=2");
  EXPECT_EQ(removed, u"1");
}

TEST(HeaderValues, MediaTypes) {
  struct Case {
    const char16_t* text;
    const char16_t* type;
    bool want;
  };
  // A type without a slash matches when a slash follows it in the text, so both "texts/x" and a
  // bare "text" fail. A type with a slash must match the whole text.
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
  // The item is cut out and trimmed before the comparison, so parameters and surrounding spaces do
  // not disturb it.
  EXPECT_TRUE(HeaderHasMediaType(u" text/html ; charset=x", u"text/HTML"));
  EXPECT_FALSE(HeaderHasMediaType(u"text/html; charset=x", u"image"));
  EXPECT_EQ(MediaSubTypeOf(u"text/html; q=1"), u"html");
  // The subtype is taken from the item, so the slash inside the parameter does not count.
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
  // Positions count from 1, and 0 means nothing was found. A length of -1 searches to the end of
  // the text. In the second row the search starts at "c", so the first separator is the comma at 5
  // and the first other character is "c" itself at 4.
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
  // True means no more than that the text is neither a valid IP address nor starts with a dot. A
  // last octet of 256, nine groups or two "::" make an address invalid, so such text counts as a
  // name, as does empty text.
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
