/*
 * Checks the HTTP request record on its own, with no server or socket: how raw header lines become
 * typed fields, what one setter derives for another field, and which values stand for something
 * absent. Header tests go through Parsed, which fills the raw list, runs ParseRawHeaders and hands
 * back the record; the others call a setter or DecodeParams on a fresh record and read the result
 * through getters. Absent numbers read as -1, absent dates as 0 (save Date itself) and absent
 * texts as empty, and several tables exist to hold these apart from a real 0 or an unreadable
 * value.
 */
#include "http/HTTPRequestInfo.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/DateTime.h"
#include "http/HTTPDate.h"

namespace {

// Date-times count in days, so a span in seconds is scaled before it is added: 60 * kOneSecond is
// 1/1440 of a day.
constexpr double kOneSecond = 1.0 / 86400.0;  // days

// A request whose raw header block is `lines`, parsed.
std::unique_ptr<VxHTTPRequestInfo> Parsed(std::initializer_list<String> lines) {
  auto request = std::make_unique<VxHTTPRequestInfo>(nullptr);
  for (const String& line : lines) request->RawHeaders().Add(line);
  // The parse reads the raw list as it stands at this moment, so all lines must be added before
  // it.
  request->ParseRawHeaders();
  return request;
}

// Copies the lines into a vector so that a whole list is compared in one EXPECT_EQ, which also
// shows both sides on a mismatch.
std::vector<String> LinesOf(const VxStringList& list) {
  return std::vector<String>(list.Lines().begin(), list.Lines().end());
}

// Two kinds of starting value meet here: -1, 0, null or empty for what nothing has set yet, and
// ready-made texts for Accept and User-Agent. Code that asks whether a client sent one of those
// two must look after a parse, not before.
TEST(RequestInfoTest, NewRecordHoldsTheAbsentValues) {
  VxHTTPRequestInfo request(nullptr);
  EXPECT_EQ(request.CommandType(), hcUnknown);
  EXPECT_EQ(request.ContentLength(), -1);
  EXPECT_FALSE(request.HasContentLength());
  EXPECT_EQ(request.ContentRangeStart(), -1);
  EXPECT_EQ(request.ContentRangeEnd(), -1);
  EXPECT_EQ(request.ContentRangeInstanceLength(), -1);
  EXPECT_EQ(request.Date(), 0);
  EXPECT_EQ(request.Params().Count(), 0);
  EXPECT_EQ(request.PostStream(), nullptr);
  EXPECT_EQ(request.Session(), nullptr);
  EXPECT_EQ(request.Ranges().Count(), 0);
  EXPECT_EQ(request.Ranges().Units(), u"bytes");
  EXPECT_EQ(request.Range(), u"");
  // Client-side defaults that a parse overwrites.
  EXPECT_EQ(request.Accept(), VxRequestHeaderInfo::kDefaultAccept);
  EXPECT_EQ(request.UserAgent(), VxRequestHeaderInfo::kDefaultUserAgent);
  EXPECT_EQ(request.RawHeaders().FoldLength(), VxHeaderList::kNoFoldLength);
  EXPECT_EQ(request.RawHeaders().QuoteType(), QuoteHTTP);
}

TEST(RequestInfoTest, ClearKeepsPragmaTransferEncodingAndHasContentLength) {
  VxHTTPRequestInfo request(nullptr);
  request.SetContentLength(10);
  request.SetContentType(u"text/plain; charset=utf-8");
  request.SetPragma(u"no-cache");
  request.SetTransferEncoding(u"chunked");
  request.SetMethodOverride(u"PUT");
  request.SetRange(u"bytes=1-2");
  request.CustomHeaders().Add(u"X-A: 1");
  request.RawHeaders().Add(u"Host: h");
  request.SetDate(5);

  request.Clear();

  EXPECT_EQ(request.ContentLength(), -1);
  // The flag stays true while the number is back at -1, so after Clear the flag alone does not
  // mean that a length is there.
  EXPECT_TRUE(request.HasContentLength());
  EXPECT_EQ(request.ContentType(), u"");
  EXPECT_EQ(request.CharSet(), u"");
  EXPECT_EQ(request.MethodOverride(), u"");
  EXPECT_EQ(request.Range(), u"");
  EXPECT_EQ(request.Date(), 0);
  EXPECT_EQ(request.RawHeaders().Count(), 0);
  EXPECT_EQ(request.Pragma(), u"no-cache");
  EXPECT_EQ(request.TransferEncoding(), u"chunked");
  EXPECT_EQ(request.CustomHeaders().Count(), 1);
}

// SetContentType moves a charset parameter out of the value into CharSet, without its quotes, and
// leaves other parameters in place. With no charset given, text types get a default: us-ascii for
// xml, xml-external-parsed-entity and a +xml ending, ISO-8859-1 for the other text types. The
// application and image types keep the charset set before, so application/json leaves utf-16
// alone, and an empty value empties both fields.
TEST(RequestInfoTest, ContentTypeRule) {
  struct Case {
    StringView value;
    StringView previousCharSet;
    StringView contentType;
    StringView charSet;
  };
  const Case cases[] = {
      {u"text/html", u"", u"text/html", u"ISO-8859-1"},
      {u"TEXT/HTML", u"", u"TEXT/HTML", u"ISO-8859-1"},
      {u"text/xml", u"", u"text/xml", u"us-ascii"},
      {u"text/XML-External-Parsed-Entity", u"", u"text/XML-External-Parsed-Entity", u"us-ascii"},
      {u"text/svg+xml", u"", u"text/svg+xml", u"us-ascii"},
      {u"text/xmlish", u"", u"text/xmlish", u"ISO-8859-1"},
      {u"application/json", u"utf-16", u"application/json", u"utf-16"},
      {u"application/atom+xml", u"", u"application/atom+xml", u""},
      {u"text/plain; charset=utf-8; format=flowed", u"", u"text/plain; format=flowed", u"utf-8"},
      {u"text/plain; charset=\"koi8-r\"", u"", u"text/plain", u"koi8-r"},
      {u"application/json; charset=utf-8", u"x", u"application/json", u"utf-8"},
      {u"", u"utf-8", u"", u""},
      {u" \ttext/html \t", u"", u"text/html", u"ISO-8859-1"},
      {u"image/png", u"utf-8", u"image/png", u"utf-8"},
      {u" text/plain ;charset=utf-8", u"", u"text/plain", u"utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.value));
    VxHTTPRequestInfo request(nullptr);
    // Set first, because the rule may keep, replace or empty the charset that is already there.
    request.SetCharSet(String(c.previousCharSet));
    request.SetContentType(String(c.value));
    EXPECT_EQ(request.ContentType(), c.contentType);
    EXPECT_EQ(request.CharSet(), c.charSet);
  }
}

// The trimmed value must be one whole decimal number that fits 64 bits; otherwise the length stays
// -1. A negative number is stored but not counted as a length: -5 gives ContentLength -5 with
// HasContentLength false. The record accepts +12, whereas the request loop refuses a plus sign on
// the wire.
TEST(RequestInfoTest, ContentLengthReadsOnlyNonNegativeNumbers) {
  struct Case {
    StringView header;
    int64_t length;
    bool has;
  };
  const Case cases[] = {
      {u"Content-Length: 42", 42, true},
      {u"Content-Length:    7   ", 7, true},
      {u"Content-Length: 0", 0, true},
      {u"Content-Length: +12", 12, true},
      {u"Content-Length: abc", -1, false},
      {u"Content-Length: -5", -5, false},
      {u"Content-Length: 12abc", -1, false},
      {u"Content-Length: 0x10", -1, false},
      {u"Content-Length: 99999999999999999999", -1, false},
      {u"Content-Length: 9223372036854775807", INT64_MAX, true},
      {u"Content-Length:", -1, false},
      {u"X-Other: 1", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.header));
    auto request = Parsed({String(c.header)});
    EXPECT_EQ(request->ContentLength(), c.length);
    EXPECT_EQ(request->HasContentLength(), c.has);
  }
}

// The first word gives the units, then comes start-end/instance, where a missing part or '*' reads
// as -1. From "bytes 5-9/20 extra" the parse takes 5, 9 and 20 and drops the last word.
TEST(RequestInfoTest, ContentRangeParts) {
  struct Case {
    StringView header;
    StringView units;
    int64_t start, end, instance;
  };
  const Case cases[] = {
      {u"Content-Range: bytes 0-99/1000", u"bytes", 0, 99, 1000},
      {u"Content-Range: bytes */1000", u"bytes", -1, -1, 1000},
      {u"Content-Range: bytes 5-9/*", u"bytes", 5, 9, -1},
      {u"Content-Range: bytes 5-9/20 extra", u"bytes", 5, 9, 20},
      {u"Content-Range: items 1-2", u"items", 1, 2, -1},
      {u"Content-Range: bytes", u"bytes", -1, -1, -1},
      {u"X-None: 1", u"", -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.header));
    auto request = Parsed({String(c.header)});
    EXPECT_EQ(request->ContentRangeUnits(), c.units);
    EXPECT_EQ(request->ContentRangeStart(), c.start);
    EXPECT_EQ(request->ContentRangeEnd(), c.end);
    EXPECT_EQ(request->ContentRangeInstanceLength(), c.instance);
    EXPECT_EQ(request->HasContentRange(), c.end >= 0);
    EXPECT_EQ(request->HasContentRangeInstance(), c.instance >= 0);
  }
}

