// The listing page: its columns (size in French units, local date and
// time), its parent link, and a fixture folder listed through a real server
// in order (folders first, then files, case ignored).
#include "site/FolderListing.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ServedSite.h"

namespace fs = std::filesystem;
using test::RawResponse;

namespace {

TEST(FolderListingTest, SizesReadInFrenchUnits) {
  struct Case {
    int64_t bytes;
    const char16_t* text;
  };
  const Case cases[] = {
      {0, u"0 o"},
      {1, u"1 o"},
      {1023, u"1023 o"},
      {1024, u"1,0 Ko"},
      {1075, u"1,0 Ko"},
      {1076, u"1,1 Ko"},
      {12595, u"12,3 Ko"},
      {1048524, u"1023,9 Ko"},
      {1048525, u"1,0 Mo"},  // 1023,95 Ko rounds to 1024,0 Ko: one Mo
      {1572864, u"1,5 Mo"},
      {5046586573LL, u"4,7 Go"},
      {1LL << 40, u"1,0 To"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(site::SizeText(c.bytes), c.text);
  }
}

// Local time with the offset in force at that date, not today's.
TEST(FolderListingTest, DatesReadAsLocalDayMonthYearHoursMinutes) {
  const char* const savedZone = ::getenv("TZ");
  const std::string saved = savedZone != nullptr ? savedZone : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  struct Case {
    time_t seconds;
    const char16_t* text;
  };
  const Case cases[] = {
      {1710072000, u"10/03/2024 13:00"},  // 12:00 GMT, winter time
      {1719835200, u"01/07/2024 14:00"},  // 12:00 GMT, summer time
      {1798151640, u"24/12/2026 23:34"},  // 22:34 GMT
      {0, u"01/01/1970 01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(site::DateText(c.seconds), c.text);
  }
  if (savedZone != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(FolderListingTest, OnlyFoldersBelowTheRootLinkToTheirParent) {
  const std::vector<site::ListedEntry> entries = {{u"d", true, 0, 0}, {u"f", false, 2048, 0}};
  struct Case {
    const char16_t* folder;
    const char16_t* parentRow;  // null: none
    const char16_t* folderLink;
  };
  const Case cases[] = {
      {u"/", nullptr, u"<a href=\"/d/\">d/</a>"},
      {u"/a", u"<a href=\"/\">../</a>", u"<a href=\"/a/d/\">d/</a>"},
      {u"/a/b c", u"<a href=\"/a/\">../</a>", u"<a href=\"/a/b%20c/d/\">d/</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.folder));
    const String page = site::ListingPage(c.folder, entries);
    EXPECT_EQ(page.find(u"../") != String::npos, c.parentRow != nullptr);
    if (c.parentRow != nullptr) {
      EXPECT_NE(page.find(c.parentRow), String::npos);
    }
    EXPECT_NE(page.find(c.folderLink), String::npos);
    EXPECT_NE(page.find(u">2,0 Ko</td>"), String::npos);
  }
}

// The row of `page` whose link is `link`; empty when there is none.
std::string RowWithLink(const std::string& page, const std::string& link) {
  const size_t at = page.find("<tr><td class=\"n\"><a href=\"" + link + "\">");
  if (at == std::string::npos) return std::string();
  return page.substr(at, page.find("</tr>", at) - at);
}

// The rows of the table of `page` that list entries, each from "<tr><td"
// to its "</tr>".
std::vector<std::string> Rows(const std::string& page) {
  std::vector<std::string> rows;
  size_t at = 0;
  while ((at = page.find("<tr><td", at)) != std::string::npos) {
    const size_t end = page.find("</tr>", at);
    rows.push_back(page.substr(at, end - at + 5));
    at = end;
  }
  return rows;
}

class FolderListingPage : public test::ServedSite {};

// Sub-folders first with their final "/", then files, names compared as a
// person reads them (case and accents ignored, whatever the locale: the
// test runs in the C locale), sizes and dates in their columns.
TEST_F(FolderListingPage, AFixtureFolderIsListedInOrderWithItsColumns) {
  const fs::path docs = www / "docs";
  struct File {
    const char* name;
    uintmax_t size;
    const char* sizeText;
  };
  const File files[] = {
      {"zèbre.txt", 12595, "12,3 Ko"}, {"Beta.txt", 1, "1 o"}, {"alpha.txt", 1024, "1,0 Ko"},
      {"Été.txt", 1023, "1023 o"},     {"eau.TXT", 0, "0 o"},  {"Zoo.txt", 1572864, "1,5 Mo"},
  };
  for (const File& file : files) {
    WriteFile(docs / file.name, "");
    fs::resize_file(docs / file.name, file.size);
  }
  for (const char* name : {"Photos", "archives", "Émissions"}) fs::create_directory(docs / name);
  // One time for every entry, as local time.
  std::tm parts{};
  parts.tm_year = 2026 - 1900;
  parts.tm_mon = 11;
  parts.tm_mday = 15;
  parts.tm_hour = 9;
  parts.tm_min = 14;
  parts.tm_isdst = -1;
  const time_t listed = std::mktime(&parts);
  for (const fs::directory_entry& entry : fs::directory_iterator(docs)) {
    SetModified(entry.path(), listed);
  }
  Start();

  const RawResponse response = Get("/docs/");
  ASSERT_EQ(response.Status(), 200);
  // Names, links, sizes and dates, row by row, after the columns row.
  const auto row = [](const std::string& link, const std::string& name, const std::string& size,
                      const std::string& date) {
    return "<tr><td class=\"n\"><a href=\"" + link + "\">" + name + "</a></td><td class=\"t\">" +
           size + "</td><td class=\"d\">" + date + "</td></tr>";
  };
  const std::string date = "15/12/2026 09:14";
  // The page goes out in UTF-8.
  const std::vector<std::string> want = {
      row("/", "../", "", ""),
      row("/docs/archives/", "archives/", "-", date),
      row("/docs/%C3%89missions/", "Émissions/", "-", date),
      row("/docs/Photos/", "Photos/", "-", date),
      row("/docs/alpha.txt", "alpha.txt", "1,0 Ko", date),
      row("/docs/Beta.txt", "Beta.txt", "1 o", date),
      row("/docs/eau.TXT", "eau.TXT", "0 o", date),
      row("/docs/%C3%89t%C3%A9.txt", "Été.txt", "1023 o", date),
      row("/docs/z%C3%A8bre.txt", "zèbre.txt", "12,3 Ko", date),
      row("/docs/Zoo.txt", "Zoo.txt", "1,5 Mo", date),
  };
  EXPECT_EQ(Rows(response.Body), want);

  // Each link leads where it says: up, into a folder, to a file.
  EXPECT_EQ(Get("/").Status(), 404);  // the root itself is never listed
  EXPECT_EQ(Get("/docs/Photos/").Status(), 200);
  EXPECT_EQ(Get("/docs/Zoo.txt").Header("Content-Length"), "1572864");
}

// The page a phone shows well: UTF-8 said in the header and in the page,
// even when every name would fit ISO-8859-1, a viewport as wide as the
// screen, a style of its own, and the folder's path as a heading whose each
// folder is a link to it.
TEST_F(FolderListingPage, ThePageIsUtf8WithAViewportAndItsPathAsLinks) {
  WriteFile(www / "a" / "b c" / "caf\xC3\xA9.txt", "latin-1 name");
  WriteFile(www / "a" / "b c" / "d\xC3\xA9j\xC3\xA0" / "x.txt", "x");
  Start();
  struct Case {
    const char* target;
    const char* title;
    std::string heading;
  };
  const Case cases[] = {
      {"/a/b%20c/", "/a/b c/",
       "<h1>Liste des fichiers de <a href=\"/\">/</a><a href=\"/a/\">a/</a>"
       "<a href=\"/a/b%20c/\">b c/</a></h1>"},
      {"/a/b%20c/d%C3%A9j%C3%A0", "/a/b c/déjà/",
       "<h1>Liste des fichiers de <a href=\"/\">/</a><a href=\"/a/\">a/</a>"
       "<a href=\"/a/b%20c/\">b c/</a><a href=\"/a/b%20c/d%C3%A9j%C3%A0/\">déjà/</a></h1>"},
      {"/a", "/a/", "<h1>Liste des fichiers de <a href=\"/\">/</a><a href=\"/a/\">a/</a></h1>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Get(c.target);
    ASSERT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=UTF-8");
    const std::string& page = response.Body;
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, "
                        "initial-scale=1\">"),
              std::string::npos);
    EXPECT_NE(page.find("<style>"), std::string::npos);
    EXPECT_NE(page.find(std::string("<title>VELANOX\u00A0: Liste des fichiers de ") + c.title +
                        "</title>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find(c.heading), std::string::npos) << page;
    // The heading comes before the table.
    EXPECT_LT(page.find(c.heading), page.find("<table>"));
  }
  // Names that all fit ISO-8859-1 are still UTF-8 bytes in the page.
  EXPECT_FALSE(RowWithLink(Get("/a/b%20c/").Body, "/a/b%20c/caf%C3%A9.txt").empty());
  EXPECT_NE(Get("/a/b%20c/").Body.find(">caf\xC3\xA9.txt</a>"), std::string::npos);
  // A name the heading shows is escaped: no markup from a folder's name.
  WriteFile(www / "<i>" / "x.txt", "x");
  const std::string escaped = Get("/%3Ci%3E/").Body;
  EXPECT_NE(escaped.find("<a href=\"/%3Ci%3E/\">&lt;i&gt;/</a></h1>"), std::string::npos)
      << escaped;
  EXPECT_EQ(escaped.find("<i>"), std::string::npos);
}

// What a real browser makes of the page: headless Chromium's document,
// once it has read and parsed the page. Names that fit ISO-8859-1 read as
// UTF-8 (not "Ã©"), the heading holds one link per folder of the path, and
// the viewport is declared in the head.
TEST_F(FolderListingPage, ABrowserReadsThePageAsUtf8WithItsHeadingLinks) {
  const char* const kChromium = "/usr/bin/chromium";
  ASSERT_EQ(::access(kChromium, X_OK), 0) << "chromium is missing (scripts/install-deps.sh)";
  WriteFile(www / "cours" / "\xC3\xA9t\xC3\xA9" / "caf\xC3\xA9.txt", "x");
  Start();
  const std::string profile = (folder / "chromium").string();
  const std::string command = "timeout 60 " + std::string(kChromium) +
                              " --headless --no-sandbox --disable-gpu --no-first-run"
                              " --user-data-dir='" +
                              profile + "' --dump-dom 'http://127.0.0.1:" + std::to_string(port) +
                              "/cours/%C3%A9t%C3%A9/' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string dom;
  char chunk[4096];
  size_t read;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) dom.append(chunk, read);
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_NE(dom.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("<h1>Liste des fichiers de <a href=\"/\">/</a><a href=\"/cours/\">cours/</a>"
                     "<a href=\"/cours/%C3%A9t%C3%A9/\">\xC3\xA9t\xC3\xA9/</a></h1>"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find(">caf\xC3\xA9.txt</a>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Modifi\xC3\xA9 le"), std::string::npos) << dom;
  EXPECT_EQ(dom.find("\xC3\x83"), std::string::npos) << "read as ISO-8859-1: " << dom;
}

// A listing of 10,000 entries is complete and in order (its speed is
// measured in bench/listing_bench.cpp).
TEST_F(FolderListingPage, TenThousandEntriesAreAllListed) {
  const fs::path many = www / "many";
  fs::create_directory(many);
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.txt", 9999 - i);
    WriteFile(many / name, "x");
  }
  Start();
  const RawResponse response = Get("/many/");
  ASSERT_EQ(response.Status(), 200);
  size_t count = 0;
  size_t at = 0;
  std::string previous;
  const std::string entryLink = "<td class=\"n\"><a href=\"/many/";
  while ((at = response.Body.find(entryLink, at)) != std::string::npos) {
    at += entryLink.size();
    const std::string name = response.Body.substr(at, response.Body.find('"', at) - at);
    EXPECT_LT(previous, name);
    previous = name;
    ++count;
  }
  EXPECT_EQ(count, 10000u);
}

// A name whose bytes are not UTF-8 is linked by those very bytes,
// percent-encoded, and the link serves it; such bytes show as U+FFFD. The
// page holds U+FFFD, so it goes out in UTF-8.
TEST_F(FolderListingPage, NamesThatAreNotUtf8AreLinkedByTheirBytes) {
  struct Case {
    const char* what;
    std::string name;  // bytes on disk
    bool folder;
    std::string link;   // in the listing of /bytes/
    std::string shown;  // UTF-8
  };
  const Case cases[] = {
      {"Latin-1 byte alone", "caf\xE9.txt", false, "/bytes/caf%E9.txt", "caf\xEF\xBF\xBD.txt"},
      {"valid UTF-8", "\xC3\xA9t\xC3\xA9.txt", false, "/bytes/%C3%A9t%C3%A9.txt",
       "\xC3\xA9t\xC3\xA9.txt"},
      {"sequence cut short", "x\xE2\x82.txt", false, "/bytes/x%E2%82.txt",
       "x\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
      {"overlong dots", "\xC0\xAE\xC0\xAE", false, "/bytes/%C0%AE%C0%AE",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"folder", "d\xFF", true, "/bytes/d%FF/", "d\xEF\xBF\xBD/"},
  };
  const fs::path bytes = www / "bytes";
  for (const Case& c : cases) {
    if (c.folder) {
      WriteFile(bytes / c.name / "inside.txt", "inside");
    } else {
      WriteFile(bytes / c.name, std::string("content of ") + c.what);
    }
  }
  Start();

  const RawResponse listing = Get("/bytes/");
  ASSERT_EQ(listing.Status(), 200);
  EXPECT_EQ(listing.Header("Content-Type"), "text/html; charset=UTF-8");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = RowWithLink(listing.Body, c.link);
    ASSERT_FALSE(row.empty()) << "no link " << c.link;
    EXPECT_NE(row.find(">" + c.shown + "</a>"), std::string::npos) << row;
    const RawResponse served = Get(c.link);
    ASSERT_EQ(served.Status(), 200);
    if (c.folder) {
      EXPECT_FALSE(RowWithLink(served.Body, c.link + "inside.txt").empty()) << served.Body;
      EXPECT_EQ(Get(c.link + "inside.txt").Body, "inside");
    } else {
      EXPECT_EQ(served.Body, std::string("content of ") + c.what);
    }
  }
}

// Decoding a name's bytes makes no separator, dot segment or visible name of
// them: the path rules hold as they do for UTF-8 names.
TEST_F(FolderListingPage, BytesThatAreNotUtf8KeepThePathRules) {
  WriteFile(folder / "secret.txt", "outside the site");
  WriteFile(www / "sub" / "x.txt", "x");
  WriteFile(www / "sub" / ".h\xE9", "hidden");
  Start();
  struct Case {
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"/%C0%AE%C0%AE/secret.txt", 404},  // overlong dots are no ".."
      {"/sub/%C0%AE%C0%AE/secret.txt", 404},
      {"/sub/%C0%AF..%C0%AF..%C0%AFsecret.txt", 404},  // nor is an overlong "/" a separator
      {"/sub/%E9%2F..%2F..%2Fsecret.txt", 404},
      {"/sub/.h%E9", 404},  // a hidden name stays hidden
      {"/sub/%2eh%E9", 404},
      {"/sub/x.txt", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Get(c.target).Status(), c.status);
  }
  const RawResponse listing = Get("/sub/");
  ASSERT_EQ(listing.Status(), 200);
  EXPECT_EQ(listing.Body.find("%E9"), std::string::npos);
}

}  // namespace
