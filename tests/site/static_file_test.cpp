// Static files as the answer to what a client asks beyond the file itself:
// validators, conditional requests, byte ranges and the charset of UTF-8
// text, through a real server, and with curl as a real client.
#include "site/StaticFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ServedSite.h"

namespace fs = std::filesystem;
using test::RawResponse;

namespace {

// Modification time of the fixture files: Sun, 10 Mar 2024 12:00:00 GMT,
// with a fraction of a second that the ETag carries and dates do not.
constexpr time_t kModified = 1710072000;
constexpr long kModifiedNanoseconds = 123456789;
// The same instant as kModified without its fraction, in the form Last-Modified uses; the two
// constants must change together.
const std::string kModifiedText = "Sun, 10 Mar 2024 12:00:00 GMT";

// 100 bytes, each telling its own position.
std::string HundredBytes() {
  std::string content;
  // The characters run from '!' (33) to 'z' (122) and start again at position 90, so bytes 90 to
  // 99 equal bytes 0 to 9. For those two parts it is Content-Range, not the body, that shows which
  // one was sent.
  for (int i = 0; i < 100; ++i) content += static_cast<char>('!' + i % 90);
  return content;
}

// The entity tag the server gives the file: inode, size, modification time
// in nanoseconds, in hexadecimal, quoted.
std::string TagOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  // Seconds and fraction join into one number, 1710072000123456789 for the fixture file, which
  // fits in 64 bits.
  const unsigned long long nanoseconds =
      static_cast<unsigned long long>(status.st_mtim.tv_sec) * 1000000000ULL +
      static_cast<unsigned long long>(status.st_mtim.tv_nsec);
  // Three numbers of at most 16 hexadecimal digits, two dashes, two quotes and the final NUL take
  // 53 characters at most.
  char text[80];
  std::snprintf(text, sizeof text, "\"%llx-%llx-%llx\"",
                static_cast<unsigned long long>(status.st_ino),
                static_cast<unsigned long long>(status.st_size), nanoseconds);
  return text;
}

// Bytes above 127 written as %XX.
std::string PercentEncoded(const std::string& text) {
  // Turns "été.txt" into "%C3%A9t%C3%A9.txt". ASCII passes through untouched, blanks and "%"
  // included, so the names given to it must not need those escaped.
  std::string encoded;
  for (const char c : text) {
    // Where char is signed, 0xC3 would be a negative number: it would pass the test below and go
    // out unescaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      encoded += c;
      continue;
    }
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", byte);
    encoded += escape;
  }
  return encoded;
}

// An HTTP date `seconds` after the epoch.
std::string HttpDate(time_t seconds) {
  // gmtime_r keeps the result independent of the machine's time zone. The day and month names
  // follow the locale and are the English ones HTTP wants under the "C" locale a program starts
  // with.
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// Puts one file of known content and time in the site and works out the tag the server must give
// it. The order in SetUp matters: writing sets a fresh modification time, so the time is set after
// the content, and the tag is taken last.
class StaticFileTest : public test::ServedSite {
 protected:
  void SetUp() override {
    ServedSite::SetUp();
    file = www / "f.bin";
    WriteFile(file, HundredBytes());
    SetModified(file, kModified, kModifiedNanoseconds);
    tag = TagOf(file);
  }

  fs::path file;
  // Includes its quotes, so it can be pasted straight into a header. It describes the file as
  // SetUp left it; a test that changes the file calls TagOf again.
  std::string tag;
};

// ---- validators -------------------------------------------------------------

TEST_F(StaticFileTest, EveryFileAnswerCarriesItsValidatorsAndAcceptsRanges) {
  Start();
  const RawResponse response = Get("/f.bin");
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(response.Body, HundredBytes());
  EXPECT_EQ(response.Header("Last-Modified"), kModifiedText);
  EXPECT_EQ(response.Header("ETag"), tag);
  EXPECT_EQ(response.Header("Accept-Ranges"), "bytes");
  EXPECT_EQ(response.Header("Content-Length"), "100");
}

TEST_F(StaticFileTest, TheEntityTagChangesWithTheFile) {
  Start();
  const std::string before = Get("/f.bin").Header("ETag");
  struct Change {
    const char* name;
    void (*apply)(const fs::path&);
  };
  // The changes pile up on the same file, and each alters one part of the tag: first the time,
  // then the size (101 bytes, same time), then the inode (again 101 bytes and the same time).
  const Change changes[] = {
      {"one nanosecond later",
       [](const fs::path& p) { SetModified(p, kModified, kModifiedNanoseconds + 1); }},
      {"one byte more, same time",
       [](const fs::path& p) {
         // The temporary stream closes at the end of this statement, so its write is over before
         // the time is set; a later flush would move the modification time again.
         std::ofstream(p, std::ios::binary | std::ios::app) << 'x';
         SetModified(p, kModified, kModifiedNanoseconds + 1);
       }},
      {"replaced by another file (other inode)",
       [](const fs::path& p) {
         // The new file is written while the old one still exists, so the two cannot share an
         // inode. Deleting the old one first could let its number be used again.
         const fs::path other = p.parent_path() / "other.tmp";
         WriteFile(other, HundredBytes() + "x");
         SetModified(other, kModified, kModifiedNanoseconds + 1);
         fs::rename(other, p);
       }},
  };
  std::string previous = before;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.apply(file);
    const std::string now = Get("/f.bin").Header("ETag");
    // Comparing with TagOf shows that the tag follows the file on disk; the next check shows that
    // this one change was enough to alter it.
    EXPECT_EQ(now, TagOf(file));
    EXPECT_NE(now, previous);
    previous = now;
  }
}