TEST(RequestInfoTest, ParsesTheTextFieldsOfBothLevels) {
  auto request = Parsed({
      u"Host: example.org:8090",
      u"User-Agent: test-agent/1.0",
      u"Accept: text/plain",
      u"accept-charset: utf-8",
      u"Accept-Encoding: gzip",
      u"Accept-Language: fr",
      u"From: a@b.c",
      u"Referer: http://r/",
      u"X-HTTP-Method-Override: delete",
      u"Cache-control: no-store",
      u"Connection: keep-alive",
      u"Content-Version: 2",
      u"Content-Disposition: inline",
      u"Content-Encoding: gzip",
      u"Content-Language: de",
      u"ETag: \"abc\"",
      u"Pragma: no-cache",
      u"Transfer-Encoding: chunked",
      u"Range: bytes=0-1",
  });
  EXPECT_EQ(request->Host(), u"example.org:8090");
  EXPECT_EQ(request->UserAgent(), u"test-agent/1.0");
  EXPECT_EQ(request->Accept(), u"text/plain");
  EXPECT_EQ(request->AcceptCharSet(), u"utf-8");
  EXPECT_EQ(request->AcceptEncoding(), u"gzip");
  EXPECT_EQ(request->AcceptLanguage(), u"fr");
  EXPECT_EQ(request->From(), u"a@b.c");
  EXPECT_EQ(request->Referer(), u"http://r/");
  // The record keeps the override as written, in lower case here; putting it in capitals is left
  // to CommandOf in the request loop.
  EXPECT_EQ(request->MethodOverride(), u"delete");
  EXPECT_EQ(request->CacheControl(), u"no-store");
  EXPECT_EQ(request->Connection(), u"keep-alive");
  EXPECT_EQ(request->ContentVersion(), u"2");
  EXPECT_EQ(request->ContentDisposition(), u"inline");
  EXPECT_EQ(request->ContentEncoding(), u"gzip");
  EXPECT_EQ(request->ContentLanguage(), u"de");
  EXPECT_EQ(request->ETag(), u"\"abc\"");
  EXPECT_EQ(request->Pragma(), u"no-cache");
  EXPECT_EQ(request->TransferEncoding(), u"chunked");
  EXPECT_EQ(request->Range(), u"bytes=0-1");
}

