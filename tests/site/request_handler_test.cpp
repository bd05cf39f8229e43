#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/CustomHTTPServer.h"
#include "site/FolderListing.h"
#include "site/PhpProgram.h"
#include "site/RequestHandler.h"
#include "support/Ports.h"
#include "support/ProcessProbe.h"
#include "support/RawClient.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using core::FromUtf8;
using core::ToUtf8;
using test::RawClient;
using test::RawResponse;

namespace {

struct LogEntry {
  String message;
  int level;
  int logMode;  // the log mode the handler gave with the entry
};

// A listing's table, the part of the page these tests compare (its head and
// heading are folder_listing_test's).
const std::string kListingHead = "<table>";
const std::string kListingTail = "</table></body></html>";
// The columns row that opens every listing's table.
const std::string kColumnsRow =
    "<tr><th class=\"n\">Nom</th><th class=\"t\">Taille</th><th class=\"d\">Modifié "
    "le</th></tr>\r\n";

// A page from its table on when it is a listing, else the whole page.
std::string TableOf(const std::string& page) {
  const size_t at = page.find(kListingHead);
  return at == std::string::npos ? page : page.substr(at);
}

// One row of a listing, followed by CR LF.
std::string Row(const std::string& link, const std::string& name, const std::string& size,
                const std::string& date) {
  return "<tr><td class=\"n\"><a href=\"" + link + "\">" + name + "</a></td><td class=\"t\">" +
         size + "</td><td class=\"d\">" + date + "</td></tr>\r\n";
}
// The listing of a folder below the root: its parent link, then `rows`.
std::string ListingBody(const std::string& parent, const std::string& rows) {
  return kListingHead + kColumnsRow + Row(parent, "../", "", "") + rows + kListingTail;
}

// Local 15 December 2026, 09:14, the time the listing tests give their files.
const std::string kListedDate = "15/12/2026 09:14";
void SetListedTime(const fs::path& path) {
  std::tm parts{};
  parts.tm_year = 2026 - 1900;
  parts.tm_mon = 11;
  parts.tm_mday = 15;
  parts.tm_hour = 9;
  parts.tm_min = 14;
  parts.tm_isdst = -1;
  const time_t seconds = std::mktime(&parts);
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The page text as the server sends it: ISO-8859-1.
std::string Latin1(const std::string& utf8) {
  const String text = FromUtf8(utf8);
  std::string bytes;
  for (const char16_t c : text) bytes += static_cast<char>(c);
  return bytes;
}

// The 404 page: it names the document as received, never a local path.
std::string NotFoundBody(const std::string& document) {
  return Latin1(
      "<html><head><title>VELANOX : Erreur 404</title></head><body><b>VELANOX</b><hr>"
      "Erreur 404 : l'url spécifiée \"" +
      document + "\" est introuvable sur ce serveur.</body></html>");
}

// A program folder with its www folder, the handler over it and a real
// server on a loopback port of the system's choice.
class RequestHandlerTest : public ::testing::Test {
 protected:
  RequestHandlerTest() { fs::create_directory(www); }

  // Serves with a handler over the settings as they are now (`interpreter`,
  // `logMode`); a second call serves anew with the settings of that moment.
  void Start() {
    server.reset();
    site::HandlerHost host;
    host.writeLog = [this](const String& message, int level, int mode) {
      const std::lock_guard<std::mutex> lock(logLock);
      if (failLog) throw std::runtime_error("Erreur E/S 28");
      log.push_back({message, level, mode});
    };
    handler = std::make_unique<site::RequestHandler>(
        std::make_shared<const site::ServingSettings>(
            site::ServingSettings{.executableFolder = FromUtf8(folder.string() + "/"),
                                  .interpreter = interpreter,
                                  .logMode = logMode,
                                  .scriptTimeLimit = scriptTimeLimit}),
        host);
    server = std::make_unique<VxHTTPServer>();
    server->SetKeepAlive(true);
    server->OnCommandGet = [this](VxContext* context, VxHTTPRequestInfo& request,
                                  VxHTTPResponseInfo& response) {
      handler->CommandGet(context, request, response);
    };
    port = test::ListenOnLoopback(*server);
  }

  RawResponse Request(const std::string& method, const std::string& target) {
    RawClient client(port);
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.Send(method + " " + target +
                            " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    return client.ReadResponse(method == "HEAD");
  }
  RawResponse Get(const std::string& target) { return Request("GET", target); }
  // Sends `request` as it is on a new connection and reads one answer.
  RawResponse Exchange(const std::string& request) {
    RawClient client(port);
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.Send(request));
    return client.ReadResponse();
  }

  void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // A shell script usable as the interpreter.
  std::string WriteInterpreter(const std::string& name, const std::string& body) {
    const fs::path path = folder / name;
    WriteFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  std::vector<LogEntry> Log() {
    const std::lock_guard<std::mutex> lock(logLock);
    return log;
  }
  void ClearLog() {
    const std::lock_guard<std::mutex> lock(logLock);
    log.clear();
  }
  // Whether some entry of the log holds `text`.
  bool Logged(const std::string& text) {
    for (const LogEntry& entry : Log()) {
      if (ToUtf8(entry.message).find(text) != std::string::npos) return true;
    }
    return false;
  }

  test::TempFolder temporary;  // first: goes last, after the server
  const fs::path folder = temporary.Path();
  const fs::path www = folder / "www";
  String interpreter;
  int logMode = 0;
  int scriptTimeLimit = site::kDefaultScriptTimeLimit;
  std::mutex logLock;
  std::vector<LogEntry> log;
  bool failLog = false;
  std::unique_ptr<site::RequestHandler> handler;
  std::unique_ptr<VxHTTPServer> server;
  uint16_t port = 0;
};

TEST_F(RequestHandlerTest, RootServesIndexHtmlAndIsNeverListed) {
  WriteFile(www / "other.txt", "x");
  Start();
  RawResponse missing = Get("/");
  EXPECT_EQ(missing.Status(), 404);
  EXPECT_EQ(missing.Body, NotFoundBody("/"));
  EXPECT_EQ(missing.Header("Content-Type"), "text/html; charset=ISO-8859-1");
  EXPECT_EQ(missing.Header("Connection"), "close");

  WriteFile(www / "index.html", "<p>accueil</p>");
  RawResponse index = Get("/");
  EXPECT_EQ(index.Status(), 200);
  EXPECT_EQ(index.Body, "<p>accueil</p>");
  EXPECT_EQ(index.Header("Content-Type"), "text/html");

  const std::vector<LogEntry> entries = Log();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message, u"Requete(GET,/,)");
  EXPECT_EQ(entries[0].level, 0);
  EXPECT_EQ(entries[1].message, FromUtf8("Erreur 404 : " + folder.string() + "/www/index.html"));
  EXPECT_EQ(entries[1].level, 1);
  EXPECT_EQ(entries[2].message, u"Requete(GET,/,)");
}

TEST_F(RequestHandlerTest, EveryEntryGoesToTheLogWithTheLogModeOfItsStart) {
  for (const int mode : {-1, 0, 1}) {
    SCOPED_TRACE(mode);
    logMode = mode;
    Start();
    logMode = 5;  // a later change reaches only the next start
    {
      const std::lock_guard<std::mutex> lock(logLock);
      log.clear();
    }
    EXPECT_EQ(Get("/absent.txt").Status(), 404);
    const std::vector<LogEntry> entries = Log();
    ASSERT_EQ(entries.size(), 2u);
    for (const LogEntry& entry : entries) EXPECT_EQ(entry.logMode, mode);
  }
}

TEST_F(RequestHandlerTest, StaticFilesAreSentUnchangedWithTheirMediaType) {
  struct Case {
    const char* name;
    const char* target;
    const char* contentType;
  };
  const Case cases[] = {
      {"a b.txt", "/a%20b.txt", "text/plain"},
      {"style.css", "/style.css", "text/css"},
      {"logo.png", "/logo.png", "image/png"},
      {"image.svg", "/image.svg", "image/svg+xml"},
      {"data.json", "/data.json", "application/json"},
      {"module.wasm", "/module.wasm", "application/wasm"},
      {"page.php5", "/page.php5", "application/octet-stream"},
      {"page.phps", "/page.phps", "application/octet-stream"},
      {"blob.zzunknown", "/blob.zzunknown", "application/octet-stream"},
      {"noext", "/noext", "application/octet-stream"},
  };
  std::string binary = "\x89PNG\r\n\x1a\n";
  binary += std::string("\0\xff\xfe", 3);
  for (const Case& c : cases) WriteFile(www / c.name, std::string(c.name) + binary);
  interpreter = FromUtf8(WriteInterpreter("never.sh", "echo ran\n"));
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, std::string(c.name) + binary);
    EXPECT_EQ(response.Header("Content-Type"), c.contentType);
    EXPECT_EQ(response.Header("Content-Length"), std::to_string(response.Body.size()));
  }
}