// A cache may keep a file but asks again before each use, so an edited
// file shows at the next load: every answer about a file says so, the 304
// of an unchanged one and its parts included, and so does a listing (made
// anew each time). A script's answer is the script's to decide.
TEST_F(StaticFileTest, FileAnswersAndListingsAskCachesToRevalidate) {
  // The subfolder holds only a.txt, so asking for /sub/ gives a listing.
  WriteFile(www / "sub" / "a.txt", "a");
  WriteFile(www / "s.php", "");
  const fs::path script = folder / "echo.sh";
  WriteFile(script, "#!/bin/sh\necho bonjour\n");
  fs::permissions(script, fs::perms::owner_all);
  interpreter = core::FromUtf8(script.string());
  Start();
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    std::string headers;
    int status;
    const char* cacheControl;  // empty: none
  };
  const Case cases[] = {
      {"whole file", "GET", "/f.bin", "", 200, "no-cache"},
      {"HEAD", "HEAD", "/f.bin", "", 200, "no-cache"},
      {"not modified", "GET", "/f.bin", "If-None-Match: " + tag + "\r\n", 304, "no-cache"},
      {"one range", "GET", "/f.bin", "Range: bytes=10-19\r\n", 206, "no-cache"},
      {"range beyond the end", "GET", "/f.bin", "Range: bytes=500-\r\n", 416, "no-cache"},
      {"failed precondition", "GET", "/f.bin", "If-Match: \"1-2-3\"\r\n", 412, "no-cache"},
      {"listing", "GET", "/sub/", "", 200, "no-cache"},
      {"script", "GET", "/s.php", "", 200, ""},
      {"not found", "GET", "/absent.txt", "", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = Request(c.method, c.target, c.headers);
    EXPECT_EQ(response.Status(), c.status);
    // The whole list of values is compared, so a Cache-Control header sent twice fails as well as
    // a missing one; an empty expectation means no such header at all.
    EXPECT_EQ(response.HeaderValues("Cache-Control"),
              *c.cacheControl == 0 ? std::vector<std::string>{}
                                   : std::vector<std::string>{c.cacheControl});
  }
}

// ---- conditional requests ---------------------------------------------------

