/*
 * Checks how VxURI splits a text into parts, puts the parts together again, and encodes or decodes
 * percent escapes. Most tests run a table of inputs and expected results, with a trace naming the
 * row that failed. Parsing rows go through ExpectParts, which compares all fields of a VxURI with
 * a Parts value, so a part that turns up unexpectedly fails as surely as a missing one.
 */
#include <gtest/gtest.h>

#include "core/TextEncoding.h"
#include "http/URI.h"

namespace {

// The defaults describe an empty URI, so a row names just the parts it expects and the rest are
// checked as empty. Designated initializers must follow declaration order, so reordering these
// fields breaks the rows.
struct Parts {
  const char16_t* protocol = u"";
  const char16_t* username = u"";
  const char16_t* password = u"";
  const char16_t* host = u"";
  const char16_t* port = u"";
  const char16_t* path = u"";
  const char16_t* document = u"";
  const char16_t* params = u"";
  const char16_t* bookmark = u"";
  VxIPVersion ipVersion = Vx_IPv4;
};

void ExpectParts(const VxURI& uri, const Parts& want) {
  EXPECT_EQ(uri.Protocol(), want.protocol);
  EXPECT_EQ(uri.Username(), want.username);
  EXPECT_EQ(uri.Password(), want.password);
  EXPECT_EQ(uri.Host(), want.host);
  EXPECT_EQ(uri.Port(), want.port);
  EXPECT_EQ(uri.Path(), want.path);
  EXPECT_EQ(uri.Document(), want.document);
  EXPECT_EQ(uri.Params(), want.params);
  EXPECT_EQ(uri.Bookmark(), want.bookmark);
  EXPECT_EQ(uri.IPVersion(), want.ipVersion);
}

}  // namespace