// Lines of one list field are joined with ", " in the order received, wherever they stand among
// the other headers. An empty line adds nothing: gzip, empty and br give "gzip, br". For
// Connection this matters to the keep-alive rule, which would otherwise miss a "close" on a later
// line.
TEST(RequestInfoTest, ListFieldsTakeEveryLineOfTheirName) {
  auto request = Parsed({
      u"Connection: keep-alive",
      u"Accept: text/plain",
      u"Host: h",
      u"connection: close",
      u"Accept: text/html;q=0.5",
      u"Accept-Encoding: gzip",
      u"Accept-Encoding:",
      u"Accept-Encoding: br",
      u"Cache-Control: no-cache",
      u"Cache-control: max-age=0",
      u"Pragma: no-cache",
      u"Pragma: x",
      u"Transfer-Encoding: gzip",
      u"Transfer-Encoding: chunked",
      u"Content-Language: de",
      u"Content-Language: fr",
      u"Content-Encoding: gzip",
      u"Content-Encoding: br",
      u"Accept-Charset: utf-8",
      u"Accept-Charset: *",
      u"Accept-Language: fr",
      u"Accept-Language: en;q=0.1",
      // Not a list: the first line is the value.
      u"User-Agent: one",
      u"User-Agent: two",
  });
  EXPECT_EQ(request->Connection(), u"keep-alive, close");
  EXPECT_EQ(request->Accept(), u"text/plain, text/html;q=0.5");
  EXPECT_EQ(request->AcceptEncoding(), u"gzip, br");
  EXPECT_EQ(request->CacheControl(), u"no-cache, max-age=0");
  EXPECT_EQ(request->Pragma(), u"no-cache, x");
  EXPECT_EQ(request->TransferEncoding(), u"gzip, chunked");
  EXPECT_EQ(request->ContentLanguage(), u"de, fr");
  EXPECT_EQ(request->ContentEncoding(), u"gzip, br");
  EXPECT_EQ(request->AcceptCharSet(), u"utf-8, *");
  EXPECT_EQ(request->AcceptLanguage(), u"fr, en;q=0.1");
  EXPECT_EQ(request->UserAgent(), u"one");
}