TEST_F(StaticFileTest, ConditionalRequestsAnswerNotModifiedWithTheValidatorsOnly) {
  Start();
  const std::string oneSecondEarlier = HttpDate(kModified - 1);
  const std::string oneDayLater = HttpDate(kModified + 86400);
  // Counted from the present because a fixed date would one day stop being in the future.
  const std::string nextYear = HttpDate(std::time(nullptr) + 366 * 86400);
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  // The file's time is 12:00:00 plus a fraction, yet its own Last-Modified date must give 304, so
  // dates are compared in whole seconds. 13:00:00 +0100 is the same instant as 12:00:00 GMT. A
  // date in the future is ignored and the file sent whole. The substr call strips the quotes from
  // the tag, which is then no longer a valid one.
  const Case cases[] = {
      {"no condition", "", 200},
      {"If-None-Match, the tag", "If-None-Match: " + tag + "\r\n", 304},
      {"If-None-Match, in a list", "If-None-Match: \"a\", " + tag + " , W/\"b\"\r\n", 304},
      {"If-None-Match, on a second line", "If-None-Match: \"a\"\r\nIf-None-Match: " + tag + "\r\n",
       304},
      {"If-None-Match, weak form of the tag", "If-None-Match: W/" + tag + "\r\n", 304},
      {"If-None-Match, any", "If-None-Match: *\r\n", 304},
      {"If-None-Match, the tag on a second line",
       "If-None-Match: \"1-2-3\"\r\nIf-None-Match: " + tag + "\r\n", 304},
      {"If-None-Match, another tag", "If-None-Match: \"1-2-3\"\r\n", 200},
      {"If-None-Match, not a tag", "If-None-Match: " + tag.substr(1, tag.size() - 2) + "\r\n", 200},
      {"If-Modified-Since, the same date", "If-Modified-Since: " + kModifiedText + "\r\n", 304},
      {"If-Modified-Since, in another form",
       "If-Modified-Since: Sunday, 10-Mar-24 13:00:00 +0100\r\n", 304},
      {"If-Modified-Since, older", "If-Modified-Since: " + oneSecondEarlier + "\r\n", 200},
      {"If-Modified-Since, newer", "If-Modified-Since: " + oneDayLater + "\r\n", 304},
      {"If-Modified-Since, in the future", "If-Modified-Since: " + nextYear + "\r\n", 200},
      {"If-Modified-Since, not a date", "If-Modified-Since: hier\r\n", 200},
      // If-None-Match present: If-Modified-Since is not looked at.
      {"both, tag differs, date newer",
       "If-None-Match: \"1-2-3\"\r\nIf-Modified-Since: " + oneDayLater + "\r\n", 200},
      {"both, tag matches, date older",
       "If-None-Match: " + tag + "\r\nIf-Modified-Since: " + oneSecondEarlier + "\r\n", 304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = Get("/f.bin", c.headers);
    EXPECT_EQ(response.Status(), c.status);
    // Both validators are expected whatever the status, so a client that gets a 200 can make its
    // next request conditional.
    EXPECT_EQ(response.Header("ETag"), tag);
    EXPECT_EQ(response.Header("Last-Modified"), kModifiedText);
    if (c.status == 304) {
      EXPECT_EQ(response.StatusLine.substr(0, 13), "HTTP/1.1 304 ");
      EXPECT_FALSE(response.HasHeader("Content-Type"));
      // What a 200 would declare; no body follows.
      EXPECT_EQ(response.Header("Content-Length"), "100");
    } else {
      EXPECT_EQ(response.Body, HundredBytes());
    }
  }
}

// If-Match and If-Unmodified-Since come before the other conditions
// (RFC 9110, 13.2.2); a failed one answers 412 with the validators only.
TEST_F(StaticFileTest, FailedPreconditionsAnswer412BeforeEveryOtherCondition) {
  Start();
  const std::string oneSecondEarlier = HttpDate(kModified - 1);
  const std::string oneDayLater = HttpDate(kModified + 86400);
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  // 12:59:59 +0100 is 11:59:59 GMT, one second before the file's time, hence 412. The mixed rows
  // fix the order: a failed If-Match or If-Unmodified-Since ends the matter, while one that holds
  // lets the later conditions decide, giving 304 when If-None-Match lists the tag and 206 when
  // only a range follows.
  const Case cases[] = {
      {"If-Match, the tag", "If-Match: " + tag + "\r\n", 200},
      {"If-Match, in a list", "If-Match: \"a\", " + tag + "\r\n", 200},
      {"If-Match, any", "If-Match: *\r\n", 200},
      {"If-Match, the tag on a second line", "If-Match: \"1-2-3\"\r\nIf-Match: " + tag + "\r\n",
       200},
      {"If-Match, another tag", "If-Match: \"1-2-3\"\r\n", 412},
      // Strong comparison: a weak tag never matches.
      {"If-Match, weak form of the tag", "If-Match: W/" + tag + "\r\n", 412},
      {"If-Match, not a tag", "If-Match: " + tag.substr(1, tag.size() - 2) + "\r\n", 412},
      {"If-Unmodified-Since, the same date", "If-Unmodified-Since: " + kModifiedText + "\r\n", 200},
      {"If-Unmodified-Since, newer", "If-Unmodified-Since: " + oneDayLater + "\r\n", 200},
      {"If-Unmodified-Since, older", "If-Unmodified-Since: " + oneSecondEarlier + "\r\n", 412},
      {"If-Unmodified-Since, in another form, older",
       "If-Unmodified-Since: Sunday, 10-Mar-24 12:59:59 +0100\r\n", 412},
      // Not a valid date, or a list of dates: no condition.
      {"If-Unmodified-Since, not a date", "If-Unmodified-Since: hier\r\n", 200},
      {"If-Unmodified-Since, a list of dates",
       "If-Unmodified-Since: " + oneSecondEarlier + ", " + oneSecondEarlier + "\r\n", 200},
      {"If-Unmodified-Since twice",
       "If-Unmodified-Since: " + oneSecondEarlier + "\r\nIf-Unmodified-Since: " + oneSecondEarlier +
           "\r\n",
       200},
      // If-Match present: If-Unmodified-Since is not looked at.
      {"If-Match holds, date older",
       "If-Match: " + tag + "\r\nIf-Unmodified-Since: " + oneSecondEarlier + "\r\n", 200},
      {"If-Match fails, date newer",
       "If-Match: \"1-2-3\"\r\nIf-Unmodified-Since: " + oneDayLater + "\r\n", 412},
      // Before If-None-Match, If-Modified-Since and Range.
      {"If-Match fails, If-None-Match lists the tag",
       "If-Match: \"1-2-3\"\r\nIf-None-Match: " + tag + "\r\n", 412},
      {"If-Match holds, If-None-Match lists the tag",
       "If-Match: " + tag + "\r\nIf-None-Match: " + tag + "\r\n", 304},
      {"If-Unmodified-Since fails, If-Modified-Since holds",
       "If-Unmodified-Since: " + oneSecondEarlier + "\r\nIf-Modified-Since: " + kModifiedText +
           "\r\n",
       412},
      {"If-Unmodified-Since holds, If-Modified-Since holds",
       "If-Unmodified-Since: " + kModifiedText + "\r\nIf-Modified-Since: " + kModifiedText + "\r\n",
       304},
      {"If-Match fails, a range", "If-Match: \"1-2-3\"\r\nRange: bytes=0-9\r\n", 412},
      {"If-Match holds, a range", "If-Match: " + tag + "\r\nRange: bytes=0-9\r\n", 206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = Get("/f.bin", c.headers);
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_EQ(response.Header("ETag"), tag);
    EXPECT_EQ(response.Header("Last-Modified"), kModifiedText);
    switch (c.status) {
      // The expected text is cut into pieces because the "c" after each accented letter is a
      // hexadecimal digit and would be taken into the escape before it.
      case 412:
        // The status line goes out in 7-bit ASCII.
        EXPECT_EQ(response.StatusLine,
                  "HTTP/1.1 412 \xC3\x89"
                  "chec de la pr\xC3\xA9"
                  "condition");
        // A 412 declares its own empty body, unlike a 304, which declares the 100 bytes a 200
        // would have sent.
        EXPECT_EQ(response.Header("Content-Length"), "0");
        EXPECT_FALSE(response.HasHeader("Content-Type"));
        EXPECT_TRUE(response.Body.empty());
        break;
      case 200:
        EXPECT_EQ(response.Body, HundredBytes());
        break;
      case 206:
        EXPECT_EQ(response.Body, HundredBytes().substr(0, 10));
        break;
      // The rows left over are the 304s.
      default:
        EXPECT_TRUE(response.Body.empty());
        break;
    }
  }
}

// The conditions belong to GET and HEAD; a POST gets the file as before.
TEST_F(StaticFileTest, ConditionsAndRangesLeavePostAlone) {
  Start();
  // Either header would change a GET: the tag would give 304, the range two bytes. A 200 with all
  // 100 bytes shows that both were ignored.
  const RawResponse response =
      Request("POST", "/f.bin", "If-None-Match: " + tag + "\r\nRange: bytes=0-1\r\n", "a=1");
  EXPECT_EQ(response.Status(), 200);
  EXPECT_EQ(response.Body, HundredBytes());
}

// HEAD answers with the header GET would get, and no body.
TEST_F(StaticFileTest, HeadGivesTheHeaderOfGet) {
  WriteFile(www / "été.txt", "été");
  WriteFile(www / "sub" / "a.txt", "a");
  Start();
  struct Case {
    const char* target;
    std::string headers;
  };
  // The accented file holds UTF-8 text, so its Content-Type depends on what it contains: HEAD has
  // to look at the content as GET does, though it sends none of it.
  const Case cases[] = {
      {"/f.bin", ""},
      {"/f.bin", "If-None-Match: " + tag + "\r\n"},
      {"/f.bin", "If-Modified-Since: " + kModifiedText + "\r\n"},
      {"/f.bin", "If-Match: \"1-2-3\"\r\n"},
      {"/f.bin", "If-Unmodified-Since: " + HttpDate(kModified - 1) + "\r\n"},
      {"/%C3%A9t%C3%A9.txt", ""},
      {"/sub/", ""},
      {"/absent", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.headers);
    const RawResponse get = Get(c.target, c.headers);
    const RawResponse head = Request("HEAD", c.target, c.headers);
    EXPECT_EQ(head.StatusLine, get.StatusLine);
    // Date is left out because the two requests may fall in different seconds.
    EXPECT_EQ(head.HeadersWithoutDate(), get.HeadersWithoutDate());
    EXPECT_TRUE(head.Body.empty());
  }
}

// ---- the connection after an answer -----------------------------------------

// Answers with their whole body keep the connection as a 200 does: requests
// pipelined after a 404, 405, 412, 304 or 416 are all answered in order.
// A request whose framing cannot be known still ends it.
TEST_F(StaticFileTest, ErrorAnswersKeepTheConnectionForThePipelinedRequestsAfterThem) {
  Start();
  struct Step {
    const char* name;
    std::string request;
    int status;
    bool head;
  };
  // Ends after the Host line, not after the blank line, so each step can add its own headers
  // before closing the head.
  const std::string host = " HTTP/1.1\r\nHost: localhost\r\n";
  // The POST matters for what follows it: its three body bytes have to be consumed even though the
  // answer is 404, or "a=1" would be taken for the start of the next request.
  const Step steps[] = {
      {"404", "GET /absent.html" + host + "\r\n", 404, false},
      {"200", "GET /f.bin" + host + "\r\n", 200, false},
      {"405", "DELETE /f.bin" + host + "\r\n", 405, false},
      {"404 to a POST with a body", "POST /absent.html" + host + "Content-Length: 3\r\n\r\na=1",
       404, false},
      {"412", "GET /f.bin" + host + "If-Match: \"1-2-3\"\r\n\r\n", 412, false},
      {"304", "GET /f.bin" + host + "If-None-Match: " + tag + "\r\n\r\n", 304, false},
      {"416", "GET /f.bin" + host + "Range: bytes=500-\r\n\r\n", 416, false},
      {"404 to HEAD", "HEAD /absent.html" + host + "\r\n", 404, true},
      {"200 at the end", "GET /f.bin" + host + "\r\n", 200, false},
  };
  std::string pipelined;
  for (const Step& step : steps) pipelined += step.request;
  test::RawClient client(port);
  // Everything is sent before the first answer is read, so the server meets later requests already
  // waiting behind the one it is answering.
  ASSERT_TRUE(client.Send(pipelined));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The reader must be told about HEAD: that 404 declares the length of a page it does not send,
    // and waiting for it would swallow the next answer.
    const RawResponse response = client.ReadResponse(step.head);
    // Stops at the first wrong status, since from there on answers and steps may no longer match.
    ASSERT_EQ(response.Status(), step.status) << response.Head;
    EXPECT_EQ(response.Header("Connection"), "keep-alive");
    if (step.status == 200) {
      EXPECT_EQ(response.Body, HundredBytes());
    }
    if (step.status == 404 && !step.head) {
      EXPECT_NE(response.Body.find("Erreur 404"), std::string::npos);
    }
  }
  // Still open after them all; a malformed body's framing ends it.
  ASSERT_TRUE(client.Send("POST /f.bin" + host + "Transfer-Encoding: gzip\r\n\r\nxx"));
  const RawResponse refused = client.ReadResponse();
  EXPECT_EQ(refused.Status(), 400);
  EXPECT_EQ(refused.Header("Connection"), "close");
  // An empty rest shows that the "xx" after the refused head was not answered as another request.
  EXPECT_EQ(client.ReadUntilClosed(), "");
}

// ---- byte ranges ------------------------------------------------------------

TEST_F(StaticFileTest, OneRangeGivesThatPartAndOthersTheWholeFileOr416) {
  Start();
  const std::string content = HundredBytes();
  const std::string olderDate = HttpDate(kModified - 1);
  struct Case {
    const char* name;
    std::string headers;
    int status;
    std::string contentRange;  // expected Content-Range, "" for none
    // The defaults let the rows that expect no part leave out both numbers.
    size_t first = 0;          // 206: the part sent
    size_t length = 0;
  };
  // With 100 bytes the last position is 99. "-10" starts at 100 - 10 = 90, "-500" is cut back to
  // the whole file, and "95-200" ends at 99, giving 5 bytes. A well-formed range that selects
  // nothing ("100-", "-0") is a 416, while a malformed one, several at once or other units are
  // ignored and give a 200. If-Range needs an exact match: a stale or weak tag gives the whole
  // file.
  const Case cases[] = {
      {"first bytes", "Range: bytes=0-9\r\n", 206, "bytes 0-9/100", 0, 10},
      {"middle", "Range: bytes=10-19\r\n", 206, "bytes 10-19/100", 10, 10},
      {"last byte", "Range: bytes=99-99\r\n", 206, "bytes 99-99/100", 99, 1},
      {"suffix", "Range: bytes=-10\r\n", 206, "bytes 90-99/100", 90, 10},
      {"suffix longer than the file", "Range: bytes=-500\r\n", 206, "bytes 0-99/100", 0, 100},
      {"open end", "Range: bytes=90-\r\n", 206, "bytes 90-99/100", 90, 10},
      {"end beyond the file", "Range: bytes=95-200\r\n", 206, "bytes 95-99/100", 95, 5},
      {"units in capitals, blanks", "Range: BYTES= 3-4 \r\n", 206, "bytes 3-4/100", 3, 2},
      {"beyond the end", "Range: bytes=100-\r\n", 416, "bytes */100"},
      {"far beyond the end", "Range: bytes=5000-6000\r\n", 416, "bytes */100"},
      {"empty suffix", "Range: bytes=-0\r\n", 416, "bytes */100"},
      {"several ranges", "Range: bytes=0-1,5-6\r\n", 200, ""},
      {"malformed: words", "Range: bytes=abc\r\n", 200, ""},
      {"malformed: backwards", "Range: bytes=5-2\r\n", 200, ""},
      {"malformed: three numbers", "Range: bytes=1-2-3\r\n", 200, ""},
      {"malformed: dash only", "Range: bytes=-\r\n", 200, ""},
      {"malformed: nothing", "Range: bytes=\r\n", 200, ""},
      {"other units", "Range: items=0-5\r\n", 200, ""},
      {"If-Range, the tag", "Range: bytes=0-9\r\nIf-Range: " + tag + "\r\n", 206, "bytes 0-9/100",
       0, 10},
      {"If-Range, the date", "Range: bytes=0-9\r\nIf-Range: " + kModifiedText + "\r\n", 206,
       "bytes 0-9/100", 0, 10},
      {"If-Range, a stale tag", "Range: bytes=0-9\r\nIf-Range: \"1-2-3\"\r\n", 200, ""},
      {"If-Range, the weak tag", "Range: bytes=0-9\r\nIf-Range: W/" + tag + "\r\n", 200, ""},
      {"If-Range, a stale date", "Range: bytes=0-9\r\nIf-Range: " + olderDate + "\r\n", 200, ""},
      {"If-None-Match first", "Range: bytes=0-9\r\nIf-None-Match: " + tag + "\r\n", 304, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = Get("/f.bin", c.headers);
    EXPECT_EQ(response.Status(), c.status);
    // Checked for every row, so a 200 or 304 that carried a Content-Range would fail too.
    EXPECT_EQ(response.Header("Content-Range"), c.contentRange);
    EXPECT_EQ(response.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(response.Header("ETag"), tag);
    switch (c.status) {
      case 206:
        EXPECT_EQ(response.StatusLine.substr(0, 13), "HTTP/1.1 206 ");
        EXPECT_EQ(response.Body, content.substr(c.first, c.length));
        EXPECT_EQ(response.Header("Content-Length"), std::to_string(c.length));
        EXPECT_EQ(response.Header("Content-Type"), "application/octet-stream");
        break;
      case 416:
        EXPECT_EQ(response.StatusLine, "HTTP/1.1 416 Plage non satisfaisable");
        EXPECT_EQ(response.Header("Content-Length"), "0");
        break;
      case 200:
        EXPECT_EQ(response.Body, content);
        break;
      default:
        break;
    }
  }
}

// A large part leaves through the send-file path, from its offset.
TEST_F(StaticFileTest, ALargeRangeOfALargeFileIsExact) {
  std::string content(3 << 20, '\0');
  // i * 31 alone repeats every 256 bytes; i / 997 shifts the pattern as it goes, so data sent from
  // an offset wrong by a whole block, 4096 bytes for example, does not match.
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 31 + i / 997) & 0xFF);
  WriteFile(www / "big.bin", content);
  Start();
  // Both ends count: 2500000 - 1000001 + 1 = 1500000 bytes. The odd start keeps the part off block
  // boundaries.
  const RawResponse response = Get("/big.bin", "Range: bytes=1000001-2500000\r\n");
  EXPECT_EQ(response.Status(), 206);
  EXPECT_EQ(response.Header("Content-Range"),
            "bytes 1000001-2500000/" + std::to_string(content.size()));
  // EXPECT_TRUE on a comparison, because EXPECT_EQ would print megabytes of binary data on
  // failure.
  EXPECT_TRUE(response.Body == content.substr(1000001, 1500000));
}

// Ranges belong to files: a listing and a script's output are answered whole.
TEST_F(StaticFileTest, RangesNeverApplyToListingsOrScripts) {
  WriteFile(www / "sub" / "a.txt", "a");
  WriteFile(www / "s.php", "");
  const fs::path script = folder / "echo.sh";
  // Eleven bytes with the line end; a range wrongly applied would leave "01", which differs from
  // the whole answer.
  WriteFile(script, "#!/bin/sh\necho 0123456789\n");
  fs::permissions(script, fs::perms::owner_all);
  interpreter = core::FromUtf8(script.string());
  Start();
  for (const char* target : {"/sub/", "/s.php"}) {
    SCOPED_TRACE(target);
    const RawResponse whole = Get(target);
    const RawResponse ranged = Get(target, "Range: bytes=0-1\r\n");
    EXPECT_EQ(ranged.Status(), 200);
    EXPECT_EQ(ranged.Body, whole.Body);
    EXPECT_FALSE(ranged.HasHeader("Content-Range"));
    EXPECT_FALSE(ranged.HasHeader("Accept-Ranges"));
    EXPECT_FALSE(ranged.HasHeader("ETag"));
  }
}

// ---- charset ----------------------------------------------------------------

TEST_F(StaticFileTest, UTF8TextFilesAreLabelledSoOthersAreNot) {
  // Exactly 64 KiB, so an "é" added after it begins at the first byte that is not looked at.
  const std::string ascii(65536, 'a');
  struct Case {
    const char* name;
    std::string content;
    const char* contentType;
  };
  // The label needs a character beyond ASCII, valid UTF-8 and one of the plain text types: ASCII,
  // Latin-1 and empty files go without, and so do HTML, CSS and SVG whatever they hold. In
  // straddling.txt the first byte of "é" is at position 65535, the last one looked at, and its
  // second byte lies outside; a character cut off there must not count as invalid.
  const Case cases[] = {
      {"été.txt", "été", "text/plain; charset=utf-8"},
      {"ascii.txt", "plain words", "text/plain"},
      {"latin1.txt", "\xE9t\xE9", "text/plain"},
      {"empty.txt", "", "text/plain"},
      {"data.csv", "nom;ville\nZoé;Orléans\n", "text/csv; charset=utf-8"},
      {"notes.md", "# Leçon\n", "text/markdown; charset=utf-8"},
      {"page.html", "<p>été</p>", "text/html"},
      {"style.css", "/* été */", "text/css"},
      {"image.svg", "<svg><!-- été --></svg>", "image/svg+xml"},
      // "é" across the end of the first 64 KiB: its start is enough.
      {"straddling.txt", std::string(65535, 'a') + "é", "text/plain; charset=utf-8"},
      // Only the first 64 KiB are looked at.
      {"late.txt", ascii + "é", "text/plain"},
  };
  for (const Case& c : cases) WriteFile(www / c.name, c.content);
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = Get("/" + PercentEncoded(c.name));
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Header("Content-Type"), c.contentType);
    EXPECT_TRUE(response.Body == c.content);
  }
}