// Without "://" there is no protocol or host, and the text is split into path and document at the
// last slash. In the path, backslashes become slashes, but if a colon occurs, just those after it
// do. Params begin at "?" and the bookmark at "#", so a "?" behind "#" belongs to the bookmark.
TEST(URI, ParseTable) {
  struct Case {
    const char16_t* text;
    Parts want;
  };
  // The last "@" ends the login part and its first ":" splits it: "a:b@c@h" gives user a, password
  // b@c and host h. A password without a user name is dropped. Brackets around an IPv6 host are
  // removed and recorded as the IP version. A host without a path gets "/".
  const Case cases[] = {
      {u"/dir/sub/file.html", {.path = u"/dir/sub/", .document = u"file.html"}},
      {u"/a\\b/c", {.path = u"/a/b/", .document = u"c"}},
      {u"file", {.document = u"file"}},
      {u"/x/y#top", {.path = u"/x/", .document = u"y", .bookmark = u"top"}},
      {u"/a\\b:c\\d", {.path = u"/a\\b:c/", .document = u"d"}},
      {u"/p?q=1#f?g", {.path = u"/", .document = u"p", .params = u"q=1", .bookmark = u"f?g"}},
      {u"/p?a\\b", {.path = u"/", .document = u"p", .params = u"a\\b"}},
      {u"/./a//../b", {.path = u"/./a//../", .document = u"b"}},
      {u"http://h:8090/a/b?q=1#f",
       {.protocol = u"http",
        .host = u"h",
        .port = u"8090",
        .path = u"/a/",
        .document = u"b",
        .params = u"q=1",
        .bookmark = u"f"}},
      {u"http://user:pw@h/x",
       {.protocol = u"http",
        .username = u"user",
        .password = u"pw",
        .host = u"h",
        .path = u"/",
        .document = u"x"}},
      {u"ftp://a@b:c@h:21/",
       {.protocol = u"ftp",
        .username = u"a@b",
        .password = u"c",
        .host = u"h",
        .port = u"21",
        .path = u"/"}},
      {u"http://a:b@c@h/",
       {.protocol = u"http", .username = u"a", .password = u"b@c", .host = u"h", .path = u"/"}},
      {u"http://:secret@h/", {.protocol = u"http", .host = u"h", .path = u"/"}},
      {u"http://[::1]:80/",
       {.protocol = u"http", .host = u"::1", .port = u"80", .path = u"/", .ipVersion = Vx_IPv6}},
      {u"http://[fe80::1]/a",
       {.protocol = u"http",
        .host = u"fe80::1",
        .path = u"/",
        .document = u"a",
        .ipVersion = Vx_IPv6}},
      {u"http://h", {.protocol = u"http", .host = u"h", .path = u"/"}},
      {u"http://h?x=1", {.protocol = u"http", .host = u"h", .path = u"/", .params = u"x=1"}},
      {u"http:\\\\h\\a\\b", {.path = u"http:\\\\h/a/", .document = u"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text));
    VxURI uri(c.text);
    ExpectParts(uri, c.want);
  }
}

TEST(URI, ReparsingEmptiesThePreviousParts) {
  // Fills almost every part, including the IPv6 version, so that anything left over after the
  // second parse shows up.
  VxURI uri(u"http://u:p@[::1]:81/a/b?c#d");
  uri.SetURI(u"x");
  ExpectParts(uri, {.document = u"x"});
  VxURI empty;
  ExpectParts(empty, {});
}

TEST(URI, NormalizePathTurnsBackslashesOnlyInThePath) {
  struct Case {
    const char16_t* text;
    const char16_t* want;
  };
  // Conversion works in place and stops at "?" or "#". A single backslash after a colon is
  // converted, whereas a pair there is kept, as in the "http:" row.
  const Case cases[] = {
      {u"\\a\\b", u"/a/b"},
      {u"a\\b?c\\d", u"a/b?c\\d"},
      {u"a\\b#c\\d", u"a/b#c\\d"},
      {u"c:\\x\\y", u"c:/x/y"},
      {u"c:\\\\x\\y", u"c:\\\\x/y"},  // the two slashes right after ':' are skipped
      {u"http:\\\\h\\p", u"http:\\\\h/p"},
      {u"c:x\\y", u"c:x/y"},
      {u"a\\b:c\\d", u"a\\b:c/d"},  // only after the first ':'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text));
    String text = c.text;
    VxURI::NormalizePath(text);
    EXPECT_EQ(text, c.want);
  }
}

TEST(URI, RebuildLeavesOutUsualPortsAndOptionalFields) {
  VxURI uri;
  uri.SetProtocol(u"https");
  uri.SetHost(u"h");
  uri.SetPort(u"443");
  uri.SetPath(u"/");
  // 443 is the usual port of https and is left out; 8443 is not, so it appears.
  EXPECT_EQ(uri.GetFullURI(0), u"https://h/");
  uri.SetPort(u"8443");
  EXPECT_EQ(uri.GetFullURI(0), u"https://h:8443/");

  struct Case {
    const char16_t* protocol;
    const char16_t* port;
    bool portShown;
  };
  // The protocol is compared without regard to letter case, but the port as text: "080" is not
  // "80" and is therefore shown. A port is usual just for its own protocol, so ftp with 80 shows
  // it.
  const Case cases[] = {
      {u"HTTP", u"80", false}, {u"http", u"080", true},  {u"Ftp", u"21", false},
      {u"ftp", u"80", true},   {u"gopher", u"80", true},
  };
  // The rows reuse the object above, so host and path stay "h" and "/".
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.protocol) + ":" + core::ToUtf8(c.port));
    uri.SetProtocol(c.protocol);
    uri.SetPort(c.port);
    const String want =
        String(c.protocol) + u"://h" + (c.portShown ? u":" + String(c.port) : String()) + u"/";
    EXPECT_EQ(uri.GetFullURI(0), want);
  }

  // The flags add the login and the bookmark independently of each other; URI() includes neither.
  // The brackets of the IPv6 host are put back.
  VxURI full(u"http://me:pw@[::1]:8090/a/b.html?x=1#top");
  EXPECT_EQ(full.GetFullURI(ofAuthInfo | ofBookmark), u"http://me:pw@[::1]:8090/a/b.html?x=1#top");
  EXPECT_EQ(full.GetFullURI(ofBookmark), u"http://[::1]:8090/a/b.html?x=1#top");
  EXPECT_EQ(full.GetFullURI(ofAuthInfo), u"http://me:pw@[::1]:8090/a/b.html?x=1");
  EXPECT_EQ(full.URI(), u"http://[::1]:8090/a/b.html?x=1");
  EXPECT_EQ(full.GetPathAndParams(), u"/a/b.html?x=1");

  // Without a password no colon follows the user name.
  VxURI userOnly(u"http://me@h/");
  EXPECT_EQ(userOnly.GetFullURI(ofAuthInfo), u"http://me@h/");
}

// The first URI lacks both protocol and host, so its message also shows that the protocol is
// checked first. FAIL() returns from the test instead of throwing, so the handler cannot swallow
// it.
TEST(URI, RebuildNeedsProtocolAndHost) {
  VxURI noProtocol(u"/a/b");
  try {
    noProtocol.GetFullURI(0);
    FAIL() << "no exception";
  } catch (const VxURIError& e) {
    EXPECT_EQ(e.Message(), u"Le champ protocole est vide");
  }
  VxURI noHost;
  noHost.SetProtocol(u"http");
  try {
    (void)noHost.URI();
    FAIL() << "no exception";
  } catch (const VxURIError& e) {
    EXPECT_EQ(e.Message(), u"Le champ hôte est vide");
  }
  // URLEncode builds a full URI and thus fails in the same way for a bare path.
  EXPECT_THROW(VxURI::URLEncode(u"/a b"), VxURIError);
}