TEST_F(RequestHandlerTest, AFolderIsListedEvenWhenItHoldsAnIndexPage) {
  WriteFile(www / "sub" / "index.html", "page");
  Start();
  const RawResponse response = Get("/sub/");
  EXPECT_EQ(response.Status(), 200);
  EXPECT_NE(response.Body.find(">index.html</a>"), std::string::npos);
  EXPECT_EQ(response.Body.find("page"), std::string::npos);
}

// Folders are listed first with a final "/", then files; links show as what
// they lead to; what the site cannot serve is left out.
TEST_F(RequestHandlerTest, ListingShowsFoldersAndFilesButNothingItCannotServe) {
  const fs::path sub = www / "sub";
  WriteFile(sub / "file.txt", "1");
  fs::create_directory(sub / "plain");
  fs::create_directory(sub / "readonly");
  fs::create_directory_symlink(sub / "plain", sub / "link-to-folder");
  fs::create_symlink(sub / "file.txt", sub / "link-to-file.txt");
  fs::create_symlink(sub / "absent", sub / "dangling");
  ::mkfifo((sub / "pipe").c_str(), 0644);
  for (const char* name : {"file.txt", "plain", "readonly"}) SetListedTime(sub / name);
  fs::permissions(sub / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
  Start();
  const RawResponse response = Get("/sub");
  ASSERT_EQ(response.Status(), 200);
  EXPECT_EQ(
      TableOf(response.Body),
      ListingBody("/", Row("/sub/link-to-folder/", "link-to-folder/", "-", kListedDate) +
                           Row("/sub/plain/", "plain/", "-", kListedDate) +
                           Row("/sub/readonly/", "readonly/", "-", kListedDate) +
                           Row("/sub/file.txt", "file.txt", "1 o", kListedDate) +
                           Row("/sub/link-to-file.txt", "link-to-file.txt", "1 o", kListedDate)));
}

TEST_F(RequestHandlerTest, ListingEscapesNamesAndEncodesLinks) {
  WriteFile(www / "d" / "<b>&\"'x?.txt", "1");
  WriteFile(www / "e" / "a #1 é.txt", "2");
  SetListedTime(www / "d" / "<b>&\"'x?.txt");
  SetListedTime(www / "e" / "a #1 é.txt");
  Start();
  struct Case {
    const char* target;
    std::string row;
  };
  const Case cases[] = {
      {"/d",
       Row("/d/%3Cb%3E&amp;%22%27x%3F.txt", "&lt;b&gt;&amp;&quot;&#39;x?.txt", "1 o", kListedDate)},
      {"/e", Row("/e/a%20%231%20%C3%A9.txt", "a #1 é.txt", "1 o", kListedDate)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(TableOf(Get(c.target).Body), ListingBody("/", c.row));
  }
  // The encoded link leads back to the file.
  EXPECT_EQ(Get("/e/a%20%231%20%C3%A9.txt").Body, "2");
}

TEST_F(RequestHandlerTest, NotFoundPageEscapesTheDocument) {
  fs::create_directory(www / "a&b");
  Start();
  const RawResponse response = Get("/a&b/%3Cscript%3Ealert(1)%3C/script%3E");
  EXPECT_EQ(response.Status(), 404);
  EXPECT_EQ(response.Body, NotFoundBody("/a&amp;b/&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_EQ(response.Body.find("<script"), std::string::npos);
}

TEST_F(RequestHandlerTest, NothingOutsideTheSiteFolderIsServed) {
  WriteFile(folder / "x.txt", "SECRET");
  WriteFile(folder / "x.php", "<?php echo 'SECRET';");
  WriteFile(www / "x.txt", "inside");
  WriteFile(www / "sub" / "y.txt", "y");
  const char* const escaping[] = {
      "/../x.txt",
      "/sub/../../x.txt",
      "/%2e%2e/x.txt",
      "/%2E%2E/x.txt",
      "/sub/%2e%2e/%2e%2e/x.txt",
      "/..%5cx.txt",
      "/%5c..%5cx.txt",
      "/sub%5c..%5c..%5cx.txt",
      "/%2e%2e%5cx.txt",
      "/sub/..%5c..%5cx.txt",
      "/..%2fx.txt",
      "/../x.php",
      "/%2e%2e/",
      "/..",
      "/sub/../..",
      "/x.txt%00",
      "/x.txt%00.php",
      "/sub/y.txt/",
  };
  interpreter = FromUtf8(WriteInterpreter("cat.sh", "cat \"$1\"\n"));
  Start();
  for (const char* target : escaping) {
    SCOPED_TRACE(target);
    const RawResponse response = Get(target);
    EXPECT_EQ(response.Status(), 404);
    EXPECT_EQ(response.Body.find("SECRET"), std::string::npos);
    EXPECT_NE(response.Body.find("Erreur 404"), std::string::npos);
  }
  struct Served {
    const char* target;
    const char* body;
  };
  const Served served[] = {{"/sub/../x.txt", "inside"},
                           {"/sub/%2e%2e/x.txt", "inside"},
                           {"/sub%5cy.txt", "y"},
                           {"/./sub/./y.txt", "y"}};
  for (const Served& s : served) {
    SCOPED_TRACE(s.target);
    const RawResponse response = Get(s.target);
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, s.body);
  }
}

// Links the user placed in the site folder are followed wherever they lead;
// what the request writes itself (dot segments, "%2e%2e", "%5c", doubled
// slashes) is applied to the request's own path first, so it never climbs
// out of the site folder or out of a linked folder.
TEST_F(RequestHandlerTest, LinksInTheSiteFolderAreFollowedWhereverTheyLead) {
  WriteFile(folder / "code" / "app" / "page.txt", "app page");
  WriteFile(folder / "code" / "app" / "sub" / "deep.txt", "deep");
  WriteFile(folder / "code" / "secret.txt", "SECRET beside the linked folder");
  WriteFile(folder / "notes" / "notes.txt", "linked file");
  WriteFile(folder / "x.txt", "SECRET beside the site");
  WriteFile(www / "x.txt", "site x");
  WriteFile(www / "real" / "inner.txt", "inner");
  fs::create_directory_symlink(folder / "code" / "app", www / "app");
  fs::create_symlink(folder / "notes" / "notes.txt", www / "notes.txt");
  fs::create_symlink("../notes/notes.txt", www / "relative-notes.txt");
  fs::create_symlink("real/inner.txt", www / "in-link.txt");
  Start();
  struct Case {
    const char* target;
    int status;
    const char* body;  // null: a listing, whose links are checked
  };
  const Case cases[] = {
      {"/app/page.txt", 200, "app page"},
      {"/app/sub/deep.txt", 200, "deep"},
      {"/app/sub/../page.txt", 200, "app page"},
      {"/app", 200, nullptr},
      {"/app/", 200, nullptr},
      {"/notes.txt", 200, "linked file"},
      {"/relative-notes.txt", 200, "linked file"},
      {"/in-link.txt", 200, "inner"},
      // Dot segments go before any link is followed: back in the site folder.
      {"/app/../x.txt", 200, "site x"},
      {"/app/%2e%2e/x.txt", 200, "site x"},
      {"/app%5c..%5cx.txt", 200, "site x"},
      // Above the site's root, however written: refused.
      {"/app/../../x.txt", 404, ""},
      {"/app/../../code/secret.txt", 404, ""},
      {"/app/%2e%2e/%2e%2e/x.txt", 404, ""},
      {"/app/..%5c..%5cx.txt", 404, ""},
      {"/app//..//..//x.txt", 404, ""},
      {"/app/sub/../../../code/secret.txt", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_EQ(response.Body.find("SECRET"), std::string::npos);
    if (c.status != 200) continue;
    if (c.body != nullptr) {
      EXPECT_EQ(response.Body, c.body);
    } else {
      EXPECT_NE(response.Body.find("<a href=\"/app/page.txt\">page.txt</a>"), std::string::npos)
          << response.Body;
    }
  }
}

TEST_F(RequestHandlerTest, TwoRequestsForOneFileAtOnceAreBothServed) {
  const std::string content(1 << 20, 'z');
  WriteFile(www / "big.bin", content);
  Start();
  RawClient first(port);
  RawClient second(port);
  const std::string request = "GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_TRUE(first.Send(request));
  ASSERT_TRUE(second.Send(request));
  const RawResponse a = first.ReadResponse();
  const RawResponse b = second.ReadResponse();
  EXPECT_EQ(a.Status(), 200);
  EXPECT_EQ(b.Status(), 200);
  EXPECT_TRUE(a.Body == content);
  EXPECT_TRUE(b.Body == content);
}

TEST_F(RequestHandlerTest, ManyConcurrentRequestsAreAllAnsweredAndLogged) {
  constexpr int kClients = 50;
  WriteFile(www / "page.txt", "page");
  Start();
  std::vector<int> statuses(kClients, 0);
  std::vector<std::string> bodies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      const RawResponse response = Get("/page.txt?n=" + std::to_string(i));
      statuses[i] = response.Status();
      bodies[i] = response.Body;
    });
  }
  for (std::thread& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(statuses[i], 200);
    EXPECT_EQ(bodies[i], "page");
  }
  std::vector<bool> seen(kClients, false);
  for (const LogEntry& entry : Log()) {
    const std::string message = ToUtf8(entry.message);
    const std::string prefix = "Requete(GET,/page.txt,n=";
    ASSERT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
    seen[std::stoi(message.substr(prefix.size()))] = true;
  }
  EXPECT_EQ(Log().size(), static_cast<size_t>(kClients));
  for (int i = 0; i < kClients; ++i) EXPECT_TRUE(seen[i]) << i;
}

TEST_F(RequestHandlerTest, RequestEntryCarriesMethodDocumentAndTrimmedParameters) {
  WriteFile(www / "x.txt", "x");
  Start();
  struct Case {
    const char* method;
    const char* target;
    const char16_t* entry;
  };
  const Case cases[] = {
      {"GET", "/x.txt", u"Requete(GET,/x.txt,)"},
      {"GET", "/x.txt?a=1&b=deux%20mots", u"Requete(GET,/x.txt,a=1&b=deux mots)"},
      // Parameters read as sent: UTF-8 as such, other bytes as escapes.
      {"GET", "/x.txt?q=%C3%A9t%C3%A9", u"Requete(GET,/x.txt,q=été)"},
      {"GET", "/x.txt?q=%E9t%E9&n=%E2%82%AC+2", u"Requete(GET,/x.txt,q=\\xE9t\\xE9&n=€ 2)"},
      {"GET", "/x.txt?b=2&a=R%26D&a=1", u"Requete(GET,/x.txt,b=2&a=R\\x26D&a=1)"},
      {"HEAD", "/x.txt?%20a=%20", u"Requete(HEAD,/x.txt,a=)"},
      {"get", "/a%20b", u"Requete(GET,/a b,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    {
      const std::lock_guard<std::mutex> lock(logLock);
      log.clear();
    }
    Request(c.method, c.target);
    const std::vector<LogEntry> entries = Log();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].message, c.entry);
    EXPECT_EQ(entries[0].level, 0);
  }
}

