// The handler's routing decision on its own: a table of requests over a
// small site in a temporary folder, each with the route it must get.
#include "site/Route.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // The route in the site folder at `sitePath` (www itself unless told).
  site::Route Route(VxHTTPCommandType method, const std::string& document, bool indexPages,
                    bool scriptPathInfo, const fs::path& sitePath = {}) const {
    const site::SiteFolder site(FromUtf8((sitePath.empty() ? www : sitePath).string()));
    return site::RouteOf(
        method, FromUtf8(document),
        site::RouteSettings{
            .site = site, .indexPages = indexPages, .scriptPathInfo = scriptPathInfo});
  }
  site::Route Get(const std::string& document, const fs::path& sitePath = {}) const {
    return Route(hcGET, document, false, false, sitePath);
  }

  test::TempFolder temporary;
  const fs::path www = temporary.Path() / "www";
};

// The bytes a route's open file holds from its start; "" when not open.
std::string OpenedContent(const site::Route& route) {
  if (!route.target.opened.Valid()) return "";
  std::string content(static_cast<size_t>(route.target.status.st_size), '\0');
  const ssize_t read = ::pread(route.target.opened.Get(), content.data(), content.size(), 0);
  return read < 0 ? std::string("read failed") : content.substr(0, static_cast<size_t>(read));
}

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
  // The same whether the site folder is itself a link or not: paths keep
  // the folder as its setting names it, real paths lead to the folder.
  const fs::path linkedSite = temporary.Path() / "site-link";
  fs::create_directory_symlink(www, linkedSite);
  for (const fs::path& sitePath : {www, linkedSite}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(sitePath.string() + " " + c.name);
      const site::Route route =
          Route(c.method, c.document, c.indexPages, c.scriptPathInfo, sitePath);
      EXPECT_STREQ(KindName(route.kind), KindName(c.want));
      switch (c.want) {
        case RouteKind::kMethodNotAllowed:
          break;
        case RouteKind::kNotFound:
          EXPECT_EQ(ToUtf8(route.target.path), sitePath.string() + c.where);
          break;
        default:
          EXPECT_EQ(ToUtf8(route.target.document), c.where);
          EXPECT_EQ(ToUtf8(route.target.path), sitePath.string() + c.where);
          EXPECT_EQ(ToUtf8(route.target.realPath), www.string() + c.where);
          break;
      }
      // What is answered from the site is open already: files and folders;
      // scripts and redirections are not held open.
      const bool open = c.want == RouteKind::kFile || c.want == RouteKind::kFolder;
      EXPECT_EQ(route.target.opened.Valid(), open);
      if (c.want == RouteKind::kFile) {
        EXPECT_EQ(OpenedContent(route), c.where + 1);
      }
      EXPECT_EQ(ToUtf8(route.pathInfo), c.pathInfo);
    }
  }
}

