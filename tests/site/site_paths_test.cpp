#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "site/RequestHandler.h"
#include "site/SitePaths.h"

namespace {

TEST(SitePathsTest, MappedDocumentAndPath) {
  EXPECT_EQ(site::MappedDocument(u"/"), u"/index.html");
  EXPECT_EQ(site::MappedDocument(u"//"), u"//");
  EXPECT_EQ(site::MappedDocument(u"/sub/"), u"/sub/");
  EXPECT_EQ(site::MappedPath(u"/opt/velanox/", u"/index.html"), u"/opt/velanox//www//index.html");
}

TEST(SitePathsTest, MendedPathTurnsBackslashesAndHalvesDoubledSeparators) {
  struct Case {
    const char16_t* path;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"/opt/velanox//www//index.html", u"/opt/velanox/www/index.html"},
      {u"/a\\b\\\\c", u"/a/b/c"},
      {u"/a///b", u"/a//b"},   // three in a row give two
      {u"/a////b", u"/a//b"},  // pairs, one pass
      {u"/a/\\/b", u"/a//b"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.path));
    EXPECT_EQ(site::MendedPath(c.path), c.want);
  }
}

TEST(SitePathsTest, LexicalNormalisationTakesBothSeparators) {
  struct Case {
    const char16_t* path;
    const char16_t* want;
  };
  const Case cases[] = {
      {u"/opt/v//www//index.html", u"/opt/v/www/index.html"},
      {u"/opt/v//www//sub/../x.txt", u"/opt/v/www/x.txt"},
      {u"/opt/v//www//../x.txt", u"/opt/v/x.txt"},
      {u"/opt/v//www//sub\\..\\..\\x.txt", u"/opt/v/x.txt"},
      {u"/opt/v//www//./a/./b/", u"/opt/v/www/a/b"},
      {u"/../../..", u"/"},
      {u"/a/..", u"/"},
      {u"relative/path", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.path));
    EXPECT_EQ(site::LexicallyNormalized(c.path), c.want);
  }
  EXPECT_EQ(site::LexicallyNormalized(StringView(u"/a\0b", 4)), u"");
}

TEST(SitePathsTest, WithinFolderNeedsAWholeSegment) {
  struct Case {
    const char16_t* path;
    const char16_t* folder;
    bool want;
  };
  const Case cases[] = {
      {u"/opt/v/www", u"/opt/v/www", true},
      {u"/opt/v/www/x", u"/opt/v/www", true},
      {u"/opt/v/www2/x", u"/opt/v/www", false},
      {u"/opt/v", u"/opt/v/www", false},
      {u"/anything", u"/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.path));
    EXPECT_EQ(site::IsWithinFolder(c.path, c.folder), c.want);
  }
}

TEST(SitePathsTest, ScriptPathsEndInPhpWhateverTheCase) {
  struct Case {
    const char16_t* path;
    bool want;
  };
  const Case cases[] = {{u"/a.php", true},   {u"/a.PHP", true},   {u"/a.Php", true},
                        {u"/a.php5", false}, {u"/a.phps", false}, {u"php", false},
                        {u".php", true},     {u"/a.php/", false}, {u"/a.ph\u0130", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.path));
    EXPECT_EQ(site::IsScriptPath(c.path), c.want);
  }
}

TEST(SitePathsTest, FolderOfKeepsTheFinalSlash) {
  EXPECT_EQ(site::FolderOf(u"/opt/v/www/sub/a.php"), u"/opt/v/www/sub/");
  EXPECT_EQ(site::FolderOf(u"/a.php"), u"/");
  EXPECT_EQ(site::FolderOf(u"a.php"), u"");
}

// The site folder and its contents reached directly, through a linked
// parent, and with the site folder itself a link: links count only by where
// they really lead.
TEST(SitePathsTest, ResolveInSiteFollowsLinksAndKeepsTargetsInsideTheRealFolder) {
  namespace fs = std::filesystem;
  const fs::path top = fs::temp_directory_path() / ("velanox_resolve_" + std::to_string(getpid()));
  fs::remove_all(top);
  fs::create_directories(top / "real" / "www" / "sub");
  fs::create_directories(top / "elsewhere");
  std::ofstream(top / "real" / "www" / "page.html") << "page";
  std::ofstream(top / "elsewhere" / "secret.txt") << "secret";
  fs::create_directory_symlink(top / "real", top / "parent-link");
  fs::create_directory_symlink(top / "real" / "www", top / "www-link");
  fs::create_symlink(top / "real" / "www" / "page.html", top / "real" / "www" / "in-link.html");
  fs::create_symlink(top / "elsewhere" / "secret.txt", top / "real" / "www" / "out-link.txt");

  const auto text = [](const fs::path& p) { return core::FromUtf8(p.string()); };
  const String real = text(top / "real" / "www");
  struct Case {
    String site;
    const char* document;
    bool inside;
    String realPath;  // when inside; empty: nothing exists there
  };
  const Case cases[] = {
      {real, "/page.html", true, text(top / "real" / "www" / "page.html")},
      {real, "/sub", true, text(top / "real" / "www" / "sub")},
      {real, "/sub/../page.html", true, text(top / "real" / "www" / "page.html")},
      {real, "/missing.html", true, String()},
      {real, "/in-link.html", true, text(top / "real" / "www" / "page.html")},
      {real, "/out-link.txt", false, String()},
      {text(top / "parent-link" / "www"), "/page.html", true,
       text(top / "real" / "www" / "page.html")},
      {text(top / "parent-link" / "www"), "/out-link.txt", false, String()},
      {text(top / "www-link"), "/page.html", true, text(top / "real" / "www" / "page.html")},
      {text(top / "www-link"), "/in-link.html", true, text(top / "real" / "www" / "page.html")},
      {text(top / "www-link"), "/out-link.txt", false, String()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.site) + " " + c.document);
    const auto target = site::ResolveInSite(c.site + core::FromUtf8(c.document), c.site);
    ASSERT_EQ(target.has_value(), c.inside);
    if (target) {
      EXPECT_EQ(target->realPath, c.realPath);
    }
  }
  fs::remove_all(top);
}

}  // namespace