// A record kept for the next request reads that request's head whole: a
// shorter or absent value replaces a longer one, list fields included.
TEST(RequestInfoTest, ARecordReadAgainHoldsOnlyTheNewHead) {
  VxHTTPRequestInfo request(nullptr);
  for (const StringView line :
       {u"Host: a.long.host.name.example:8080", u"Connection: keep-alive", u"Connection: upgrade",
        u"Accept: text/html,application/xhtml+xml", u"User-Agent: Mozilla/5.0 (X11; Linux x86_64)",
        u"Referer: http://a.long.host.name.example:8080/from/here",
        u"Content-Type: text/plain; charset=utf-8"}) {
    request.RawHeaders().Add(String(line));
  }
  request.ParseRawHeaders();
  // The reset must come between the two heads. The first Host line wins in a parse, so raw lines
  // left over from the first head would hide the new host.
  request.ResetToNew();
  for (const StringView line : {u"Host: h", u"Connection: close", u"Accept: */*"}) {
    request.RawHeaders().Add(String(line));
  }
  request.ParseRawHeaders();
  EXPECT_EQ(request.Host(), u"h");
  EXPECT_EQ(request.Connection(), u"close");
  EXPECT_EQ(request.Accept(), u"*/*");
  EXPECT_EQ(request.UserAgent(), u"");
  EXPECT_EQ(request.Referer(), u"");
  EXPECT_EQ(request.ContentType(), u"");
}

