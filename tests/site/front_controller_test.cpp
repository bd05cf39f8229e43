// The front controller seen from an HTTP client: the real server and
// handler, a router written as micro-frameworks write theirs (routes from
// REQUEST_URI, 404 and 405 of its own), run by the real php-cgi through the
// FastCGI pool, and by the command-line way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "ServedSite.h"
#include "support/ScriptOutput.h"

using test::Variables;

namespace {

using core::FromUtf8;
using test::RawResponse;

constexpr const char* kPhpCgi = "/usr/bin/php-cgi";
constexpr const char* kPhpCli = "/usr/bin/php";

// Routes from REQUEST_URI, by method, with its own 404 and 405.
constexpr const char* kRouter = R"php(<?php
$path = rawurldecode(parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
$method = $_SERVER['REQUEST_METHOD'];
$routes = [
  ['GET', '#^/hello/([^/]+)$#', function ($name) { echo "Bonjour $name"; }],
  ['GET', '#^/server$#', function () {
    foreach (['REQUEST_URI', 'SCRIPT_NAME', 'SCRIPT_FILENAME', 'QUERY_STRING', 'REQUEST_METHOD']
             as $name) {
      echo $name, '=', $_SERVER[$name], "\n";
    }
    echo 'PATH_INFO=', $_SERVER['PATH_INFO'] ?? '', "\n";
  }],
  ['POST', '#^/articles$#', function () { echo 'créé : ', file_get_contents('php://input'); }],
  ['PUT', '#^/articles/(\d+)$#', function ($id) {
    echo "remplacé $id : ", file_get_contents('php://input');
  }],
  ['DELETE', '#^/articles/(\d+)$#', function ($id) { http_response_code(204); }],
];
$allowed = [];
foreach ($routes as [$routeMethod, $pattern, $handler]) {
  if (!preg_match($pattern, $path, $match)) continue;
  if ($routeMethod !== $method) { $allowed[] = $routeMethod; continue; }
  array_shift($match);
  $handler(...$match);
  exit;
}
if ($allowed) {
  http_response_code(405);
  header('Allow: ' . implode(', ', $allowed));
  echo 'méthode refusée';
  exit;
}
http_response_code(404);
echo "route inconnue : $path";
)php";

// The fixture writes the site's files and fills in the settings but starts nothing: each test
// calls Start() itself, so it can still swap `router` or `interpreter` beforehand.
class FrontControllerTest : public test::ServedSite {
 protected:
  void SetUp() override {
    // A skip raised here in SetUp also keeps the test body from running, so without php-cgi even
    // the command-line test is skipped, though it switches to another interpreter.
    if (::access(kPhpCgi, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    WriteFile(www / "front.php", kRouter);
    WriteFile(www / "style.css", "body{}");
    WriteFile(www / "docs" / "guide.txt", "guide");
    // "blog" has an index page and "docs" has none, so with `indexPages` on, one folder answers
    // with its page and the other with its listing.
    WriteFile(www / "blog" / "index.php", "<?php echo 'index du blog';");
    // The "-" is printed only when PATH_INFO is unset; an empty but set value would print nothing
    // after "réel ", so the two cases stay apart.
    WriteFile(www / "real.php", "<?php echo 'réel ', $_SERVER['PATH_INFO'] ?? '-';");
    WriteFile(www / ".git" / "config", "[core]");
    interpreter = FromUtf8(kPhpCgi);
    indexPages = true;
    router = u"front.php";
  }
};

// For "/hello/Zo%C3%A9?x=1" the router drops the query, decodes the path to "/hello/Zoé", and
// passes the captured "Zoé" to the handler once array_shift has removed the full match.
TEST_F(FrontControllerTest, RoutesComeFromTheRequestUriWhateverTheMethod) {
  Start();
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* answer;
  };
  // Some expected texts are split in two literals because a \x escape takes every hex digit that
  // follows: "\xA9e" would be read as one escape, swallowing the "e".
  const Case cases[] = {
      {"GET", "/hello/Zo%C3%A9", "", 200, "Bonjour Zo\xC3\xA9"},
      {"GET", "/hello/Zo%C3%A9?x=1", "", 200, "Bonjour Zo\xC3\xA9"},
      {"POST", "/articles", "titre=un", 200, "cr\xC3\xA9\xC3\xA9 : titre=un"},
      {"PUT", "/articles/3", "texte", 200, "remplac\xC3\xA9 3 : texte"},
      {"DELETE", "/articles/3", "", 204, ""},
      // The router's own refusals.
      {"GET", "/articles", "", 405,
       "m\xC3\xA9thode refus\xC3\xA9"
       "e"},
      {"GET", "/nulle/part", "", 404, "route inconnue : /nulle/part"},
      {"GET", "/absent.php", "", 404, "route inconnue : /absent.php"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const std::string headers =
        *c.body != '\0' ? "Content-Type: application/x-www-form-urlencoded\r\n" : "";
    const RawResponse answer = Request(c.method, c.target, headers, c.body);
    EXPECT_EQ(answer.Status(), c.status) << answer.Head;
    EXPECT_EQ(answer.Body, c.answer);
    // GET /articles matches only the POST route's pattern, so the router collects that single
    // method and joins it into the Allow header.
    if (c.status == 405) {
      EXPECT_EQ(answer.Header("Allow"), "POST");
    }
  }
}

TEST_F(FrontControllerTest, TheRouterSeesTheOriginalRequestAsItsOwnScript) {
  Start();
  const RawResponse answer = Get("/server?x=1&y=%C3%A9");
  ASSERT_EQ(answer.Status(), 200) << answer.Head;
  const auto variables = Variables(answer.Body);
  // REQUEST_URI and QUERY_STRING must keep "%C3%A9" undecoded, since the router does its own
  // decoding; decoding earlier would make it happen twice.
  EXPECT_EQ(variables.at("REQUEST_URI"), "/server?x=1&y=%C3%A9");
  EXPECT_EQ(variables.at("QUERY_STRING"), "x=1&y=%C3%A9");
  EXPECT_EQ(variables.at("SCRIPT_NAME"), "/front.php");
  EXPECT_EQ(variables.at("SCRIPT_FILENAME"), (www / "front.php").string());
  EXPECT_EQ(variables.at("REQUEST_METHOD"), "GET");
  // The router prints an empty string for an unset PATH_INFO, so this holds whether the variable
  // is missing or empty.
  EXPECT_EQ(variables.at("PATH_INFO"), "");
}

TEST_F(FrontControllerTest, WhatExistsIsServedAsItIsAndHiddenPathsAreNotRouted) {
  Start();
  struct Case {
    const char* target;
    int status;
    // An empty string is found in every body, so the 301 case checks its status alone.
    const char* inBody;  // a part of the body
  };
  const Case cases[] = {
      {"/style.css", 200, "body{}"},
      {"/docs/", 200, "guide.txt"},      // the folder's listing
      {"/blog/", 200, "index du blog"},  // its index page
      {"/blog", 301, ""},                // to the folder's own "/"
      {"/real.php", 200,
       "r\xC3\xA9"
       "el -"},  // a script runs itself
      {"/real.php/plus/loin", 200,
       "r\xC3\xA9"
       "el /plus/loin"},                 // with its path info
      {"/.git/config", 404, "VELANOX"},  // hidden: the server's own 404
      {"/.git/absent", 404, "VELANOX"},
      {"/docs/.env", 404, "VELANOX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse answer = Get(c.target);
    EXPECT_EQ(answer.Status(), c.status) << answer.Head;
    EXPECT_NE(answer.Body.find(c.inBody), std::string::npos) << answer.Body;
    // The router also answers 404 to unknown paths, so the status alone can't tell who replied;
    // its "route inconnue" text must be absent.
    EXPECT_EQ(answer.Body.find("route inconnue"), std::string::npos);
  }
}

TEST_F(FrontControllerTest, AMissingRouterLeavesThe404AndIsLoggedOnce) {
  for (const char* setting : {"absent.php", "../front.php"}) {
    SCOPED_TRACE(setting);
    router = FromUtf8(setting);
    Start();
    // Several requests per setting, so that a message logged per request would be counted 3 times
    // rather than once.
    for (int i = 0; i < 3; ++i) {
      const RawResponse answer = Get("/hello/toi");
      EXPECT_EQ(answer.Status(), 404);
      EXPECT_NE(answer.Body.find("VELANOX"), std::string::npos);
    }
    // A router that can't be used must not stop existing files from being served.
    EXPECT_EQ(Get("/style.css").Status(), 200);
  }
  // Counted after both rounds: each setting has its own message, one for a script not found and
  // one for a path leading out of the site's folder.
  EXPECT_EQ(LogCount("Script routeur introuvable dans le dossier du site : absent.php"), 1u);
  EXPECT_EQ(LogCount("Script routeur hors du dossier du site ou caché : ../front.php"), 1u);
}

TEST_F(FrontControllerTest, TheCommandLineWayRunsTheRouterToo) {
  if (::access(kPhpCli, X_OK) != 0) GTEST_SKIP() << "php is not installed";
  WriteFile(www / "cli.php", "<?php echo 'routeur : ', basename(__FILE__);");
  // Replaces the php-cgi path set by SetUp, and has to come before Start().
  interpreter = FromUtf8(kPhpCli);
  router = u"cli.php";
  Start();
  // The line end the command-line way's output takes is no matter here.
  const auto RouterAnswered = [](const std::string& body) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test that ignores whatever follows the script's name.
    return body.rfind("routeur : cli.php", 0) == 0;
  };
  for (const char* method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    const RawResponse answer = Request(method, "/hello/Zo%C3%A9");
    EXPECT_EQ(answer.Status(), 200) << answer.Head;
    EXPECT_TRUE(RouterAnswered(answer.Body)) << answer.Body;
  }
  // A path below a script has no path info this way: the router takes it.
  EXPECT_TRUE(RouterAnswered(Get("/real.php/plus").Body));
  EXPECT_EQ(Get("/style.css").Body, "body{}");
}

}  // namespace