TEST(URI, URLDecodeTable) {
  struct Case {
    const char16_t* text;
    const char16_t* want;
  };
  // Byte escapes are gathered and decoded together, here as UTF-8: C3 A9 gives one character. A
  // malformed escape is dropped along with its three characters, so "%zz1" leaves "1", while a
  // single digit at the end still counts. A plus sign stays a plus.
  const Case cases[] = {
      {u"%41%42c", u"ABc"},
      {u"a%2Bb+c", u"a+b+c"},
      {u"%C3%A9", u"\u00e9"},
      {u"%u00E9", u"\u00e9"},
      {u"%U00e9x", u"\u00e9x"},
      {u"%zz1", u"1"},
      {u"100%", u"100"},
      {u"%4", u"\x04"},
      {u"%2e%2e/%5c", u"../\\"},
      {u"%uZZZZok", u"ok"},              // unreadable %u escape: six characters dropped
      {u"%u41", u"A"},                   // fewer than four digits at the end
      {u"%uD83D%uDE00", u"\U0001F600"},  // surrogate escapes make one character
      {u"%-1x", u"x"},                   // a sign is no hex digit
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text));
    EXPECT_EQ(VxURI::URLDecode(c.text), c.want);
  }
}

TEST(URI, URLDecodeUsesTheByteEncoding) {
  const auto eightBit = EncodingOfKind(tek8Bit);
  // In the 8-bit encoding each byte is a character of its own, so the two escapes give two
  // characters; a %u escape names the character itself and is unaffected.
  EXPECT_EQ(VxURI::URLDecode(u"%C3%A9", eightBit), u"\u00c3\u00a9");
  EXPECT_EQ(VxURI::URLDecode(u"%u00E9", eightBit), u"\u00e9");
  // Characters above U+00FF keep only their low byte.
  EXPECT_EQ(VxURI::URLDecode(u"\u0141", eightBit), u"\u0041");
  const auto utf16 = EncodingOfKind(tekUTF16LE);
  EXPECT_EQ(VxURI::URLDecode(u"%u0416", utf16), u"\u0416");
}

TEST(URI, PathAndParamsEncoding) {
  // The two encoders differ in the plus sign: the path form escapes it, the params form keeps it.
  EXPECT_EQ(VxURI::PathEncode(u"a b+\u00e9"), u"a%20b%2B%C3%A9");
  EXPECT_EQ(VxURI::ParamsEncode(u"a b+\u00e9"), u"a%20b+%C3%A9");

  struct Case {
    const char16_t* text;
    const char16_t* path;
    const char16_t* params;
  };
  // Separators such as "/", "?" and "&" pass through, so neither function can protect them inside
  // a value. "%" is always escaped, so encoding a text twice changes it again. Tab is escaped but
  // 0x7F is not.
  const Case cases[] = {
      {u"*<>#%{}|\\^[]", u"%2A%3C%3E%23%25%7B%7D%7C%5C%5E%5B%5D",
       u"%2A%3C%3E%23%25%7B%7D%7C%5C%5E%5B%5D"},
      {u"\"`", u"%22%60", u"%22%60"},
      {u"/a=b&c?d;e", u"/a=b&c?d;e", u"/a=b&c?d;e"},
      {u"\x7f\t", u"\x7f%09", u"\x7f%09"},
      {u"\U0001F600", u"%F0%9F%98%80", u"%F0%9F%98%80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.text));
    EXPECT_EQ(VxURI::PathEncode(c.text), c.path);
    EXPECT_EQ(VxURI::ParamsEncode(c.text), c.params);
  }
  // In this code page the accented letter is one byte, E9, instead of the two of UTF-8.
  const auto latin1 = EncodingOfCodePage(28591);
  EXPECT_EQ(VxURI::PathEncode(u"\u00e9", latin1), u"%E9");
  // Decoding undoes the encoding.
  const String original = u"r\u00e9sum\u00e9 \"a+b\" 100%";
  // The round trip holds because literal "%" and "+" were themselves escaped.
  EXPECT_EQ(VxURI::URLDecode(VxURI::PathEncode(original)), original);
}

// The text is parsed, encoded part by part and rebuilt, so the usual port 80 and the bookmark
// disappear. The plus sign is escaped in the document but kept in the params.
TEST(URI, URLEncodeEncodesPathDocumentAndParams) {
  EXPECT_EQ(VxURI::URLEncode(u"http://h:80/a b/c+d.html?q=x y+z#frag"),
            u"http://h/a%20b/c%2Bd.html?q=x%20y+z");
}

TEST(URI, DefaultPathOfTable) {
  struct Case {
    const char16_t* path;
    const char16_t* want;
  };
  // The trailing slash is cut except from the root itself; an empty path, or one without a leading
  // slash, falls back to "/".
  const Case cases[] = {
      {u"/a/b/", u"/a/b"}, {u"/a/", u"/a"}, {u"/", u"/"}, {u"", u"/"}, {u"a/b/", u"/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.path));
    VxURI uri;
    uri.SetPath(c.path);
    EXPECT_EQ(VxURI::DefaultPathOf(uri), c.want);
  }
  // The document plays no part: the path is "/docs/", which becomes "/docs".
  EXPECT_EQ(VxURI::DefaultPathOf(VxURI(u"http://h/docs/page.html")), u"/docs");
}
