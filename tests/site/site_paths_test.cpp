/*
 * Checks the functions that turn a requested document into a place on disk. The first tests feed
 * plain strings to the rules for the index page, hidden names, script endings and folder names,
 * and touch no files. The last one builds a real folder tree with symbolic links, since resolving
 * a document depends on what exists there. It hands one SiteFolder to every lookup and compares
 * the cleaned document, the path under the site and the real path behind links.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "site/Route.h"
#include "site/SitePaths.h"

namespace {

TEST(SitePathsTest, MappedDocument) {
  // Only the exact document "/" becomes the index page; "//" and a subfolder come back unchanged.
  EXPECT_EQ(site::MappedDocument(u"/"), u"/index.html");
  EXPECT_EQ(site::MappedDocument(u"//"), u"//");
  EXPECT_EQ(site::MappedDocument(u"/sub/"), u"/sub/");
}

TEST(SitePathsTest, NamesBeginningWithADotAreHiddenButTheRootsWellKnownFolder) {
  struct Case {
    const char16_t* name;
    bool atRoot;
    bool hidden;
  };
  // The comparison with ".well-known" is exact, so ".Well-Known" stays hidden even at the root.
  // Only a leading dot counts: "env." and "a.b" are visible.
  const Case cases[] = {
      {u".env", true, true},         {u".git", false, true},       {u".well-known", true, false},
      {u".well-known", false, true}, {u".Well-Known", true, true}, {u"...", true, true},
      {u"a.b", true, false},         {u"env.", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.name));
    EXPECT_EQ(site::IsHiddenName(c.name, c.atRoot), c.hidden);
  }
}

TEST(SitePathsTest, ScriptPathsEndInPhpWhateverTheCase) {
  struct Case {
    const char16_t* path;
    bool want;
  };
  // The dot is part of the ending, so "php" fails while ".php" alone passes, and a final slash or
  // one more letter defeats it.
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

// The document is resolved as text (dot segments, both separators, empty
// segments) before any link is followed; it never climbs above the root,
// and a segment that a ".." takes back must be a folder on disk. Links are
// then followed wherever they lead.
TEST(SitePathsTest, ResolveInSiteAppliesTheDocumentsOwnDotSegmentsFirst) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time apart, and remove_all clears what an earlier run
  // with the same id may have left.
  const fs::path top = fs::temp_directory_path() / ("velanox_resolve_" + std::to_string(getpid()));
  fs::remove_all(top);
  fs::create_directories(top / "www" / "sub");
  fs::create_directories(top / "elsewhere" / "inner");
  std::ofstream(top / "www" / "page.html") << "page";
  std::ofstream(top / "elsewhere" / "secret.txt") << "secret";
  fs::create_directory_symlink(top / "elsewhere", top / "www" / "linked");
  fs::create_symlink(top / "elsewhere" / "secret.txt", top / "www" / "out-link.txt");

  const auto text = [](const fs::path& p) { return core::FromUtf8(p.string()); };
  const String site = text(top / "www");
  const site::SiteFolder siteFolder(site);
  struct Case {
    const char16_t* document;
    bool served;
    const char16_t* resolved;  // the resolved document, when served
    bool folderOnly;
    String realPath;  // empty: nothing exists there
  };
  // Text comes first: "/linked/.." is "/", not the parent of the link's target, and
  // "/linked/inner/../secret.txt" becomes "/linked/secret.txt" before the link leads to
  // elsewhere/secret.txt. A missing file still resolves, with an empty realPath.
  const Case cases[] = {
      {u"/page.html", true, u"/page.html", false, text(top / "www" / "page.html")},
      {u"/", true, u"/", true, site},
      {u"/sub/", true, u"/sub", true, text(top / "www" / "sub")},
      {u"//sub//page.html", true, u"/sub/page.html", false, String()},
      {u"/sub/../page.html", true, u"/page.html", false, text(top / "www" / "page.html")},
      {u"/sub\\..\\page.html", true, u"/page.html", false, text(top / "www" / "page.html")},
      {u"/./sub/./", true, u"/sub", true, text(top / "www" / "sub")},
      {u"/sub/..", true, u"/", true, site},
      {u"/missing.html", true, u"/missing.html", false, String()},
      {u"/out-link.txt", true, u"/out-link.txt", false, text(top / "elsewhere" / "secret.txt")},
      {u"/linked/inner", true, u"/linked/inner", false, text(top / "elsewhere" / "inner")},
      {u"/linked/inner/../secret.txt", true, u"/linked/secret.txt", false,
       text(top / "elsewhere" / "secret.txt")},
      {u"/linked/..", true, u"/", true, site},
      {u"/..", false, nullptr, false, String()},
      {u"/../www/page.html", false, nullptr, false, String()},
      {u"/linked/../../elsewhere", false, nullptr, false, String()},
      {u"/sub\\..\\..\\x", false, nullptr, false, String()},
      {u"/page.html/..", false, nullptr, false, String()},
      {u"/missing/../page.html", false, nullptr, false, String()},
      {u"/.git/../page.html", false, nullptr, false, String()},
      {u"relative", false, nullptr, false, String()},
      {u"", false, nullptr, false, String()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.document));
    const auto target = site::ResolveInSite(c.document, siteFolder);
    // Stops the test on a mismatch, so a refused row's null `resolved` is never compared below.
    ASSERT_EQ(target.has_value(), c.served);
    if (!target) continue;
    EXPECT_EQ(target->document, c.resolved);
    // The root is a special case because site + "/" would end in a slash that the expected path
    // does not have.
    EXPECT_EQ(target->path, c.resolved == String(u"/") ? site : site + c.resolved);
    EXPECT_EQ(target->folderOnly, c.folderOnly);
    EXPECT_EQ(target->realPath, c.realPath);
  }
  // The length is given because a plain literal would end at the NUL and test "/a" instead of the
  // four characters.
  EXPECT_FALSE(site::ResolveInSite(StringView(u"/a\0b", 4), siteFolder).has_value());
  fs::remove_all(top);
}

}  // namespace