// ---- a real client ----------------------------------------------------------

TEST_F(StaticFileTest, CurlGetsRangesAndResumesADownload) {
  if (!test::HaveCurl()) GTEST_SKIP() << "curl is not installed";
  std::string content(200000, '\0');
  // Stepping by 7 through 26 letters visits all of them before repeating, so neighbouring bytes
  // differ and a part shifted by one byte does not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7) % 26);
  WriteFile(www / "video.bin", content);
  Start();
  const fs::path out = folder / "out.bin";
  // Opens the file anew at each call, since curl rewrites it between the two checks.
  const auto readOut = [&out] {
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  EXPECT_EQ(
      test::RunCurl("-r 1000-1999 -o " + out.string() + " -w '%{http_code}' " + Url("/video.bin")),
      "206");
  EXPECT_TRUE(readOut() == content.substr(1000, 1000));

  // An interrupted download: the first 12345 bytes are already there.
  { std::ofstream(out, std::ios::binary | std::ios::trunc) << content.substr(0, 12345); }
  // "-C -" makes curl take the size of the output file as its starting point, so it asks for byte
  // 12345 onwards and appends. The 206 shows that only the rest was sent; the comparison below
  // shows that the join is exact.
  EXPECT_EQ(test::RunCurl("-C - -o " + out.string() + " -w '%{http_code}' " + Url("/video.bin")),
            "206");
  EXPECT_TRUE(readOut() == content);
}

TEST_F(StaticFileTest, CurlRevalidatesByDateAndByEntityTag) {
  if (!test::HaveCurl()) GTEST_SKIP() << "curl is not installed";
  Start();
  const std::string url = Url("/f.bin");
  const std::string code = " -o /dev/null -w '%{http_code}' ";
  // "-z" sends the date as If-Modified-Since: the file's own date gives 304, and one a minute
  // older gives 200.
  EXPECT_EQ(test::RunCurl("-z '" + kModifiedText + "'" + code + url), "304");
  EXPECT_EQ(test::RunCurl("-z '" + HttpDate(kModified - 60) + "'" + code + url), "200");

  // The tag saved from one answer makes the next one a 304, until the file changes.
  const std::string etags = (folder / "etag.txt").string();
  EXPECT_EQ(test::RunCurl("--etag-save " + etags + code + url), "200");
  EXPECT_EQ(test::RunCurl("--etag-compare " + etags + code + url), "304");
  // The content stays the same; the new time alone makes the saved tag stale.
  SetModified(file, kModified + 1);
  EXPECT_EQ(test::RunCurl("--etag-compare " + etags + code + url), "200");
}

// ---- pieces -----------------------------------------------------------------

TEST(StaticFilePieces, IfMatchComparesStrongly) {
  const StringView tag = u"\"1a2b-400-9\"";
  struct Case {
    const char16_t* ifMatch;
    bool lists;
  };
  // The two weak rows are false here, though NoneMatchLists accepts the same forms. A tag without
  // its quotes, or with only the opening one, names nothing. An empty value is false as well, so
  // the result alone does not tell a missing header from one that names other tags.
  const Case cases[] = {
      {u"\"1a2b-400-9\"", true},
      {u"\"x\",\"1a2b-400-9\"", true},
      {u" \"x\" , \"1a2b-400-9\" ", true},
      {u"*", true},
      {u"W/\"1a2b-400-9\"", false},
      {u"\"x\", W/\"1a2b-400-9\"", false},
      {u"\"1a2b-400-8\"", false},
      {u"1a2b-400-9", false},
      {u"\"1a2b-400-9", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.ifMatch));
    EXPECT_EQ(site::MatchLists(c.ifMatch, tag), c.lists);
  }
  // A weak tag of the file's own never passes If-Match.
  EXPECT_FALSE(site::MatchLists(u"W/\"1a2b-400-9\"", u"W/\"1a2b-400-9\""));
}

