#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../http/RawHttpClient.h"
#include "http/CustomHTTPServer.h"
#include "net/SocketHandle.h"
#include "site/FolderListing.h"
#include "site/LocalAddress.h"
#include "site/PhpProgram.h"
#include "site/RequestHandler.h"

namespace fs = std::filesystem;
using core::FromUtf8;
using core::ToUtf8;
using test::RawHttpClient;
using test::RawResponse;

namespace {

// Each script run ends a child process, whose SIGCHLD the kernel queues
// when the spawning thread has every signal blocked for a moment. It then
// lands on any thread, and a receive that has a time-out (as the raw test
// client's has) returns EINTR, which that client reads as a closed
// connection. Holding SIGCHLD blocked on every thread of this test program
// (threads inherit the mask of the main thread) keeps it off the clients;
// the script runner gives its children a clear mask.
class BlockChildSignals : public ::testing::Environment {
 public:
  void SetUp() override {
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &childSignal, nullptr), 0);
  }
};
[[maybe_unused]] ::testing::Environment* const kBlockChildSignals =
    ::testing::AddGlobalTestEnvironment(new BlockChildSignals);

struct LogEntry {
  String message;
  int level;
};

const std::string kListingHead =
    "<html><head><title>VELANOX : Liste des fichiers</title></head><body><b>VELANOX</b><hr>"
    "Liste des fichiers :<br><br><table>";
const std::string kListingTail = "</table></body></html>";

// The page text as the server sends it: ISO-8859-1.
std::string Latin1(const std::string& utf8) {
  const String text = FromUtf8(utf8);
  std::string bytes;
  for (const char16_t c : text) bytes += static_cast<char>(c);
  return bytes;
}

std::string NotFoundBody(const std::string& document, const std::string& mendedPath) {
  return Latin1(
      "<html><head><title>VELANOX : Erreur 404</title></head><body><b>VELANOX</b><hr>"
      "Erreur 404 : l'url spécifiée \"" +
      document + "\" est introuvable sur ce serveur." + mendedPath + "</body></html>");
}