// The front controller answers every document that names nothing in the
// site, whatever the method; what exists is still answered as it is, and
// what may not be served never reaches the controller.
TEST_F(RouteTest, TheFrontControllerTakesWhatNamesNothing) {
  struct Case {
    const char* name;
    VxHTTPCommandType method;
    const char* document;
    bool indexPages;
    RouteKind want;
    const char* where;  // the document answered; kNotFound: the local path
    const char* pathInfo = "";
  };
  const Case cases[] = {
      {"a pretty url", hcGET, "/hello/Zo\xC3\xA9", false, RouteKind::kScript, "/app.php"},
      {"POST", hcPOST, "/articles", false, RouteKind::kScript, "/app.php"},
      {"PUT", hcPUT, "/articles/3", false, RouteKind::kScript, "/app.php"},
      {"DELETE", hcDELETE, "/articles/3", false, RouteKind::kScript, "/app.php"},
      {"OPTIONS", hcOPTION, "/articles", false, RouteKind::kScript, "/app.php"},
      {"a missing script", hcGET, "/missing.php", false, RouteKind::kScript, "/app.php"},
      {"a file asked as a folder", hcGET, "/page.html/", false, RouteKind::kScript, "/app.php"},
      {"below a file", hcGET, "/page.html/x.php/y", false, RouteKind::kScript, "/app.php"},
      {"a file is sent", hcGET, "/page.html", false, RouteKind::kFile, "/page.html"},
      {"a file refuses PUT still", hcPUT, "/page.html", false, RouteKind::kMethodNotAllowed, ""},
      {"a folder is listed", hcGET, "/sub", false, RouteKind::kFolder, "/sub"},
      {"an empty folder too", hcGET, "/empty/", true, RouteKind::kFolder, "/empty"},
      {"an index page", hcGET, "/indexed/", true, RouteKind::kFile, "/indexed/index.htm"},
      {"a folder without its slash", hcGET, "/indexed", true, RouteKind::kRedirect,
       "/indexed/index.htm"},
      {"a script runs itself", hcGET, "/Page.PHP", false, RouteKind::kScript, "/Page.PHP"},
      {"a script with path info", hcGET, "/app.php/a/b", false, RouteKind::kScript, "/app.php",
       "/a/b"},
      {"a script's source is never sent", hcGET, "/page.php5", false, RouteKind::kFile,
       "/page.php5"},
      {"a hidden file", hcGET, "/sub/.hidden", false, RouteKind::kNotFound, "/sub/.hidden"},
      {"a hidden folder that does not exist", hcGET, "/.git/x", false, RouteKind::kNotFound,
       "/.git/x"},
      {"a hidden path refuses PUT as before", hcPUT, "/.git/config", false,
       RouteKind::kMethodNotAllowed, ""},
      {"above the root", hcGET, "/../x", false, RouteKind::kNotFound, "/../x"},
      {"neither file nor folder", hcGET, "/pipe", false, RouteKind::kNotFound, "/pipe"},
  };
  for (const char* router : {"app.php", "/app.php"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(router) + " " + c.name);
      const site::SiteFolder site(FromUtf8(www.string()));
      const String setting = FromUtf8(router);
      const site::Route route = site::RouteOf(
          c.method, FromUtf8(c.document),
          site::RouteSettings{
              .site = site, .indexPages = c.indexPages, .scriptPathInfo = true, .router = setting});
      EXPECT_STREQ(KindName(route.kind), KindName(c.want));
      EXPECT_EQ(route.routerFault, site::RouterFault::kNone);
      if (c.want == RouteKind::kNotFound) {
        EXPECT_EQ(ToUtf8(route.target.path), www.string() + c.where);
      } else if (c.want != RouteKind::kMethodNotAllowed) {
        EXPECT_EQ(ToUtf8(route.target.document), c.where);
        EXPECT_EQ(ToUtf8(route.target.realPath), www.string() + c.where);
      }
      EXPECT_EQ(ToUtf8(route.pathInfo), c.pathInfo);
    }
  }
}

// A front controller that is no file of the site leaves the answers as
// they were, and says why.
TEST_F(RouteTest, AFrontControllerThatIsNoScriptOfTheSiteLeavesTheAnswersAsTheyWere) {
  const fs::path outside = temporary.Path() / "outside.php";
  std::ofstream(outside) << "outside";
  struct Case {
    const char* router;
    site::RouterFault fault;
  };
  const Case cases[] = {
      {"absent.php", site::RouterFault::kMissing},
      {"sub", site::RouterFault::kMissing},
      {"app.php/", site::RouterFault::kMissing},
      {"pipe", site::RouterFault::kMissing},
      {"../outside.php", site::RouterFault::kOutsideSite},
      {"sub/.hidden", site::RouterFault::kOutsideSite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.router);
    const site::SiteFolder site(FromUtf8(www.string()));
    const String setting = FromUtf8(c.router);
    const site::RouteSettings settings{.site = site, .router = setting};
    const site::Route missing = site::RouteOf(hcGET, u"/hello/you", settings);
    EXPECT_EQ(missing.kind, RouteKind::kNotFound);
    EXPECT_EQ(ToUtf8(missing.target.path), www.string() + "/hello/you");
    EXPECT_EQ(missing.routerFault, c.fault);
    const site::Route put = site::RouteOf(hcPUT, u"/hello/you", settings);
    EXPECT_EQ(put.kind, RouteKind::kMethodNotAllowed);
    EXPECT_EQ(put.routerFault, c.fault);
    // What exists does not need the controller: no fault.
    const site::Route file = site::RouteOf(hcGET, u"/page.html", settings);
    EXPECT_EQ(file.kind, RouteKind::kFile);
    EXPECT_EQ(file.routerFault, site::RouterFault::kNone);
  }
}

