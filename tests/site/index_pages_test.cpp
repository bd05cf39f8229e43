// Index pages: with the setting on, a folder holding index.html, index.htm
// or index.php (in that order) is answered with it, after a redirection
// when it was asked without its final "/"; with it off, folders are listed
// and "/" stands for "/index.html", as before.
#include "site/IndexPages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ServedSite.h"

namespace fs = std::filesystem;
using test::RawResponse;

namespace {

class IndexPagesTest : public test::ServedSite {
 protected:
  void SetUp() override {
    ServedSite::SetUp();
    WriteFile(www / "all" / "index.html", "html");
    WriteFile(www / "all" / "index.htm", "htm");
    WriteFile(www / "all" / "index.php", "");
    WriteFile(www / "htm" / "index.htm", "htm");
    WriteFile(www / "htm" / "index.php", "");
    WriteFile(www / "php" / "index.php", "");
    WriteFile(www / "none" / "page.html", "page");
    WriteFile(www / "a b" / "index.html", "spaced");
    WriteFile(www / "folder-named" / "index.html" / "inside.txt", "not a page");
    // A script reached through a link still runs: its source never goes out.
    WriteFile(www / "linked" / "real.php", "SOURCE");
    fs::create_symlink("real.php", www / "linked" / "index.html");
    const fs::path script = folder / "fake-php.sh";
    WriteFile(script, "#!/bin/sh\necho \"script $(basename \"$1\")\"\n");
    fs::permissions(script, fs::perms::owner_all);
    interpreter = core::FromUtf8(script.string());
  }
};

TEST_F(IndexPagesTest, OnAFolderIsAnsweredWithItsFirstIndexPage) {
  indexPages = true;
  Start();
  struct Case {
    const char* target;
    int status;
    const char* body;  // null: a listing
  };
  const Case cases[] = {
      {"/all/", 200, "html"},
      {"/htm/", 200, "htm"},
      {"/php/", 200, "script index.php\n"},
      {"/linked/", 200, "script index.html\n"},
      {"/none/", 200, nullptr},
      {"/folder-named/", 200, nullptr},  // a folder called index.html is no page
      {"/a%20b/", 200, "spaced"},
      {"/all/index.htm", 200, "htm"},
      {"/all/./", 200, "html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(response.Body, c.body);
    } else {
      EXPECT_NE(response.Body.find("Liste des fichiers"), std::string::npos);
    }
    EXPECT_EQ(response.Body.find("SOURCE"), std::string::npos);
  }
}

TEST_F(IndexPagesTest, OnAFolderAskedWithoutItsSlashIsRedirectedFirst) {
  indexPages = true;
  Start();
  struct Case {
    const char* target;
    int status;
    const char* location;
  };
  const Case cases[] = {
      {"/all", 301, "all/"},
      {"/php", 301, "php/"},
      {"/all?x=1&y=%20", 301, "all/?x=1&y=%20"},
      {"/a%20b", 301, "a%20b/"},
      {"/htm/../all", 301, "all/"},
      {"/none", 200, ""},  // no index page: listed where it is asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_EQ(response.Header("Location"), c.location);
    if (c.status == 301) {
      EXPECT_EQ(response.StatusLine.substr(0, 13), "HTTP/1.1 301 ");
      EXPECT_EQ(response.Body, "");
    }
  }
}

// A browser follows the relative Location to the folder's own address, so
// the page's relative links resolve inside the folder.
TEST_F(IndexPagesTest, ARealClientLandsOnTheFolderItself) {
  if (!test::HaveCurl()) GTEST_SKIP() << "curl is not installed";
  WriteFile(www / "docs" / "index.html", "<a href=\"notes.txt\">notes</a>");
  WriteFile(www / "docs" / "notes.txt", "notes");
  indexPages = true;
  Start();
  EXPECT_EQ(
      test::RunCurl("-L -o /dev/null -w '%{url_effective} %{http_code}' '" + Url("/docs") + "'"),
      Url("/docs/") + " 200");
  // Where the page's relative link leads from there.
  EXPECT_EQ(test::RunCurl("'" + Url("/docs/notes.txt") + "'"), "notes");
}

TEST_F(IndexPagesTest, OnTheRootIsAFolderLikeTheOthers) {
  indexPages = true;
  Start();
  EXPECT_EQ(Get("/").Status(), 404);  // no index page at the root: never listed
  WriteFile(www / "index.php", "");
  EXPECT_EQ(Get("/").Body, "script index.php\n");
  WriteFile(www / "index.htm", "root htm");
  EXPECT_EQ(Get("/").Body, "root htm");
}

TEST_F(IndexPagesTest, OffFoldersAreListedAndTheRootMeansIndexHtml) {
  WriteFile(www / "index.htm", "root htm");
  Start();
  for (const char* target : {"/all/", "/all", "/php/", "/htm"}) {
    SCOPED_TRACE(target);
    const RawResponse response = Get(target);
    EXPECT_EQ(response.Status(), 200);
    EXPECT_NE(response.Body.find("Liste des fichiers"), std::string::npos);
    EXPECT_FALSE(response.HasHeader("Location"));
  }
  EXPECT_EQ(Get("/").Status(), 404);  // only index.html stands for "/"
  WriteFile(www / "index.html", "root html");
  EXPECT_EQ(Get("/").Body, "root html");
}

TEST(FolderRedirectLocationTest, TheLastSegmentWithItsSlash) {
  struct Case {
    const char16_t* document;
    const char16_t* query;
    const char16_t* location;
  };
  const Case cases[] = {
      {u"/sub", u"", u"sub/"},
      {u"/a/b c", u"", u"b%20c/"},
      {u"/été", u"q=1", u"%C3%A9t%C3%A9/?q=1"},
      {u"/a:b", u"", u"./a:b/"},
      {u"/x\\y", u"", u"x%5Cy/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.document));
    EXPECT_EQ(site::FolderRedirectLocation(c.document, c.query), c.location);
  }
}

}  // namespace
