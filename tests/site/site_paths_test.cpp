#include <gtest/gtest.h>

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

}  // namespace