TEST_F(RequestHandlerTest, FailingLogGivesTheEngineErrorAnswer) {
  WriteFile(www / "x.txt", "x");
  Start();
  failLog = true;
  const RawResponse response = Get("/x.txt");
  EXPECT_EQ(response.Status(), 500);
  EXPECT_NE(response.Body.find("Erreur E/S 28"), std::string::npos);
}

TEST_F(RequestHandlerTest, RealPhpRunsScriptsInTheirOwnFolder) {
  if (::access("/usr/bin/php", X_OK) != 0) GTEST_SKIP() << "php-cli is not installed";
  WriteFile(www / "ok.php", "<?php echo \"ok\";");
  WriteFile(www / "sub" / "read.php",
            "<?php echo file_get_contents('data.txt'), \"\\n\", __FILE__;");
  WriteFile(www / "sub" / "data.txt", "relatif");
  interpreter = u"/usr/bin/php";
  Start();
  const RawResponse ok = Get("/ok.php");
  EXPECT_EQ(ok.Status(), 200);
  EXPECT_EQ(ok.Body, "ok");
  EXPECT_EQ(ok.Header("Content-Type"), "text/html; charset=UTF-8");

  const RawResponse read = Get("/sub/read.php");
  EXPECT_EQ(read.Status(), 200);
  EXPECT_EQ(read.Body, "relatif\n" + (www / "sub" / "read.php").string());

  // The requests only: a page is not copied into the log.
  const std::vector<LogEntry> entries = Log();
  ASSERT_EQ(entries.size(), 2u);
  for (const LogEntry& entry : entries) EXPECT_EQ(ToUtf8(entry.message).rfind("Requete(", 0), 0u);
}

