// The handler's routing decision on its own: a table of requests over a
// small site in a temporary folder, each with the route it must get.
#include "site/Route.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempFolder.h"

namespace fs = std::filesystem;
using core::FromUtf8;
using core::ToUtf8;
using site::RouteKind;

namespace {

const char* KindName(RouteKind kind) {
  switch (kind) {
    case RouteKind::kFile:
      return "File";
    case RouteKind::kScript:
      return "Script";
    case RouteKind::kFolder:
      return "Folder";
    case RouteKind::kRedirect:
      return "Redirect";
    case RouteKind::kNotFound:
      return "NotFound";
    case RouteKind::kMethodNotAllowed:
      return "MethodNotAllowed";
  }
  return "?";
}

class RouteTest : public ::testing::Test {
 protected:
  RouteTest() {
    Write("page.html");
    Write("Page.PHP");
    Write("page.php5");
    Write("app.php");
    Write("sub/inner.txt");
    Write("sub/.hidden");
    Write("indexed/index.htm");
    Write("indexed/index.php");
    Write("scripted/index.php");
    Write("index.html");
    fs::create_directories(www / "empty");
    fs::create_directories(www / "dossier.php");
    ::mkfifo((www / "pipe").c_str(), 0600);
  }
  void Write(const std::string& name) {
    fs::create_directories((www / name).parent_path());
    std::ofstream(www / name) << name;
  }
  site::Route Route(VxHTTPCommandType method, const std::string& document, bool indexPages,
                    bool scriptPathInfo) const {
    return site::RouteOf(
        method, FromUtf8(document),
        site::RouteSettings{
            .siteFolder = siteFolder, .indexPages = indexPages, .scriptPathInfo = scriptPathInfo});
  }

  test::TempFolder temporary;
  const fs::path www = temporary.Path() / "www";
  const String siteFolder = FromUtf8(www.string());
};

TEST_F(RouteTest, EachRequestGetsItsRoute) {
  struct Case {
    const char* name;
    VxHTTPCommandType method;
    const char* document;
    bool indexPages;
    bool scriptPathInfo;
    RouteKind want;
    // kFile, kScript, kFolder, kRedirect: the document answered; kNotFound:
    // the local path below the site folder the log names.
    const char* where;
    const char* pathInfo;
  };
  const Case cases[] = {
      {"file", hcGET, "/page.html", false, false, RouteKind::kFile, "/page.html", ""},
      {"HEAD and POST serve it too", hcPOST, "/page.html", false, false, RouteKind::kFile,
       "/page.html", ""},
      {"a script in any case", hcGET, "/Page.PHP", false, false, RouteKind::kScript, "/Page.PHP",
       ""},
      {"php5 is a file", hcGET, "/page.php5", false, false, RouteKind::kFile, "/page.php5", ""},
      {"a script takes every method", hcPUT, "/app.php", false, false, RouteKind::kScript,
       "/app.php", ""},
      {"other methods are refused", hcPUT, "/page.html", false, false, RouteKind::kMethodNotAllowed,
       "", ""},
      {"OPTIONS goes the same way", hcOPTION, "/missing", false, false,
       RouteKind::kMethodNotAllowed, "", ""},
      {"root means index.html", hcGET, "/", false, false, RouteKind::kFile, "/index.html", ""},
      {"folder", hcGET, "/sub", false, false, RouteKind::kFolder, "/sub", ""},
      {"folder with its slash", hcGET, "/sub/", false, false, RouteKind::kFolder, "/sub", ""},
      {"without index pages a folder is listed", hcGET, "/indexed/", false, false,
       RouteKind::kFolder, "/indexed", ""},
      {"index page", hcGET, "/indexed/", true, false, RouteKind::kFile, "/indexed/index.htm", ""},
      {"index page that is a script", hcGET, "/scripted/", true, false, RouteKind::kScript,
       "/scripted/index.php", ""},
      {"folder asked without its slash", hcGET, "/indexed", true, false, RouteKind::kRedirect,
       "/indexed/index.htm", ""},
      {"redirect refused to other methods", hcDELETE, "/indexed", true, false,
       RouteKind::kMethodNotAllowed, "", ""},
      {"folder without index page", hcGET, "/empty/", true, false, RouteKind::kFolder, "/empty",
       ""},
      {"root is never listed", hcGET, "/", true, false, RouteKind::kFile, "/index.html", ""},
      {"missing", hcGET, "/nothing.html", false, false, RouteKind::kNotFound, "/nothing.html", ""},
      {"above the root", hcGET, "/../x.txt", false, false, RouteKind::kNotFound, "/../x.txt", ""},
      {"hidden name", hcGET, "/sub/.hidden", false, false, RouteKind::kNotFound, "/sub/.hidden",
       ""},
      {"a file asked as a folder", hcGET, "/page.html/", false, false, RouteKind::kNotFound,
       "/page.html", ""},
      {"neither file nor folder", hcGET, "/pipe", false, false, RouteKind::kNotFound, "/pipe", ""},
      {"path info", hcGET, "/app.php/a/b", false, true, RouteKind::kScript, "/app.php", "/a/b"},
      {"path info takes every method", hcPUT, "/app.php/a", false, true, RouteKind::kScript,
       "/app.php", "/a"},
      {"no path info without the setting", hcGET, "/app.php/a/b", false, false,
       RouteKind::kNotFound, "/app.php/a/b", ""},
      {"a folder named like a script", hcGET, "/dossier.php/x", false, true, RouteKind::kNotFound,
       "/dossier.php/x", ""},
      {"a file named like a script folder", hcGET, "/page.html/x.php/y", false, true,
       RouteKind::kNotFound, "/page.html/x.php/y", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const site::Route route = Route(c.method, c.document, c.indexPages, c.scriptPathInfo);
    EXPECT_STREQ(KindName(route.kind), KindName(c.want));
    switch (c.want) {
      case RouteKind::kMethodNotAllowed:
        break;
      case RouteKind::kNotFound:
        EXPECT_EQ(ToUtf8(route.target.path), www.string() + c.where);
        break;
      default:
        EXPECT_EQ(ToUtf8(route.target.document), c.where);
        EXPECT_EQ(ToUtf8(route.target.path), www.string() + c.where);
        EXPECT_EQ(ToUtf8(route.target.realPath), www.string() + c.where);
        break;
    }
    EXPECT_EQ(ToUtf8(route.pathInfo), c.pathInfo);
  }
}

TEST_F(RouteTest, TheRootWithoutIndexPageNamesTheIndexInTheLog) {
  fs::remove(www / "index.html");
  for (const bool indexPages : {false, true}) {
    SCOPED_TRACE(indexPages);
    const site::Route route = Route(hcGET, "/", indexPages, true);
    EXPECT_EQ(route.kind, RouteKind::kNotFound);
    EXPECT_EQ(ToUtf8(route.target.path), www.string() + "/index.html");
  }
}

TEST_F(RouteTest, ScriptsAreDecidedOnTheFileReached) {
  // A link named like a script to a text file serves the text; a link
  // named like a text file to a script runs the script.
  fs::create_symlink("page.html", www / "looks.php");
  fs::create_symlink("app.php", www / "looks.txt");
  const site::Route text = Route(hcGET, "/looks.php", false, false);
  EXPECT_EQ(text.kind, RouteKind::kFile);
  const site::Route script = Route(hcGET, "/looks.txt", false, false);
  EXPECT_EQ(script.kind, RouteKind::kScript);
  EXPECT_EQ(ToUtf8(script.target.realPath), (www / "app.php").string());
}

}  // namespace