TEST(StaticFilePieces, EntityTagsAndTheirLists) {
  site::FileVersion version;
  // The three fields appear in this order in hexadecimal without leading zeros: the size 1024
  // becomes 400.
  version.inode = 0x1a2b;
  version.size = 1024;
  version.modifiedNanoseconds = 1710072000123456789;
  EXPECT_EQ(site::EntityTagOf(version), u"\"1a2b-400-17bb656c7bb34d15\"");

  const StringView tag = u"\"1a2b-400-9\"";
  struct Case {
    const char16_t* ifNoneMatch;
    bool lists;
  };
  // Comparison is weak here: a W/ prefix in the header is passed over before the tags are
  // compared. Blanks around an entry or around "*" do not matter, but a bare "W/" with no tag
  // behind it lists nothing.
  const Case cases[] = {
      {u"\"1a2b-400-9\"", true},
      {u"W/\"1a2b-400-9\"", true},
      {u"\"x\",\"1a2b-400-9\"", true},
      {u" \"x\" , W/\"1a2b-400-9\" ", true},
      {u"*", true},
      {u" * ", true},
      {u"\"1a2b-400-8\"", false},
      {u"1a2b-400-9", false},
      {u"\"x\", 1a2b-400-9", false},
      {u"\"1a2b-400-9", false},
      {u"", false},
      {u"W/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.ifNoneMatch));
    EXPECT_EQ(site::NoneMatchLists(c.ifNoneMatch, tag), c.lists);
  }
}

}  // namespace