TEST_F(RequestHandlerTest, ScriptNamesEndingInPhpRunTheInterpreter) {
  interpreter = FromUtf8(WriteInterpreter("fake.sh", "echo \"script $(basename \"$1\")\"\n"));
  struct Case {
    const char* file;
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"Page.PHP", "/Page.PHP", "script Page.PHP\n"},
      {"b.pHp", "/b.pHp", "script b.pHp\n"},
      {"page.php5", "/page.php5", "<?php source"},
      {"page.phps", "/page.phps", "<?php source"},
  };
  for (const Case& c : cases) WriteFile(www / c.file, "<?php source");
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body, c.body);
  }
}

// The interpreter's standard output is the body byte for byte; its
// standard error goes to the log (level 1), never into the body.
TEST_F(RequestHandlerTest, InterpreterOutputBecomesTheAnswer) {
  struct Case {
    const char* name;
    const char* script;
    std::string body;
    std::string logged;  // the error output's entry, "" for none
  };
  const Case cases[] = {
      {"error output to the log", "echo sortie\necho erreur >&2\necho encore\n", "sortie\nencore\n",
       "erreur"},
      {"bare LF lines", "printf 'a\\nb\\nc'\n", "a\nb\nc", ""},
      {"CR LF lines", "printf 'a\\r\\nb\\r\\n'\n", "a\r\nb\r\n", ""},
      {"text after NUL kept", "printf 'avant\\000apres\\n'\n", std::string("avant\0apres\n", 12),
       ""},
      {"UTF-8 mark kept", "printf '\\357\\273\\277caf\\303\\251\\n'\n",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9\n",
       ""},
      {"silent", "exit 3\n", "", ""},
      {"standard input at its end", "if read line; then echo lu; else echo fin; fi\n", "fin\n", ""},
      {"big error output first", "head -c 1048576 /dev/zero | tr '\\0' 'e' >&2\necho sortie\n",
       "sortie\n", std::string(65536, 'e')},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    WriteFile(www / ("s" + std::to_string(i) + ".php"), "");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interpreter = FromUtf8(WriteInterpreter("case" + std::to_string(index) + ".sh", c.script));
    Start();
    ClearLog();
    const RawResponse response = Get("/s" + std::to_string(index++) + ".php");
    EXPECT_EQ(response.Status(), 200);
    EXPECT_TRUE(response.Body == c.body) << response.Body.substr(0, 80);
    EXPECT_EQ(response.Header("Content-Length"), std::to_string(c.body.size()));
    const std::vector<LogEntry> entries = Log();
    ASSERT_EQ(entries.size(), c.logged.empty() ? 1u : 2u);
    if (!c.logged.empty()) {
      EXPECT_EQ(entries[1].level, 1);
      EXPECT_TRUE(ToUtf8(entries[1].message) == c.logged) << entries[1].message.size();
    }
  }
}