TEST_F(RouteTest, TheRootWithoutIndexPageNamesTheIndexInTheLog) {
  fs::remove(www / "index.html");
  for (const bool indexPages : {false, true}) {
    SCOPED_TRACE(indexPages);
    const site::Route route = Route(hcGET, "/", indexPages, true);
    EXPECT_EQ(route.kind, RouteKind::kNotFound);
    EXPECT_EQ(ToUtf8(route.target.path), www.string() + "/index.html");
    // With a front controller, the controller answers it.
    const site::SiteFolder site(FromUtf8(www.string()));
    const site::Route routed = site::RouteOf(
        hcGET, u"/",
        site::RouteSettings{.site = site, .indexPages = indexPages, .router = u"app.php"});
    EXPECT_EQ(routed.kind, RouteKind::kScript);
    EXPECT_EQ(ToUtf8(routed.target.document), "/app.php");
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

// Links the user placed in the site are followed wherever they lead, the
// site folder itself reached through a link or not; what the request writes
// is applied to its own path first, so it climbs out of nothing.
TEST_F(RouteTest, LinksInsideTheSiteAreFollowedWhereverTheyLead) {
  const fs::path outside = temporary.Path() / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "secret.txt") << "outside file";
  std::ofstream(outside / "folder" / "deep.txt") << "outside deep";
  std::ofstream(outside / "run.php") << "outside script";
  fs::create_symlink("page.html", www / "to-file.txt");
  fs::create_directory_symlink("sub", www / "to-folder");
  fs::create_symlink(outside / "secret.txt", www / "to-outside.txt");
  fs::create_directory_symlink(outside / "folder", www / "outside-folder");
  fs::create_symlink(outside / "run.php", www / "outside.php");
  fs::create_symlink("to-file.txt", www / "chain.txt");
  fs::create_symlink("absent.txt", www / "dangling.txt");
  fs::create_symlink("loop-b", www / "loop-a");
  fs::create_symlink("loop-a", www / "loop-b");
  fs::create_symlink("self", www / "self");
  fs::create_symlink("pipe", www / "to-pipe");
  fs::create_directory_symlink("..", www / "sub" / "up");

  struct Case {
    const char* document;
    RouteKind want;
    std::string realPath;  // kFile, kScript, kFolder
    const char* content;   // kFile: what the open file holds
  };
  const std::string site = www.string();
  const std::string out = outside.string();
  const Case cases[] = {
      {"/to-file.txt", RouteKind::kFile, site + "/page.html", "page.html"},
      {"/chain.txt", RouteKind::kFile, site + "/page.html", "page.html"},
      {"/to-folder", RouteKind::kFolder, site + "/sub", nullptr},
      {"/to-folder/inner.txt", RouteKind::kFile, site + "/sub/inner.txt", "sub/inner.txt"},
      {"/to-outside.txt", RouteKind::kFile, out + "/secret.txt", "outside file"},
      {"/outside-folder/", RouteKind::kFolder, out + "/folder", nullptr},
      {"/outside-folder/deep.txt", RouteKind::kFile, out + "/folder/deep.txt", "outside deep"},
      {"/outside.php", RouteKind::kScript, out + "/run.php", nullptr},
      // A link the user made may lead above its folder; a request may not.
      {"/sub/up/page.html", RouteKind::kFile, site + "/page.html", "page.html"},
      {"/outside-folder/../page.html", RouteKind::kFile, site + "/page.html", "page.html"},
      {"/outside-folder/../../outside/secret.txt", RouteKind::kNotFound, "", nullptr},
      {"/to-folder/../../www/page.html", RouteKind::kNotFound, "", nullptr},
      {"/sub/up/../../page.html", RouteKind::kFile, site + "/page.html", "page.html"},
      {"/sub/up/../../../page.html", RouteKind::kNotFound, "", nullptr},
      {"/to-file.txt/..", RouteKind::kNotFound, "", nullptr},
      {"/dangling.txt", RouteKind::kNotFound, "", nullptr},
      {"/dangling.txt/../page.html", RouteKind::kNotFound, "", nullptr},
      {"/loop-a", RouteKind::kNotFound, "", nullptr},
      {"/self", RouteKind::kNotFound, "", nullptr},
      {"/loop-a/x", RouteKind::kNotFound, "", nullptr},
      {"/to-pipe", RouteKind::kNotFound, "", nullptr},
      {"/to-file.txt/", RouteKind::kNotFound, "", nullptr},
  };
  const fs::path linkedSite = temporary.Path() / "site-link";
  fs::create_directory_symlink(www, linkedSite);
  for (const fs::path& sitePath : {www, linkedSite}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(sitePath.string() + " " + c.document);
      const site::Route route = Get(c.document, sitePath);
      EXPECT_STREQ(KindName(route.kind), KindName(c.want));
      if (c.want == RouteKind::kNotFound) {
        EXPECT_FALSE(route.target.opened.Valid());
        continue;
      }
      EXPECT_EQ(ToUtf8(route.target.realPath), c.realPath);
      if (c.content != nullptr) {
        EXPECT_EQ(OpenedContent(route), c.content);
      }
    }
  }
}