// A program folder with its www folder, the handler over it and a real
// server on a loopback port of the system's choice.
class RequestHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "velanox-site-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = fs::canonical(pattern);
    www = folder / "www";
    fs::create_directory(www);
  }
  void TearDown() override {
    server.reset();
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder, ignored);
  }

  void Start() {
    site::HandlerHost host;
    host.writeLog = [this](const String& message, int level) {
      const std::lock_guard<std::mutex> lock(logLock);
      if (failLog) throw std::runtime_error("Erreur E/S 28");
      log.push_back({message, level});
    };
    host.interpreter = [this] { return interpreter; };
    host.portText = [this] { return portText; };
    handler = std::make_unique<site::RequestHandler>(FromUtf8(folder.string() + "/"), host);
    server = std::make_unique<VxHTTPServer>();
    server->SetKeepAlive(true);
    server->OnCommandGet = [this](VxContext* context, VxHTTPRequestInfo& request,
                                  VxHTTPResponseInfo& response) {
      handler->CommandGet(context, request, response);
    };
    VxSocketHandle* binding = server->Bindings().Add();
    binding->SetIP(u"127.0.0.1");
    binding->SetPort(0);
    server->SetActive(true);
    port = server->Bindings()[0]->Port();
  }

  RawResponse Request(const std::string& method, const std::string& target) {
    RawHttpClient client(port);
    EXPECT_TRUE(client.Connected());
    client.Send(method + " " + target +
                " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    return client.ReadResponse(method == "HEAD");
  }
  RawResponse Get(const std::string& target) { return Request("GET", target); }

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

  fs::path folder;
  fs::path www;
  String interpreter;
  String portText = u"8090";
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
  EXPECT_EQ(missing.Body, NotFoundBody("/", folder.string() + "/www/index.html"));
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
  EXPECT_EQ(entries[1].message, u"Erreur 404");
  EXPECT_EQ(entries[1].level, 1);
  EXPECT_EQ(entries[2].message, u"Requete(GET,/,)");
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

TEST_F(RequestHandlerTest, FoldersAreListedWithAndWithoutFinalSlash) {
  WriteFile(www / "sub" / "f.txt", "f");
  Start();
  const std::string address = ToUtf8(FindLocalIP());
  struct Case {
    const char* target;
    const char* link;
  };
  const Case cases[] = {{"/sub", "//sub/f.txt"}, {"/sub/", "//sub//f.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=ISO-8859-1");
    EXPECT_EQ(response.Body, kListingHead + "<tr><td><a href=\"http://" + address + ":8090" +
                                 c.link + "\">f.txt</a></td></tr>\r\n" + kListingTail);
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

TEST_F(RequestHandlerTest, ListingShowsFilesAndMarkedFoldersButNotPlainFolders) {
  const fs::path sub = www / "sub";
  WriteFile(sub / "file.txt", "1");
  fs::create_directory(sub / "plain");
  fs::create_directory(sub / ".hidden");
  fs::create_directory(sub / "readonly");
  fs::permissions(sub / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directory_symlink(sub / "plain", sub / "link-to-folder");
  ::mkfifo((sub / "pipe").c_str(), 0644);
  portText = u"0x1F9A";
  Start();
  const RawResponse response = Get("/sub");
  ASSERT_EQ(response.Status(), 200);

  // The rows, in the order the file system enumerates the folder.
  std::vector<std::string> expectedNames;
  for (const fs::directory_entry& entry : fs::directory_iterator(sub)) {
    const std::string name = entry.path().filename().string();
    if (name != "plain") expectedNames.push_back(name);
  }
  std::string rows;
  const std::string address = ToUtf8(FindLocalIP());
  for (const std::string& name : expectedNames) {
    rows += "<tr><td><a href=\"http://" + address + ":0x1F9A//sub/" + name + "\">" + name +
            "</a></td></tr>\r\n";
  }
  EXPECT_EQ(response.Body, kListingHead + rows + kListingTail);
  EXPECT_EQ(expectedNames.size(), 5u);
}

TEST_F(RequestHandlerTest, ListingEscapesNamesAndEncodesLinks) {
  WriteFile(www / "d" / "<b>&\"'x?.txt", "1");
  WriteFile(www / "e" / "a #1 é.txt", "2");
  Start();
  const std::string address = ToUtf8(FindLocalIP());
  struct Case {
    const char* target;
    std::string row;
  };
  const Case cases[] = {
      {"/d",
       "<tr><td><a href=\"http://" + address +
           ":8090//d/%3Cb%3E&amp;%22%27x%3F.txt\">&lt;b&gt;&amp;&quot;&#39;x?.txt</a></td></tr>"},
      {"/e", "<tr><td><a href=\"http://" + address + ":8090//e/a%20%231%20%C3%A9.txt\">a #1 " +
                 Latin1("é") + ".txt</a></td></tr>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Get(c.target).Body, kListingHead + c.row + "\r\n" + kListingTail);
  }
  // The encoded link leads back to the file.
  EXPECT_EQ(Get("/e/a%20%231%20%C3%A9.txt").Body, "2");
}

TEST_F(RequestHandlerTest, NotFoundPageEscapesTheDocumentAndThePath) {
  fs::create_directory(www / "a&b");
  Start();
  const RawResponse response = Get("/a&b/%3Cscript%3Ealert(1)%3C/script%3E");
  EXPECT_EQ(response.Status(), 404);
  EXPECT_EQ(response.Body,
            NotFoundBody("/a&amp;b/&lt;script&gt;alert(1)&lt;/script&gt;",
                         folder.string() + "/www/a&amp;b/&lt;script&gt;alert(1)&lt;/script&gt;"));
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

TEST_F(RequestHandlerTest, SymbolicLinksAreFollowedOnlyInsideTheSiteFolder) {
  WriteFile(folder / "outside" / "secret.txt", "SECRET");
  WriteFile(www / "real" / "inner.txt", "inner");
  fs::create_symlink(www / "real" / "inner.txt", www / "in-link.txt");
  fs::create_symlink("real/inner.txt", www / "relative-link.txt");
  fs::create_symlink(folder / "outside" / "secret.txt", www / "out-link.txt");
  fs::create_symlink("../outside/secret.txt", www / "relative-out.txt");
  fs::create_directory_symlink(folder / "outside", www / "out-dir");
  fs::create_directory_symlink(www / "real", www / "in-dir");
  Start();
  struct Case {
    const char* target;
    int status;
    const char* body;  // null: only the status is checked
  };
  const Case cases[] = {
      {"/in-link.txt", 200, "inner"},
      {"/relative-link.txt", 200, "inner"},
      {"/in-dir/inner.txt", 200, "inner"},
      {"/in-dir/", 200, nullptr},
      {"/out-link.txt", 404, nullptr},
      {"/relative-out.txt", 404, nullptr},
      {"/out-dir/secret.txt", 404, nullptr},
      {"/out-dir/", 404, nullptr},
      {"/out-dir", 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse response = Get(c.target);
    EXPECT_EQ(response.Status(), c.status);
    if (c.body) {
      EXPECT_EQ(response.Body, c.body);
    }
    EXPECT_EQ(response.Body.find("SECRET"), std::string::npos);
    EXPECT_EQ(response.Body.find("secret.txt\">"), std::string::npos);
  }
}

TEST_F(RequestHandlerTest, TwoRequestsForOneFileAtOnceAreBothServed) {
  const std::string content(1 << 20, 'z');
  WriteFile(www / "big.bin", content);
  Start();
  RawHttpClient first(port);
  RawHttpClient second(port);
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
      {"GET", "/x.txt?a=1&b=deux%20mots", u"Requete(GET,/x.txt,a=1\r\nb=deux mots)"},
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
  EXPECT_EQ(ok.Body, "ok\r\n");
  EXPECT_EQ(ok.Header("Content-Type"), "text/html; charset=ISO-8859-1");

  const RawResponse read = Get("/sub/read.php");
  EXPECT_EQ(read.Status(), 200);
  EXPECT_EQ(read.Body, "relatif\r\n" + (www / "sub" / "read.php").string() + "\r\n");

  const std::vector<LogEntry> entries = Log();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].message, u"ok\r\n");
  EXPECT_EQ(entries[1].level, 1);
}

TEST_F(RequestHandlerTest, ScriptNamesEndingInPhpRunTheInterpreter) {
  interpreter = FromUtf8(WriteInterpreter("fake.sh", "echo \"script $(basename \"$1\")\"\n"));
  struct Case {
    const char* file;
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"Page.PHP", "/Page.PHP", "script Page.PHP\r\n"},
      {"b.pHp", "/b.pHp", "script b.pHp\r\n"},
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

TEST_F(RequestHandlerTest, InterpreterOutputBecomesTheAnswer) {
  struct Case {
    const char* name;
    const char* script;
    std::string body;
  };
  const Case cases[] = {
      {"error replaces output", "echo sortie\necho erreur >&2\necho encore\n", "erreur\r\n"},
      {"bare LF lines", "printf 'a\\nb\\nc'\n", "a\r\nb\r\nc\r\n"},
      {"CR LF lines", "printf 'a\\r\\nb\\r\\n'\n", "a\r\nb\r\n"},
      {"text after NUL dropped", "printf 'avant\\000apres\\n'\n", "avant\r\n"},
      {"UTF-8 mark", "printf '\\357\\273\\277caf\\303\\251\\n'\n", "caf\xe9\r\n"},
      {"silent", "exit 3\n", ""},
      {"standard input at its end", "if read line; then echo lu; else echo fin; fi\n", "fin\r\n"},
      {"big error output first", "head -c 1048576 /dev/zero | tr '\\0' 'e' >&2\necho sortie\n",
       std::string(1 << 20, 'e') + "\r\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    WriteFile(www / ("s" + std::to_string(i) + ".php"), "");
  Start();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interpreter = FromUtf8(WriteInterpreter("case" + std::to_string(index) + ".sh", c.script));
    {
      const std::lock_guard<std::mutex> lock(logLock);
      log.clear();
    }
    const RawResponse response = Get("/s" + std::to_string(index++) + ".php");
    EXPECT_EQ(response.Status(), 200);
    EXPECT_TRUE(response.Body == c.body) << response.Body.substr(0, 80);
    EXPECT_EQ(response.Header("Content-Length"), std::to_string(c.body.size()));
    const std::vector<LogEntry> entries = Log();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].level, 1);
    EXPECT_EQ(entries[1].message.size(), c.body.size());
  }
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
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interpreter = FromUtf8(program + c.interpreterSuffix);
    const RawResponse response = Get(encoded);
    EXPECT_EQ(response.Status(), 200);
    EXPECT_EQ(response.Body,
              c.arguments + (www / "sub" / name).string() + "|" + (www / "sub").string() + "|\r\n");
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
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interpreter = c.interpreter;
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

}  // namespace