// With the real php-cli: random bytes a script writes arrive as they are,
// the log holds none of them; a warning PHP writes to its standard error
// goes to the log while the page prints whole.
TEST_F(RequestHandlerTest, RealPhpPagesArriveByteForByteAndWarningsGoToTheLog) {
  if (::access("/usr/bin/php", X_OK) != 0) GTEST_SKIP() << "php-cli is not installed";
  WriteFile(www / "random.php",
            "<?php $bytes = random_bytes(4096);\n"
            "file_put_contents('sent.bin', $bytes);\n"
            "echo $bytes;");
  WriteFile(www / "warning.php", "<?php echo \"début\\n\";\necho $absente;\necho \"fin\\n\";");
  interpreter = u"/usr/bin/php -d display_errors=stderr -d log_errors=0";
  Start();

  const RawResponse random = Get("/random.php");
  EXPECT_EQ(random.Status(), 200);
  ASSERT_EQ(random.Body.size(), 4096u);
  // Compared whole: any byte changed, added or lost shows.
  EXPECT_TRUE(random.Body == test::ReadFileBytes((www / "sent.bin").string()));
  const std::vector<LogEntry> afterRandom = Log();
  ASSERT_EQ(afterRandom.size(), 1u) << "the binary page went into the log";

  ClearLog();
  const RawResponse warned = Get("/warning.php");
  EXPECT_EQ(warned.Status(), 200);
  EXPECT_EQ(warned.Body, "début\nfin\n");
  const std::vector<LogEntry> entries = Log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].level, 1);
  const std::string warning = ToUtf8(entries[1].message);
  EXPECT_NE(warning.find("Warning"), std::string::npos) << warning;
  EXPECT_NE(warning.find("absente"), std::string::npos) << warning;
}

// Nothing of the server's own environment but the search path, the
// temporary folder and the locale reaches a command-line script.
TEST_F(RequestHandlerTest, RealPhpSeesACleanEnvironment) {
  if (::access("/usr/bin/php", X_OK) != 0) GTEST_SKIP() << "php-cli is not installed";
  WriteFile(www / "env.php",
            "<?php foreach (['VELANOX_SECRET_TEST', 'HOME', 'PATH'] as $name) {\n"
            "  echo $name, '=', var_export(getenv($name), true), '|',\n"
            "    var_export($_SERVER[$name] ?? null, true), \"\\n\";\n"
            "}");
  interpreter = u"/usr/bin/php";
  ::setenv("VELANOX_SECRET_TEST", "1", 1);
  ::setenv("HOME", folder.c_str(), 0);
  Start();
  const RawResponse response = Get("/env.php");
  ::unsetenv("VELANOX_SECRET_TEST");
  const std::string path = std::getenv("PATH");
  EXPECT_EQ(response.Body, "VELANOX_SECRET_TEST=false|NULL\nHOME=false|NULL\nPATH='" + path +
                               "'|'" + path + "'\n");
}

TEST_F(RequestHandlerTest, ScriptPathReachesTheInterpreterAsOneArgument) {
  const std::string name = "a b \"q\" 'r' $(touch pwned) `touch pwned2`; touch pwned3 & x.php";
  WriteFile(www / "sub" / name, "");
  const std::string encoded =
      "/sub/a%20b%20%22q%22%20%27r%27%20%24%28touch%20pwned%29%20%60touch%20pwned2%60%3B%20touch%"
      "20pwned3%20%26%20x.php";
  const std::string script = "printf '%s|' \"$#\" \"$@\" \"$(pwd -P)\"\n";
  struct Case {
    const char* name;
    std::string interpreterSuffix;
    std::string arguments;
  };
  const Case cases[] = {
      {"plain", "", "1|"},
      {"with options", " -n -d 'x=1 2'", "4|-n|-d|x=1 2|"},
  };
  const std::string program = WriteInterpreter("args.sh", script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interpreter = FromUtf8(program + c.interpreterSuffix);
    Start();
    const RawResponse response = Get(encoded);
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body,
              c.arguments + (www / "sub" / name).string() + "|" + (www / "sub").string() + "|");
  }
  for (const char* marker : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(www / "sub" / marker)) << marker;
    EXPECT_FALSE(fs::exists(folder / marker)) << marker;
    EXPECT_FALSE(fs::exists(fs::current_path() / marker)) << marker;
  }
}

TEST_F(RequestHandlerTest, ScriptsNeverRunAsProgramsWithOrWithoutAnInterpreter) {
  // Executable, so that running the script itself as a program would show.
  WriteFile(www / "self.php", "#!/bin/sh\ntouch ran\necho ran\n");
  fs::permissions(www / "self.php", fs::perms::owner_all);
  // A blank setting takes php-cgi from PATH, else php; a missing program
  // is answered 502 with the page that names the setting.
  const bool phpOnPath = !site::FindInSearchPath("php-cgi", std::getenv("PATH")).empty() ||
                         !site::FindInSearchPath("php", std::getenv("PATH")).empty();
  struct Case {
    const char* name;
    String interpreter;
    int status;
  };
  const Case cases[] = {{"empty", u"", phpOnPath ? 200 : 502},
                        {"blanks", u"   ", phpOnPath ? 200 : 502},
                        {"missing program", u"/nonexistent/php", 502}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interpreter = c.interpreter;
    Start();
    {
      const std::lock_guard<std::mutex> lock(logLock);
      log.clear();
    }
    const RawResponse response = Get("/self.php");
    EXPECT_EQ(response.Status(), c.status);
    const std::vector<LogEntry> entries = Log();
    ASSERT_GE(entries.size(), 1u);
    if (c.status == 502) {
      EXPECT_NE(response.Body.find("Erreur 502"), std::string::npos);
      EXPECT_NE(response.Body.find("php"), std::string::npos);
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(ToUtf8(entries[1].message).rfind("PHP introuvable : ", 0), 0u);
      EXPECT_EQ(entries[1].level, 0);
    }
  }
  EXPECT_FALSE(fs::exists(www / "ran"));
}

TEST_F(RequestHandlerTest, OddEntriesAreNotServed) {
  ::mkfifo((www / "pipe").c_str(), 0644);
  Start();
  EXPECT_EQ(Get("/pipe").Status(), 404);
  EXPECT_EQ(Get("/" + std::string(5000, 'n')).Status(), 404);
}

// ---- what a request may reach ---------------------------------------------

constexpr const char* kPhp = "/usr/bin/php";