// The file answered is the one routing opened: replaced after routing, the
// route still holds the version it looked at (whose status the validators
// describe); the next route finds the new one. A folder where a file was,
// and the other way round, is routed as what is there now.
TEST_F(RouteTest, EachRouteOpensWhatIsThereNow) {
  const site::Route before = Get("/page.html");
  ASSERT_EQ(before.kind, RouteKind::kFile);
  const fs::path fresh = www / "page.new";
  std::ofstream(fresh) << "new version, longer";
  fs::rename(fresh, www / "page.html");
  EXPECT_EQ(OpenedContent(before), "page.html");
  EXPECT_EQ(before.target.status.st_size, 9);

  const site::Route after = Get("/page.html");
  ASSERT_EQ(after.kind, RouteKind::kFile);
  EXPECT_EQ(OpenedContent(after), "new version, longer");
  EXPECT_NE(after.target.status.st_ino, before.target.status.st_ino);

  fs::remove(www / "page.html");
  fs::create_directory(www / "page.html");
  EXPECT_EQ(Get("/page.html").kind, RouteKind::kFolder);
  fs::remove(www / "page.html");
  EXPECT_EQ(Get("/page.html").kind, RouteKind::kNotFound);
  std::ofstream(www / "page.html") << "a file again";
  const site::Route again = Get("/page.html");
  EXPECT_EQ(again.kind, RouteKind::kFile);
  EXPECT_EQ(OpenedContent(again), "a file again");

  // A folder replaced by a file: asked as a folder it no longer answers.
  fs::remove_all(www / "sub");
  std::ofstream(www / "sub") << "sub as a file";
  EXPECT_EQ(Get("/sub/").kind, RouteKind::kNotFound);
  EXPECT_EQ(Get("/sub/inner.txt").kind, RouteKind::kNotFound);
  EXPECT_EQ(Get("/sub").kind, RouteKind::kFile);
}

// What cannot be opened for lack of permission is routed as what it is, so
// the handler answers as it always did: a file with its 500 answer, a
// folder with its (empty) listing; below a folder that cannot be searched,
// nothing is found.
TEST_F(RouteTest, WhatCannotBeOpenedIsStillRoutedAsWhatItIs) {
  Write("locked/page.txt");
  Write("unreadable.txt");
  Write("closed/page.txt");
  fs::create_directory(www / "unlisted");
  // Others and the group alike: "nobody" below keeps root's group.
  const fs::perms read = fs::perms::group_read | fs::perms::others_read;
  const fs::perms search = fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(temporary.Path(), fs::perms::owner_all | search);
  fs::permissions(www, fs::perms::owner_all | read | search);
  fs::permissions(www / "unreadable.txt", fs::perms::none);
  fs::permissions(www / "unlisted", fs::perms::owner_all | search);
  fs::permissions(www / "closed", fs::perms::owner_all | read);
  fs::permissions(www / "page.html", fs::perms::owner_all | read);
  // Root opens anything: this thread checks files as "nobody" instead.
  const bool privileged = ::geteuid() == 0;
  if (privileged) ::setfsuid(65534);
  struct Case {
    const char* document;
    RouteKind want;
    bool open;
  };
  const Case cases[] = {
      {"/page.html", RouteKind::kFile, true},
      {"/unreadable.txt", RouteKind::kFile, false},
      {"/unlisted", RouteKind::kFolder, false},
      {"/closed", RouteKind::kFolder, true},
      {"/closed/page.txt", RouteKind::kNotFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const site::Route route = Get(c.document);
    EXPECT_STREQ(KindName(route.kind), KindName(c.want));
    EXPECT_EQ(route.target.opened.Valid(), c.open);
    if (c.want != RouteKind::kNotFound) {
      EXPECT_EQ(ToUtf8(route.target.realPath), www.string() + c.document);
    }
  }
  if (privileged) ::setfsuid(0);
}

TEST_F(RouteTest, AMissingSiteFolderFindsNothing) {
  const fs::path missing = temporary.Path() / "missing";
  for (const char* document : {"/", "/page.html", "/sub/", "/sub/../page.html"}) {
    SCOPED_TRACE(document);
    const site::Route route = Route(hcGET, document, true, true, missing);
    EXPECT_EQ(route.kind, RouteKind::kNotFound);
    EXPECT_FALSE(route.target.opened.Valid());
  }
}

}  // namespace