// A field the client did not send has to read as empty after a parse, or a handler would take the
// record's own default texts for the client's.
TEST(RequestInfoTest, AbsentHeadersOverwriteTheClientDefaults) {
  auto request = Parsed({u"Host: h"});
  EXPECT_EQ(request->Accept(), u"");
  EXPECT_EQ(request->UserAgent(), u"");
}

// With no Date line the record takes the clock during the parse, so the value is held between two
// readings of Now. An unreadable Date gives 0 rather than the clock, which keeps "absent" and
// "unreadable" apart.
TEST(RequestInfoTest, DateIsTheHeaderOrTheTimeOfReading) {
  const VxDateTime before = core::Now();
  auto withoutDate = Parsed({u"Host: h"});
  const VxDateTime after = core::Now();
  EXPECT_GE(withoutDate->Date(), before);
  EXPECT_LE(withoutDate->Date(), after);

  const String text = u"Sun, 06 Nov 1994 08:49:37 GMT";
  auto withDate = Parsed({u"Date: " + text});
  // The header is in GMT and the record in local time, so the expected value comes from the same
  // conversion; a fixed number would hold in one time zone only.
  EXPECT_DOUBLE_EQ(withDate->Date(), HttpDateToLocalDateTime(text));
  EXPECT_GT(withDate->Date(), 0);

  auto unreadable = Parsed({u"Date: not a date"});
  EXPECT_EQ(unreadable->Date(), 0);
}

// Unlike Date, a missing Last-Modified is not replaced by the current time: 0 covers both absent
// and unreadable.
TEST(RequestInfoTest, LastModifiedIsZeroWhenAbsentOrUnreadable) {
  const String text = u"Sun, 06 Nov 1994 08:49:37 GMT";
  EXPECT_DOUBLE_EQ(Parsed({u"Last-Modified: " + text})->LastModified(),
                   HttpDateToLocalDateTime(text));
  EXPECT_EQ(Parsed({u"Last-Modified: nonsense"})->LastModified(), 0);
  EXPECT_EQ(Parsed({u"Host: h"})->LastModified(), 0);
}

// A plain number counts seconds from the moment of reading, so 60 lands one minute after a time
// between before and after. 0 is a valid count and gives about the present moment, -1 gives no
// date at all, and other text is tried as an HTTP date.
TEST(RequestInfoTest, ExpiresAsSecondsOrDate) {
  const VxDateTime before = core::Now();
  auto inAMinute = Parsed({u"Expires: 60"});
  const VxDateTime after = core::Now();
  EXPECT_GE(inAMinute->Expires(), before + 60 * kOneSecond);
  EXPECT_LE(inAMinute->Expires(), after + 60 * kOneSecond);

  EXPECT_EQ(Parsed({u"Expires: -1"})->Expires(), 0);
  EXPECT_EQ(Parsed({u"Expires: 0"})->Expires() > 0, true);
  EXPECT_EQ(Parsed({u"Expires: soon"})->Expires(), 0);
  EXPECT_EQ(Parsed({u"Host: h"})->Expires(), 0);
  const String text = u"Sun, 06 Nov 1994 08:49:37 GMT";
  EXPECT_DOUBLE_EQ(Parsed({u"Expires: " + text})->Expires(), HttpDateToLocalDateTime(text));
}

// A raw line that starts with a blank continues the one before it, so the charset on the second
// line still belongs to content-type. Of two lines of a field that is not a list, the first wins.
TEST(RequestInfoTest, HeaderNamesAndFoldedValues) {
  auto request =
      Parsed({u"content-type: text/plain;", u"  charset=utf-8", u"HOST: one", u"Host: two"});
  EXPECT_EQ(request->ContentType(), u"text/plain");
  EXPECT_EQ(request->CharSet(), u"utf-8");
  EXPECT_EQ(request->Host(), u"one");
}