// Whether a script, a file or a folder answers is decided on what is opened
// once the document's dot segments are applied, so no spelling of a path
// sends a script's source; going through a file as if it were a folder is
// refused as the system's own lookup refuses it.
TEST_F(RequestHandlerTest, NoRequestReturnsTheSourceOfAScript) {
  if (::access(kPhp, X_OK) != 0) GTEST_SKIP() << "php-cli is not installed";
  WriteFile(www / "test.php", "<?php echo 'ran:' . basename(__FILE__); // SOURCE-MARK\n");
  WriteFile(www / "index.html", "index");
  fs::create_directory(www / "sub");
  fs::create_symlink("test.php", www / "source.txt");
  interpreter = FromUtf8(kPhp);
  Start();
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/test.php", 200, "ran:test.php"},
      {"/sub/../test.php", 200, "ran:test.php"},
      {"/test.php/.", 404, nullptr},
      {"/test.php/x/..", 404, nullptr},
      {"/test.php%2f.", 404, nullptr},
      {"/test.php/%2e", 404, nullptr},
      {"/test.php%5c.", 404, nullptr},
      {"/test.php/", 404, nullptr},
      {"/test.php/./", 404, nullptr},
      {"/test.php//", 404, nullptr},
      {"/test.php/..", 404, nullptr},
      {"/index.html/..", 404, nullptr},
      {"/index.html/.", 404, nullptr},
      {"/index.html/../test.php", 404, nullptr},
      // A link names a file that is a script: it runs, it is not sent.
      {"/source.txt", 200, "ran:test.php"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(response.Body, c.body);
    }
    EXPECT_EQ(response.Body.find("SOURCE-MARK"), std::string::npos);
    EXPECT_EQ(response.Body.find("<?php"), std::string::npos);
  }
}

// Names beginning with "." (a checkout's .env, .git, .htpasswd) are neither
// served nor listed, except the root's /.well-known/ folder.
TEST_F(RequestHandlerTest, NamesBeginningWithADotAreHidden) {
  WriteFile(www / ".env", "SECRET=1");
  WriteFile(www / ".git" / "config", "[core] SECRET");
  WriteFile(www / ".htpasswd", "jean:SECRET");
  WriteFile(www / "sub" / ".secret", "SECRET");
  WriteFile(www / "sub" / ".well-known" / "x.txt", "SECRET");
  WriteFile(www / "sub" / "visible.txt", "visible");
  WriteFile(www / ".well-known" / "security.txt", "Contact: x");
  WriteFile(www / ".well-known" / "acme-challenge" / "token", "jeton");
  WriteFile(www / "top.txt", "top");
  Start();
  struct Case {
    const char* target;
    int status;
    std::vector<std::string> listed;    // names a listing shows
    std::vector<std::string> unlisted;  // names it must not show
  };
  const Case cases[] = {
      {"/.env", 404, {}, {}},
      {"/%2eenv", 404, {}, {}},
      {"/.git/config", 404, {}, {}},
      {"/.git/", 404, {}, {}},
      {"/.git/../top.txt", 404, {}, {}},
      {"/.htpasswd", 404, {}, {}},
      {"/sub/.secret", 404, {}, {}},
      {"/sub/.well-known/x.txt", 404, {}, {}},
      {"/.well-known/security.txt", 200, {}, {}},
      {"/.well-known/acme-challenge/token", 200, {}, {}},
      {"/.well-known/acme-challenge/", 200, {"token"}, {}},
      {"/sub", 200, {"visible.txt"}, {".secret", ".well-known/"}},
      {"/.", 200, {"top.txt", ".well-known/"}, {".env", ".git/", ".htpasswd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_EQ(response.Body.find("SECRET"), std::string::npos);
    for (const std::string& name : c.listed) {
      EXPECT_NE(response.Body.find(">" + name + "</a>"), std::string::npos) << name;
    }
    for (const std::string& name : c.unlisted) {
      EXPECT_EQ(response.Body.find(">" + name + "</a>"), std::string::npos) << name;
    }
  }
}

// ---- listings --------------------------------------------------------------

// Each link is the entry's absolute path on this server, percent-encoded,
// with no scheme, host or port, so it leads to the entry whatever address,
// port or name the client used, and the folder asked with or without its
// final "/".
TEST_F(RequestHandlerTest, ListingLinksAreAbsolutePathsOnThisServer) {
  WriteFile(www / "docs" / "notes.txt", "notes");
  WriteFile(www / "deep" / "er" / "f #1?.txt", "f");
  WriteFile(www / "top.txt", "top");
  for (const fs::path& path : {www / "docs" / "notes.txt", www / "deep" / "er" / "f #1?.txt",
                               www / "top.txt", www / "docs", www / "deep"}) {
    SetListedTime(path);
  }
  Start();
  const std::string notes = Row("/docs/notes.txt", "notes.txt", "5 o", kListedDate);
  const std::string f = Row("/deep/er/f%20%231%3F.txt", "f #1?.txt", "1 o", kListedDate);
  struct Case {
    const char* target;
    std::string body;  // empty: refused
    const char* link;  // a link of the page, and what it leads to
    const char* content;
  };
  const Case cases[] = {
      {"/docs", ListingBody("/", notes), "/docs/notes.txt", "notes"},
      {"/docs/", ListingBody("/", notes), "/docs/notes.txt", "notes"},
      {"/docs//", ListingBody("/", notes), "/docs/notes.txt", "notes"},
      {"/docs/.", ListingBody("/", notes), "/docs/notes.txt", "notes"},
      {"/top.txt/../docs", "", nullptr, nullptr},  // through a file: refused
      {"/deep/../docs/", ListingBody("/", notes), "/docs/notes.txt", "notes"},
      {"/deep/er", ListingBody("/deep/", f), "/deep/er/f%20%231%3F.txt", "f"},
      {"/deep%5cer%5c", ListingBody("/deep/", f), "/deep/er/f%20%231%3F.txt", "f"},
      // The root has no parent link.
      {"/.",
       kListingHead + kColumnsRow + Row("/deep/", "deep/", "-", kListedDate) +
           Row("/docs/", "docs/", "-", kListedDate) +
           Row("/top.txt", "top.txt", "3 o", kListedDate) + kListingTail,
       "/top.txt", "top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse listing = Get(c.target);
    if (c.body.empty()) {
      EXPECT_EQ(listing.Status(), 404);
      continue;
    }
    EXPECT_EQ(listing.Status(), 200);
    EXPECT_EQ(TableOf(listing.Body), c.body);
    const RawResponse followed = Get(c.link);
    EXPECT_EQ(followed.Status(), 200);
    EXPECT_EQ(followed.Body, c.content);
  }
}

// ---- pages and log ---------------------------------------------------------

// A page names the document the client asked for, never a local path; the
// log keeps the local path for the user.
TEST_F(RequestHandlerTest, PagesNameTheRequestedPathButNeverALocalOne) {
  WriteFile(www / "locked.txt", "verrouillé");
  fs::create_directory(www / "sub");
  fs::permissions(www / "locked.txt", fs::perms::none);
  // The site must stay reachable for an unprivileged file-system identity.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // Root opens any file: the server's threads, all started from here, check
  // files as "nobody" instead, so that the locked file cannot be opened.
  const bool privileged = ::geteuid() == 0;
  if (privileged) ::setfsuid(65534);
  Start();
  struct Case {
    const char* target;
    int status;
    std::string document;  // as the page shows it
    std::string logged;    // the local detail the log keeps
  };
  const std::string site = www.string();
  const Case cases[] = {
      {"/absent.txt", 404, "/absent.txt", "Erreur 404 : " + site + "/absent.txt"},
      {"/sub/absent/", 404, "/sub/absent/", "Erreur 404 : " + site + "/sub/absent"},
      {"/../secret.txt", 404, "/../secret.txt", "Erreur 404 : " + site + "/../secret.txt"},
      {"/locked.txt", 500, "/locked.txt",
       "Impossible d'ouvrir le fichier \"" + site + "/locked.txt\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ClearLog();
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_EQ(response.Body.find(folder.string()), std::string::npos) << response.Body;
    EXPECT_NE(response.Body.find("\"" + c.document + "\""), std::string::npos) << response.Body;
    EXPECT_NE(response.Body.find("Erreur " + std::to_string(c.status)), std::string::npos);
    EXPECT_TRUE(Logged(c.logged));
  }
  if (privileged) ::setfsuid(0);
}

// Control characters of what the client sent are logged as visible escapes,
// so one request is one entry of one line and no client writes a line of
// its choosing into the log.
TEST_F(RequestHandlerTest, ControlCharactersOfRequestsAreEscapedInTheLog) {
  WriteFile(www / "x.txt", "x");
  Start();
  const std::string site = www.string();
  struct Case {
    const char* target;
    std::string entry;     // the request's entry
    std::string notFound;  // the 404 entry, when the answer is one
  };
  const Case cases[] = {
      {"/a%0d%0a[2015/04/20%2014:03:05]:D%C3%A9sactivation%20du%20serveur%20HTTP.",
       "Requete(GET,/a\\r\\n[2015/04/20 14:03:05]:Désactivation du serveur HTTP.,)",
       "Erreur 404 : " + site + "/a\\r\\n[2015/04/20 14:03:05]:Désactivation du serveur HTTP."},
      {"/x.txt?q=%0d%0a[faux]%1b[31m", "Requete(GET,/x.txt,q=\\r\\n[faux]\\x1B[31m)", ""},
      {"/x.txt?a=1&b=2", "Requete(GET,/x.txt,a=1&b=2)", ""},
      {"/tab%09%7f%c2%85", "Requete(GET,/tab\\t\\x7F\\x85,)",
       "Erreur 404 : " + site + "/tab\\t\\x7F\\x85"},
      // A backslash separates segments: the local path has a "/" there.
      {"/s%e2%80%a8p%5cq", "Requete(GET,/s\\u2028p\\\\q,)",
       "Erreur 404 : " + site + "/s\\u2028p/q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ClearLog();
    Get(c.target);
    const std::vector<LogEntry> entries = Log();
    ASSERT_EQ(entries.size(), c.notFound.empty() ? 1u : 2u);
    EXPECT_EQ(ToUtf8(entries[0].message), c.entry);
    if (!c.notFound.empty()) {
      EXPECT_EQ(ToUtf8(entries[1].message), c.notFound);
    }
    for (const LogEntry& entry : entries) {
      for (const char16_t ch : entry.message) {
        EXPECT_FALSE(ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || ch == 0x2028 || ch == 0x2029)
            << "control character " << static_cast<int>(ch);
      }
    }
  }
}

// The request entry keeps the query string's parameters; a body is logged
// by its size only, so form fields such as passwords never reach the log.
TEST_F(RequestHandlerTest, RequestEntryKeepsTheQueryAndOnlyTheSizeOfABody) {
  WriteFile(www / "x.txt", "x");
  Start();
  const std::string form = "utilisateur=jean&motdepasse=S3cret%21";
  const std::string json = "{\"motdepasse\":\"S3cret!\"}";
  const auto post = [](const std::string& target, const std::string& type,
                       const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string formType = "application/x-www-form-urlencoded";
  struct Case {
    const char* name;
    std::string request;
    std::string entry;
  };
  const Case cases[] = {
      {"form", post("/x.txt", formType, form), "Requete(POST,/x.txt,(corps de 37 octets))"},
      {"form and query", post("/x.txt?page=2&tri=nom", formType, form),
       "Requete(POST,/x.txt,page=2&tri=nom (corps de 37 octets))"},
      {"other body", post("/x.txt?id=7", "application/json", json),
       "Requete(POST,/x.txt,id=7 (corps de 24 octets))"},
      {"empty body", post("/x.txt", formType, ""), "Requete(POST,/x.txt,)"},
      {"query only", "GET /x.txt?a=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "Requete(GET,/x.txt,a=1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    EXPECT_EQ(Exchange(c.request).Status(), 200);
    const std::vector<LogEntry> entries = Log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(ToUtf8(entries[0].message), c.entry);
    EXPECT_FALSE(Logged("S3cret"));
  }
}

// ---- character sets --------------------------------------------------------

// A text the handler generates (404 page, script output) that holds a
// character ISO-8859-1 lacks goes out in UTF-8 and says so, and a listing
// always does; every other answer keeps its bytes and type; nothing after a
// NUL is lost.
TEST_F(RequestHandlerTest, GeneratedTextsThatLatin1CannotCarryGoOutInUtf8) {
  if (::access(kPhp, X_OK) != 0) GTEST_SKIP() << "php-cli is not installed";
  WriteFile(www / "u" / "reçu €.pdf", "pdf");
  WriteFile(www / "l" / "reçu.pdf", "pdf");
  SetListedTime(www / "u" / "reçu €.pdf");
  SetListedTime(www / "l" / "reçu.pdf");
  WriteFile(www / "euro.txt", "5 €");
  WriteFile(www / "euro.php", "<?php echo \"A€B\";");
  WriteFile(www / "latin.php", "<?php echo \"é\";");
  WriteFile(www / "nul.php", "<?php echo \"avant\\0après €\";");
  WriteFile(www / "nul-latin.php", "<?php echo \"a\\0é\";");
  interpreter = FromUtf8(kPhp);
  Start();
  const std::string utf8 = "text/html; charset=UTF-8";
  const std::string latin1 = "text/html; charset=ISO-8859-1";
  struct Case {
    const char* target;
    int status;
    std::string contentType;
    std::string body;
  };
  const Case cases[] = {
      {"/u", 200, utf8,
       ListingBody("/", Row("/u/re%C3%A7u%20%E2%82%AC.pdf", "reçu €.pdf", "3 o", kListedDate))},
      {"/u/re%C3%A7u%20%E2%82%AC.pdf", 200, "application/pdf", "pdf"},
      // A listing is UTF-8 even when ISO-8859-1 could carry it.
      {"/l", 200, utf8, ListingBody("/", Row("/l/re%C3%A7u.pdf", "reçu.pdf", "3 o", kListedDate))},
      {"/%E2%82%AC", 404, utf8,
       "<html><head><title>VELANOX : Erreur 404</title></head><body><b>VELANOX</b><hr>"
       "Erreur 404 : l'url spécifiée \"/€\" est introuvable sur ce serveur.</body></html>"},
      {"/%C3%A9", 404, latin1, NotFoundBody("/é")},
      // A script's page is its bytes, labelled as PHP labels it.
      {"/euro.php", 200, utf8, "A€B"},
      {"/latin.php", 200, utf8, "é"},
      {"/nul.php", 200, utf8, std::string("avant") + '\0' + "après €"},
      {"/nul-latin.php", 200, utf8, std::string("a\0é", 4)},
      // A file's own UTF-8 text is labelled as such (TextCharset.h).
      {"/euro.txt", 200, "text/plain; charset=utf-8", "5 €"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_EQ(response.Header("Content-Type"), c.contentType);
    EXPECT_TRUE(TableOf(response.Body) == c.body) << response.Body;
  }
}

// ---- scripts past their time ----------------------------------------------

// A script still running after the time limit is ended with everything it
// started and answered 504 with a short page; the log says which script and
// why. On the command line its process group gets SIGTERM, SIGKILL 2 s
// later; through FastCGI its worker's group is killed and the pool replaces
// the worker.
TEST_F(RequestHandlerTest, AScriptPastItsTimeLimitIsEndedAndAnswered504) {
  const std::string pids = (folder / "pids").string();
  const std::string recordPids = "file_put_contents('" + pids + "', $pids);\n";
  WriteFile(www / "forever.php",
            "<?php $pids = getmypid();\n" + recordPids + "while (true) sleep(1);\n");
  WriteFile(www / "deaf.php", "<?php pcntl_signal(SIGTERM, SIG_IGN); $pids = getmypid();\n" +
                                  recordPids + "while (true) usleep(100000);\n");
  WriteFile(www / "family.php",
            "<?php $pids = getmypid() . ' ' . trim(shell_exec('sleep 300 >/dev/null 2>&1 & echo "
            "$!'));\n" +
                recordPids + "while (true) sleep(1);\n");
  WriteFile(www / "quick.php", "<?php usleep(200000); echo 'fini';");
  WriteFile(www / "slow.php", "<?php usleep(1500000); echo 'lent';");
  struct Way {
    const char* interpreter;
    bool fastCgi;
  };
  const Way ways[] = {{"/usr/bin/php", false}, {"/usr/bin/php-cgi", true}};
  struct Case {
    const char* target;
    int limit;  // seconds, 0: none
    int status;
    const char* body;      // null: the 504 page
    bool commandLineOnly;  // php-cgi has no signal functions
  };
  const Case cases[] = {
      {"/forever.php", 1, 504, nullptr, false}, {"/deaf.php", 1, 504, nullptr, true},
      {"/family.php", 1, 504, nullptr, false},  {"/quick.php", 1, 200, "fini", false},
      {"/slow.php", 0, 200, "lent", false},
  };
  int waysRun = 0;
  for (const Way& way : ways) {
    if (::access(way.interpreter, X_OK) != 0) continue;
    ++waysRun;
    interpreter = FromUtf8(way.interpreter);
    for (const Case& c : cases) {
      if (c.commandLineOnly && way.fastCgi) continue;
      SCOPED_TRACE(std::string(way.interpreter) + " " + c.target);
      scriptTimeLimit = c.limit;
      Start();  // the limit is part of the settings of a start
      fs::remove(pids);
      ClearLog();
      const RawResponse response = Get(c.target);
      EXPECT_EQ(response.Status(), c.status);
      if (c.body != nullptr) {
        EXPECT_EQ(response.Body, c.body);
        continue;
      }
      const std::string page =
          "<html><head><title>VELANOX : Erreur 504</title></head><body><b>VELANOX</b>"
          "<hr>Erreur 504 : le script \"" +
          std::string(c.target) +
          "\" n'a pas terminé dans le délai de 1 s ; il a été interrompu.</body></html>";
      // The FastCGI way's pages go out in UTF-8, the command line's in ISO-8859-1.
      EXPECT_EQ(response.Body, way.fastCgi ? page : Latin1(page));
      EXPECT_TRUE(
          Logged("Script interrompu après 1 s (délai dépassé) : " + www.string() + c.target));
      // Every process the script was and started has ended.
      std::ifstream recorded(pids);
      pid_t pid = 0;
      std::vector<pid_t> started;
      while (recorded >> pid) started.push_back(pid);
      ASSERT_FALSE(started.empty()) << "the script never ran";
      EXPECT_TRUE(test::GroupEnds(started.front()));
      for (const pid_t each : started) EXPECT_TRUE(test::ProcessEnds(each)) << each;
    }
  }
  if (waysRun == 0) GTEST_SKIP() << "neither php-cli nor php-cgi is installed";
}

}  // namespace