// The text is cut at each '&' first; then '+' becomes a space and %XX a byte, so %2B gives a real
// plus sign. The bytes are read in the charset of the content type, or one character per byte when
// there is none or it is unknown: %C3%A9 is one character in a UTF-8 form and two without a
// charset.
TEST(RequestInfoTest, DecodeParams) {
  struct Case {
    const char* name;
    StringView contentType;
    StringView text;
    std::vector<String> params;
  };
  // An '&' closes the piece before it, so a leading or doubled one leaves an empty parameter and a
  // trailing one adds nothing: "&a=1&&b=2&" gives four. Of the bad escapes, %zz vanishes whole,
  // while %4 at the end of the text is read as the one digit it has.
  const Case cases[] = {
      {"plus and escapes", u"", u"a=1&b=x+y&c=%2B", {u"a=1", u"b=x y", u"c=+"}},
      {"empty pieces", u"", u"&a=1&&b=2&", {u"", u"a=1", u"", u"b=2"}},
      {"8-bit bytes on a GET", u"", u"x=%C3%A9", {u"x=\u00C3\u00A9"}},
      {"UTF-8 form",
       u"application/x-www-form-urlencoded; charset=UTF-8",
       u"x=%C3%A9",
       {u"x=\u00E9"}},
      {"bad escapes dropped", u"", u"x=%zz&y=%4", {u"x=", u"y=\u0004"}},
      {"encoded equals moves the split", u"", u"a%3Db=c", {u"a=b=c"}},
      {"no value", u"", u"flag", {u"flag"}},
      {"nothing", u"", u"", {}},
      {"only an ampersand", u"", u"&", {u""}},
      {"latin-1 form", u"application/x-www-form-urlencoded", u"n=%E9", {u"n=\u00E9"}},
      {"unknown charset is 8-bit", u"text/plain; charset=x-unknown-thing", u"n=%E9", {u"n=\u00E9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxHTTPRequestInfo request(nullptr);
    request.SetContentType(String(c.contentType));
    // A parameter from before shows that DecodeParams replaces the list instead of adding to it.
    request.Params().Add(u"stale=1");
    request.DecodeParams(String(c.text));
    EXPECT_EQ(LinesOf(request.Params()), c.params);
  }
}

// Each parameter is stored as one decoded line, name=value, and taken apart on lookup. That is why
// an encoded '=' in a name moves the split.
TEST(RequestInfoTest, DecodedParamsReadAsNamesAndValues) {
  VxHTTPRequestInfo request(nullptr);
  request.DecodeParams(u"first=1&second=a+b");
  EXPECT_EQ(request.Params().Values(u"second"), u"a b");
  EXPECT_EQ(request.Params().Names(0), u"first");
}

// The text before '=' gives the units, "bytes" when it is missing or empty, and the rest is cut at
// commas. "200-" leaves the end at -1, and "-50" sets a suffix length (the last 50), not an end.
// Empty pieces are skipped, but an unreadable one such as x-y still adds a range with all
// positions at -1, which writes nothing back.
TEST(RequestInfoTest, RangeTextReading) {
  struct Expected {
    int64_t start, end, suffix;
  };
  struct Case {
    StringView text;
    StringView units;
    std::vector<Expected> ranges;
    StringView textBack;
  };
  const Case cases[] = {
      {u"bytes=0-99, 200-, -50",
       u"bytes",
       {{0, 99, -1}, {200, -1, -1}, {-1, -1, 50}},
       u"bytes=0-99,200-,-50"},
      {u"500", u"bytes", {{500, -1, -1}}, u"bytes=500-"},
      {u"  items = 1-2  ", u"items", {{1, 2, -1}}, u"items=1-2"},
      {u"=3-4", u"bytes", {{3, 4, -1}}, u"bytes=3-4"},
      {u"bytes=x-y", u"bytes", {{-1, -1, -1}}, u""},
      {u"bytes=-z", u"bytes", {{-1, -1, -1}}, u""},
      {u"bytes=1-2 junk", u"bytes", {{1, 2, -1}}, u"bytes=1-2"},
      {u"bytes=,,7-,", u"bytes", {{7, -1, -1}}, u"bytes=7-"},
      {u"", u"bytes", {}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text));
    VxHTTPRequestInfo request(nullptr);
    request.SetRange(c.text);
    const VxEntityRanges& ranges = request.Ranges();
    EXPECT_EQ(ranges.Units(), c.units);
    // A wrong count must stop the test here, since the loop below indexes the expected ranges with
    // the same i.
    ASSERT_EQ(ranges.Count(), static_cast<int>(c.ranges.size()));
    for (int i = 0; i < ranges.Count(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ranges[i].StartPos(), c.ranges[static_cast<size_t>(i)].start);
      EXPECT_EQ(ranges[i].EndPos(), c.ranges[static_cast<size_t>(i)].end);
      EXPECT_EQ(ranges[i].SuffixLength(), c.ranges[static_cast<size_t>(i)].suffix);
    }
    EXPECT_EQ(request.Range(), c.textBack);
  }
}

// A range without any position adds neither text nor comma. An end without a start is written
// "-9", the same form as a suffix, so reading that text back would give a suffix length of 9.
TEST(RequestInfoTest, RangeTextWriting) {
  VxEntityRanges ranges;
  EXPECT_EQ(ranges.Text(), u"");
  ranges.Add();  // every position absent: no text
  EXPECT_EQ(ranges.Text(), u"");
  VxEntityRange& both = ranges.Add();
  both.SetStartPos(10);
  both.SetEndPos(20);
  VxEntityRange& suffix = ranges.Add();
  suffix.SetSuffixLength(5);
  VxEntityRange& endOnly = ranges.Add();
  endOnly.SetEndPos(9);
  endOnly.SetSuffixLength(3);  // ignored while an end is given
  ranges.SetUnits(u"lines");
  EXPECT_EQ(ranges.Text(), u"lines=10-20,-5,-9");

  VxHTTPRequestInfo request(nullptr);
  request.SetRanges(ranges);
  EXPECT_EQ(request.Range(), u"lines=10-20,-5,-9");
  ranges.Clear();
  EXPECT_EQ(request.Ranges().Count(), 4);  // a copy, not a reference
}

// The major number decides and the minor counts only on a tie: 2.0 is at least 1.1 although 0 is
// below 1. An unread version, -1.-1, falls below it.
TEST(RequestInfoTest, IsVersionAtLeast) {
  struct Case {
    int major, minor;
    bool atLeast11;
  };
  const Case cases[] = {{1, 0, false},   {1, 1, true},  {2, 0, true},
                        {-1, -1, false}, {0, 9, false}, {1, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    VxHTTPRequestInfo request(nullptr);
    request.SetVersionMajor(c.major);
    request.SetVersionMinor(c.minor);
    EXPECT_EQ(request.IsVersionAtLeast(1, 1), c.atLeast11);
  }
}

// SetPostStream takes ownership, and ReleasePostStream hands it back and leaves the record with no
// stream, so the stream can outlive the record that held it.
TEST(RequestInfoTest, PostStreamBelongsToTheRecordUntilReleased) {
  VxHTTPRequestInfo request(nullptr);
  auto body = std::make_unique<VxMemoryStream>();
  body->Write("abc", 3);
  // Saved before the move, which leaves body null; the address is what proves that the same stream
  // comes back.
  VxStream* raw = body.get();
  request.SetPostStream(std::move(body));
  EXPECT_EQ(request.PostStream(), raw);
  std::unique_ptr<VxStream> taken = request.ReleasePostStream();
  EXPECT_EQ(taken.get(), raw);
  EXPECT_EQ(request.PostStream(), nullptr);
  EXPECT_EQ(taken->Size(), 3);
}

}  // namespace
