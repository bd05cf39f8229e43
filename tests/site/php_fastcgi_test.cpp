// PHP through php-cgi as a FastCGI pool, seen from an HTTP client: the real
// server, the real request handler and the real /usr/bin/php-cgi, with one
// small script per behaviour.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/CustomHTTPServer.h"
#include "site/FastCgiPool.h"
#include "site/PhpGateway.h"
#include "site/RequestHandler.h"
#include "site/ServingSettings.h"
#include "site/SiteServer.h"
#include "support/Ports.h"
#include "support/ProcessProbe.h"
#include "support/RawClient.h"
#include "support/ScriptOutput.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;
using core::FromUtf8;
using core::ToUtf8;
using test::RawClient;
using test::RawResponse;
using test::ReadFileBytes;

using test::Variables;

namespace {

// Also the program looked for among this process's live children. The counting script below ends
// in an exec of this path, so its workers are found under it too.
constexpr const char* kPhpCgi = "/usr/bin/php-cgi";

// Bytes 0..255 repeated up to `size`: every byte value, NUL and CR LF included.
std::string BinaryPattern(size_t size) {
  std::string bytes(size, '\0');
  // The step of 7 is odd, so 256 consecutive indexes give each byte value once. Adding i / 256
  // shifts every block by one from the block before: index 0 gives 0, index 1 gives 7, and index
  // 256 gives 1792 + 1, which is 1 in its low byte. Neighbouring blocks therefore differ, and a
  // block lost or doubled shows in the comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

// Waits until the file at `path` holds something; false past the safety
// limit. Scripts write their process id this way.
bool WaitForFile(const fs::path& path) {
  // Looks at the content and not at the existence of the file, because file_put_contents creates
  // the file before it writes into it. A test that went on at the creation could read an empty id.
  return test::WaitUntil([&] { return !ReadFileBytes(path.string()).empty(); });
}

// The process id a script wrote to `path`.
pid_t RecordedId(const fs::path& path) {
  // std::stoi throws on empty text, so a caller first waits with WaitForFile.
  return static_cast<pid_t>(std::stoi(ReadFileBytes(path.string())));
}

// One call of the host's writeLog. The tests expect level 0 when PHP is missing or a worker dies,
// and level 1 for a script's error output and for the time limit.
struct LogEntry {
  String message;
  int level;
};

// How many lines the file holds (0 when it does not exist).
size_t LineCount(const fs::path& path) {
  const std::string text = ReadFileBytes(path.string());
  // Counts the line ends, so a last line still being written is not counted.
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// How many entries the folder holds (0 when it does not exist).
size_t EntryCount(const fs::path& folder) {
  std::error_code error;
  size_t count = 0;
  // The error_code overloads keep a missing folder from throwing: the constructor sets the error,
  // the loop does not run and the count is 0. This matters because the tests poll the count while
  // scripts add files.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    ++count;
  }
  return count;
}

// The most workers the handler's pool grows to on this machine.
size_t MaxWorkers() {
  // Asks the options and not a running pool, so a test can know the number before Start and build
  // its PHP setting from it.
  return site::PoolOptionsFor({kPhpCgi}).maxWorkers;
}

// A site in a temporary folder, served on a loopback port by a real server and handler. A test
// writes its scripts under www, calls Start, then speaks HTTP through Request, Get or a RawClient
// of its own. The server's callbacks reach into the handler, and the handler's pool watches an
// object inside the server, so the order in which the two are built and dropped matters.
class PhpFastCgiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves out the test body, but TearDown still runs, so StopServing has to cope with a
    // fixture that served nothing.
    if (::access(kPhpCgi, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    fs::create_directory(www);
  }
  void TearDown() override { StopServing(); }

  // As the program stops: the server first (ending the scripts that still
  // run), then PHP with the handler, while the server's script stop, which
  // the PHP pool watches, still exists; the server object last.
  void StopServing() {
    // There is no server on the first Start, or when the test was skipped. SetActive(false) comes
    // before the handler goes because the server's callbacks use the handler; the server object
    // stays until the pool that watches its script stop is gone.
    if (server) server->SetActive(false);
    handler.reset();
    server.reset();
  }

  // Serves the site with `setting` as the PHP setting and `timeLimit`
  // seconds for a script, with a new handler whose PHP starts as serving
  // starts it.
  void Start(const std::string& setting = kPhpCgi, int timeLimit = site::kDefaultScriptTimeLimit) {
    // A second Start in the same test thus replaces server, handler and pool together. The log is
    // kept, so entries from before still count.
    StopServing();
    server = std::make_unique<site::SiteServer>();
    // Many tests send several requests on one connection and check that the next answer starts
    // where it should, which needs a connection that outlives an answer.
    server->SetKeepAlive(true);
    site::HandlerHost host;
    // Requests running at the same time write here while the test thread reads, so the list is
    // touched only under the lock.
    host.writeLog = [this](const String& message, int level, int /*logMode*/) {
      const std::lock_guard<std::mutex> lock(logLock);
      log.push_back({message, level});
    };
    // This address lies inside the server, so the server is made before the handler and must
    // outlive it.
    host.scriptStop = &server->ScriptStop();
    // The folder given is the parent of www, with its trailing slash; the site is the www folder
    // below it. indexPages is copied here, so a test sets it before it calls Start.
    handler = std::make_unique<site::RequestHandler>(
        std::make_shared<const site::ServingSettings>(
            site::ServingSettings{.executableFolder = FromUtf8(folder.string() + "/"),
                                  .interpreter = FromUtf8(setting),
                                  .scriptTimeLimit = timeLimit,
                                  .indexPages = indexPages}),
        host);
    // The handler is looked up through the fixture at each request, not captured, so it must exist
    // as long as the server is active.
    server->OnCommandGet = [this](VxContext* context, VxHTTPRequestInfo& request,
                                  VxHTTPResponseInfo& response) {
      handler->CommandGet(context, request, response);
    };
    server->OnCommandOther = server->OnCommandGet;  // as the program serves every method
    // The port is known to the test only when Start returns, so no request of a test comes between
    // the opening of the port and the start of PHP.
    port = test::ListenOnLoopback(*server);
    handler->Php().Start();
  }

  void WriteFile(const fs::path& path, const std::string& content) {
    // Missing parent folders are made, so a test can write into www/sub directly. The stream is a
    // temporary: it is flushed and closed at the end of the statement, before a request can ask
    // for the file.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // A PHP setting that becomes php-cgi after noting each worker start (not
  // the "-v" check) as a line of `starts`; the starts after the first
  // `slowBeyond` (0: none) take 30 s first.
  std::string CountingPhpCgi(const fs::path& starts, size_t slowBeyond = 0) {
    // exec keeps the process id, so the id noted by the shell is the worker's own. The line is
    // appended before wc counts the lines: with slowBeyond 8 and one start after another, the
    // eighth reads 8 and goes on, the ninth reads 9 and sleeps. The "-v" branch execs before the
    // note, which keeps that check out of the count.
    const fs::path path = folder / "counting-php-cgi";
    const std::string slow = slowBeyond == 0 ? std::string()
                                             : "[ $(wc -l < '" + starts.string() + "') -gt " +
                                                   std::to_string(slowBeyond) + " ] && sleep 30\n";
    WriteFile(path, "#!/bin/sh\ncase \"$1\" in -v) exec " + std::string(kPhpCgi) +
                        " \"$@\";; esac\necho $$ >> '" + starts.string() + "'\n" + slow + "exec " +
                        kPhpCgi + " \"$@\"\n");
    // A file written through a stream has no execute permission, and the pool has to run this one
    // as a program.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // A script that notes its start as a file of `running` and then sleeps.
  void WriteSleepingScript(const std::string& name, const fs::path& running) {
    // The folder must exist first, since file_put_contents creates no folders. Each file is named
    // after the worker's process id, so EntryCount gives the number of workers that have entered
    // the script. The sleep far outlasts the 5 s limit used below, so a worker does not come free
    // by itself during that wait.
    fs::create_directories(running);
    WriteFile(www / name, "<?php file_put_contents('" + running.string() +
                              "/' . getmypid(), 'x');\nsleep(60);");
  }

  // Sends "GET `target`" on a new connection of `clients`.
  void SendGet(std::vector<std::unique_ptr<RawClient>>& clients, const std::string& target) {
    // The client stays in the vector with its connection open, and its answer is read later.
    // Sending without reading lets one thread keep many requests pending at once.
    clients.push_back(std::make_unique<RawClient>(port));
    EXPECT_TRUE(clients.back()->Send("GET " + target +
                                     " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  }

  // How many requests the handler has logged so far.
  size_t RequestsLogged() {
    size_t count = 0;
    for (const LogEntry& entry : Log()) {
      // rfind from position 0 matches only at the start of the message. The entry is there while
      // the request still waits for its answer, which lets the stop test see queued requests that
      // have no script running yet.
      if (ToUtf8(entry.message).rfind("Requete(", 0) == 0) ++count;
    }
    return count;
  }

  // One request on a connection of its own; `extra` header lines end in CR LF.
  RawResponse Request(const std::string& method, const std::string& target,
                      const std::string& extra = "", const std::string& body = "") {
    // The EXPECT forms are used because the ASSERT forms return without a value, which a function
    // with a result does not allow. A caller that gives a body also gives its Content-Length in
    // the extra lines. For HEAD the reader is told that no body follows, whatever length the head
    // announces.
    RawClient client(port);
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.Send(method + " " + target +
                            " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + extra +
                            "\r\n" + body));
    return client.ReadFramedResponse(method == "HEAD");
  }
  RawResponse Get(const std::string& target, const std::string& extra = "") {
    return Request("GET", target, extra);
  }

  std::vector<LogEntry> Log() {
    // Returns a copy made under the lock, so the callers can go through it while requests keep
    // adding entries.
    const std::lock_guard<std::mutex> lock(logLock);
    return log;
  }
  // The text may stand anywhere in the message, but the level must be equal: a message logged at
  // another level does not count.
  bool Logged(const std::string& part, int level) {
    for (const LogEntry& entry : Log()) {
      if (entry.level == level && ToUtf8(entry.message).find(part) != std::string::npos)
        return true;
    }
    return false;
  }

  test::TempFolder temporary;  // first: goes last, after the server
  // Initialised from the member above, as www is from this one, so the three keep this order of
  // declaration.
  const fs::path folder = temporary.Path();
  const fs::path www = folder / "www";
  bool indexPages = false;  // the setting of the next Start
  // Guards the log list, which request threads fill and the test reads.
  std::mutex logLock;
  std::vector<LogEntry> log;
  // Members are destroyed in reverse order, which would drop the server before the handler.
  // TearDown has emptied both pointers by then, in the order the pool needs.
  std::unique_ptr<site::RequestHandler> handler;
  std::unique_ptr<site::SiteServer> server;
  // Set by each Start; a client made before the first one would have no server to reach.
  uint16_t port = 0;
};

// The smallest whole path: file, pool, worker and answer. The script sets neither a length nor a
// type, so the test also fixes the headers that a short plain answer gets.
TEST_F(PhpFastCgiTest, HelloRunsThroughThePool) {
  WriteFile(www / "hello.php", "<?php echo \"Hello\";");
  Start();
  const RawResponse answer = Get("/hello.php");
  EXPECT_EQ(answer.Status(), 200);
  EXPECT_EQ(answer.Body, "Hello");
  EXPECT_EQ(answer.Header("Content-Length"), "5");
  EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_FALSE(handler->Php().WorkerIds().empty());
}

// A warm worker serves on, never retired for its count of requests: one
// request at a time, the same worker answers them all.
TEST_F(PhpFastCgiTest, WorkersServeManyRequestsEachAndStartNoChildren) {
  // The answer carries the worker's id and its two FastCGI settings. var_export makes an unset
  // variable visible as the word false, where echo alone would print nothing.
  WriteFile(www / "worker.php",
            "<?php echo getmypid(), '|', getenv('PHP_FCGI_MAX_REQUESTS'), '|',\n"
            "  var_export(getenv('PHP_FCGI_CHILDREN'), true);");
  // Inherited, this would make each worker a manager of children.
  ::setenv("PHP_FCGI_CHILDREN", "4", 1);
  // Workers take their environment when they are started, so the variable needs to be there only
  // during this call. The ids read next are those of the workers started by it.
  Start();
  ::unsetenv("PHP_FCGI_CHILDREN");
  const std::vector<pid_t> workers = handler->Php().WorkerIds();
  std::set<std::string> seen;
  RawClient client(port);
  constexpr int kRequests = 2100;  // beyond php-cgi's own default and any retirement by count
  for (int i = 0; i < kRequests; ++i) {
    // The next request leaves only after the answer before it has been read, so there is never
    // more than one at a time and no need for a second worker.
    ASSERT_TRUE(client.Send("GET /worker.php HTTP/1.1\r\nHost: h\r\n\r\n"));
    const RawResponse answer = client.ReadFramedResponse();
    ASSERT_EQ(answer.Status(), 200) << "request " << i;
    seen.insert(answer.Body);
  }
  // The set holds whole answers with the process id in them, so a single element means one worker
  // with unchanged settings through all the requests.
  ASSERT_EQ(seen.size(), 1u);
  const std::string answer = *seen.begin();
  // From the first bar on: the request limit is 0, which php-cgi takes as no limit, and the
  // children variable set above has not arrived.
  EXPECT_EQ(answer.substr(answer.find('|')), "|0|false");
  // std::stoi stops at the first character that is no digit, so an answer "4711|0|false" gives
  // 4711.
  const pid_t pid = std::stoi(answer);
  EXPECT_EQ(std::count(workers.begin(), workers.end(), pid), 1);
}

// Nothing of the server's own environment but the search path, the
// temporary folder and the locale reaches a worker: not in getenv(), not
// in $_SERVER, whose other entries are the request's CGI variables.
TEST_F(PhpFastCgiTest, WorkersSeeACleanEnvironment) {
  // Each name is read in two ways, since php-cgi can show its own process environment in $_SERVER
  // beside the variables of the request.
  WriteFile(www / "env.php",
            "<?php foreach (['VELANOX_SECRET_TEST', 'HOME', 'PATH'] as $name) {\n"
            "  echo $name, '=', var_export(getenv($name), true), '|',\n"
            "    var_export($_SERVER[$name] ?? null, true), \"\\n\";\n"
            "}");
  ::setenv("VELANOX_SECRET_TEST", "1", 1);
  ::setenv("HOME", folder.c_str(), 0);
  // HOME was given a value only if it had none, so there is a HOME to be held back on every
  // machine. The secret is removed again after the start, once the workers have their environment.
  Start();
  ::unsetenv("VELANOX_SECRET_TEST");
  const std::string path = std::getenv("PATH");
  const RawResponse answer = Get("/env.php");
  EXPECT_EQ(answer.Status(), 200);
  // An unset name reads false from getenv and NULL from $_SERVER. PATH is the counterpart that
  // must arrive unchanged in both, which shows that the script can see variables at all.
  EXPECT_EQ(answer.Body, "VELANOX_SECRET_TEST=false|NULL\nHOME=false|NULL\nPATH='" + path + "'|'" +
                             path + "'\n");
}

// Workers killed from outside while idle are replaced: the next request is
// served by a new one.
TEST_F(PhpFastCgiTest, WorkersKilledFromOutsideAreReplaced) {
  WriteFile(www / "pid.php", "<?php echo getmypid();");
  Start();
  const std::vector<pid_t> killed = handler->Php().WorkerIds();
  ASSERT_FALSE(killed.empty());
  // All of them are killed, so no worker of the first start is left to serve the request.
  for (const pid_t pid : killed) ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // kill only sends the signal. Waiting for the ends makes sure that the request meets dead
  // workers and not dying ones.
  for (const pid_t pid : killed) ASSERT_TRUE(test::ProcessEnds(pid));
  const RawResponse answer = Get("/pid.php");
  EXPECT_EQ(answer.Status(), 200);
  const pid_t served = std::stoi(answer.Body);
  EXPECT_EQ(std::count(killed.begin(), killed.end(), served), 0);
  const std::vector<pid_t> workers = handler->Php().WorkerIds();
  // The answer comes from a worker the pool knows and not from some process beside it.
  EXPECT_EQ(std::count(workers.begin(), workers.end(), served), 1);
}

// Compares the variables a script sees with the request that was sent byte for byte. The script
// prints name=value lines, Variables turns them into a map, and each case checks the names it
// lists.
TEST_F(PhpFastCgiTest, ServerVariablesDescribeTheRequest) {
  // A missing variable is printed as a dash, which tells it from an empty one: without a query
  // QUERY_STRING is there and empty, while PATH_INFO is not there at all.
  WriteFile(
      www / "sub" / "env.php",
      "<?php\n"
      "$keys = ['GATEWAY_INTERFACE', 'SERVER_SOFTWARE', 'SERVER_NAME', 'SERVER_ADDR',\n"
      "  'SERVER_PORT', 'SERVER_PROTOCOL', 'REQUEST_METHOD', 'REQUEST_URI', 'QUERY_STRING',\n"
      "  'SCRIPT_NAME', 'SCRIPT_FILENAME', 'PATH_INFO', 'PATH_TRANSLATED', 'DOCUMENT_ROOT',\n"
      "  'REMOTE_ADDR', 'REMOTE_PORT', 'CONTENT_TYPE', 'CONTENT_LENGTH', 'REDIRECT_STATUS',\n"
      "  'HTTP_HOST', 'HTTP_AUTHORIZATION', 'HTTP_X_CUSTOM', 'HTTP_PROXY', 'PHP_AUTH_USER',\n"
      "  'PHP_AUTH_PW'];\n"
      "foreach ($keys as $k) echo $k, '=', $_SERVER[$k] ?? '-', \"\\n\";\n"
      "echo 'cwd=', getcwd(), \"\\n\", 'body=', file_get_contents('php://input'), \"\\n\";\n");
  Start();
  const std::string site = www.string();
  const std::string portText = std::to_string(port);
  struct Case {
    const char* name;
    std::string request;
    std::map<std::string, std::string> want;
  };
  // The address /sub/env.php/extra/path is cut after the script: the rest is PATH_INFO, and
  // PATH_TRANSLATED is that rest below the site folder. SERVER_NAME comes from the Host line
  // without its port, but SERVER_PORT is the port really listened on, not 8080. Repeated X-Custom
  // lines are joined with a comma. The Proxy line must not become HTTP_PROXY, a name many HTTP
  // libraries read as their own proxy setting. The second case has no Host line, so the server's
  // address stands in for the name.
  const Case cases[] = {
      {"POST with PATH_INFO, query, credentials and repeated headers",
       "POST /sub/env.php/extra/path?a=1&b=%20x HTTP/1.1\r\nHost: example.test:8080\r\n"
       "Authorization: Basic dXNlcjpzZWNyZXQ=\r\nX-Custom: un\r\nX-Custom: deux\r\n"
       "Proxy: http://evil.test/\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
       "Connection: close\r\n\r\ncorp",
       {{"GATEWAY_INTERFACE", "CGI/1.1"},
        {"SERVER_NAME", "example.test"},
        {"SERVER_ADDR", "127.0.0.1"},
        {"SERVER_PORT", portText},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"REQUEST_METHOD", "POST"},
        {"REQUEST_URI", "/sub/env.php/extra/path?a=1&b=%20x"},
        {"QUERY_STRING", "a=1&b=%20x"},
        {"SCRIPT_NAME", "/sub/env.php"},
        {"SCRIPT_FILENAME", site + "/sub/env.php"},
        {"PATH_INFO", "/extra/path"},
        {"PATH_TRANSLATED", site + "/extra/path"},
        {"DOCUMENT_ROOT", site},
        {"REMOTE_ADDR", "127.0.0.1"},
        {"CONTENT_TYPE", "text/plain"},
        {"CONTENT_LENGTH", "4"},
        {"REDIRECT_STATUS", "200"},
        {"HTTP_HOST", "example.test:8080"},
        {"HTTP_AUTHORIZATION", "Basic dXNlcjpzZWNyZXQ="},
        {"HTTP_X_CUSTOM", "un, deux"},
        {"HTTP_PROXY", "-"},
        {"PHP_AUTH_USER", "user"},
        {"PHP_AUTH_PW", "secret"},
        {"cwd", site + "/sub"},
        {"body", "corp"}}},
      {"HTTP/1.0 GET without body or PATH_INFO",
       "GET /sub/env.php HTTP/1.0\r\n\r\n",
       {{"SERVER_NAME", "127.0.0.1"},
        {"SERVER_PROTOCOL", "HTTP/1.0"},
        {"REQUEST_METHOD", "GET"},
        {"REQUEST_URI", "/sub/env.php"},
        {"QUERY_STRING", ""},
        {"SCRIPT_NAME", "/sub/env.php"},
        {"PATH_INFO", "-"},
        {"PATH_TRANSLATED", "-"},
        {"CONTENT_TYPE", "-"},
        {"CONTENT_LENGTH", "-"},
        {"HTTP_AUTHORIZATION", "-"},
        {"body", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    const RawResponse answer = client.ReadFramedResponse();
    ASSERT_EQ(answer.Status(), 200) << answer.Head << answer.Body;
    const std::map<std::string, std::string> got = Variables(answer.Body);
    // Only the listed names are compared. The count check reports a missing one as a failure with
    // its name, where at() would throw and end the test.
    for (const auto& [name, value] : c.want) {
      EXPECT_EQ(got.count(name) ? got.at(name) : "(missing)", value) << name;
    }
    // These two have no fixed value: the software must be something other than the dash for
    // missing, and the client's port any positive number.
    EXPECT_NE(got.at("SERVER_SOFTWARE"), "-");
    EXPECT_GT(std::atoi(got.at("REMOTE_PORT").c_str()), 0);
  }
}

// With index pages on, a folder's index.php answers for it: the script
// sees the folder asked for and its own name.
TEST_F(PhpFastCgiTest, AnIndexPageRunsThroughThePool) {
  WriteFile(www / "sub" / "index.php",
            "<?php echo $_SERVER['REQUEST_URI'], '|', $_SERVER['SCRIPT_NAME'], '|', getmypid();");
  // Start copies this setting, so it has to be set before the call.
  indexPages = true;
  Start();
  const RawResponse answer = Get("/sub/");
  EXPECT_EQ(answer.Status(), 200);
  const std::string body = answer.Body;
  // Checked with ASSERT because the next line relies on this form: in "/sub/|/sub/index.php|4711"
  // the part after the last bar is the process id.
  ASSERT_EQ(body.rfind("/sub/|/sub/index.php|", 0), 0u) << body;
  const pid_t worker = static_cast<pid_t>(std::stoi(body.substr(body.rfind('|') + 1)));
  const std::vector<pid_t> workers = handler->Php().WorkerIds();
  EXPECT_EQ(std::count(workers.begin(), workers.end(), worker), 1);
}

TEST_F(PhpFastCgiTest, ASiteFolderBehindALinkGivesItsRealPaths) {
  const fs::path real = folder / "site-reelle";
  // SetUp made www as a folder. It is still empty, so a plain remove deletes it and frees the name
  // for the link.
  fs::remove(www);
  WriteFile(real / "env.php",
            "<?php echo $_SERVER['DOCUMENT_ROOT'], '|', $_SERVER['SCRIPT_FILENAME'], '|',\n"
            "  $_SERVER['SCRIPT_NAME'];");
  fs::create_directory_symlink(real, www);
  Start();
  const RawResponse answer = Get("/env.php");
  EXPECT_EQ(answer.Status(), 200);
  // The two file system paths are those behind the link, while SCRIPT_NAME remains the address the
  // client asked for.
  EXPECT_EQ(answer.Body, real.string() + "|" + (real / "env.php").string() + "|/env.php");
}

TEST_F(PhpFastCgiTest, ScriptsSeeTheirParametersAndCookies) {
  WriteFile(www / "params.php",
            "<?php echo json_encode(['get' => $_GET, 'post' => $_POST, 'cookie' => $_COOKIE,\n"
            "  'method' => $_SERVER['REQUEST_METHOD']]);");
  Start();
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::string extra;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"query", "GET", "/params.php?a=1&b=deux%20mots", "", "",
       R"({"get":{"a":"1","b":"deux mots"},"post":[],"cookie":[],"method":"GET"})"},
      {"urlencoded form", "POST", "/params.php", form + "Content-Length: 20\r\n",
       "x=1&y=%C3%A9t%C3%A9+",
       R"({"get":[],"post":{"x":"1","y":"\u00e9t\u00e9 "},"cookie":[],"method":"POST"})"},
      {"form and query", "POST", "/params.php?q=2", form + "Content-Length: 3\r\n", "f=3",
       R"({"get":{"q":"2"},"post":{"f":"3"},"cookie":[],"method":"POST"})"},
      {"cookies", "GET", "/params.php", "Cookie: c1=v1; c2=v%202\r\n", "",
       R"({"get":[],"post":[],"cookie":{"c1":"v1","c2":"v 2"},"method":"GET"})"},
      // A script receives every method, the site's own answer being 405.
      {"other method", "DELETE", "/params.php?id=4", "", "",
       R"({"get":{"id":"4"},"post":[],"cookie":[],"method":"DELETE"})"},
      {"other method with PATH_INFO", "PUT", "/params.php/4", "Content-Length: 1\r\n", "x",
       R"({"get":[],"post":[],"cookie":[],"method":"PUT"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse answer = Request(c.method, c.target, c.extra, c.body);
    EXPECT_EQ(answer.Status(), 200);
    EXPECT_EQ(answer.Body, c.want);
  }
}

// Bodies above the engine's memory limit wait in its temporary file; from
// there they reach the script whole, as FCGI_STDIN records read a piece at
// a time, whatever framing brought them.
TEST_F(PhpFastCgiTest, BodiesAboveTheMemoryLimitReachTheScriptWhole) {
  WriteFile(www / "input.php",
            "<?php $in = file_get_contents('php://input');\n"
            "if (isset($_GET['form'])) { echo strlen($_POST['a']), ' ', $_POST['b']; exit; }\n"
            "header('Content-Type: application/octet-stream');\n"
            "echo $_SERVER['CONTENT_LENGTH'], \"\\n\", $in;");
  Start();
  // The shift binds before the bar: 3145728 + 5 = 3145733 bytes. The 5 keeps the size from being a
  // multiple of the piece size, so the last piece is a short one.
  const std::string data = BinaryPattern(3 << 20 | 5);
  // Guards the premise of the test: if the limit were raised above this size, the body would stay
  // in memory and the path through the file would no longer be tried.
  ASSERT_GT(data.size(), static_cast<size_t>(VxCustomHTTPServer::kMaxBodyInMemory));
  std::string chunked;
  // Gives 48 chunks of 65536 bytes, each announced as 10000 in hexadecimal, and a last one of 5.
  // The empty chunk added after the loop ends the body.
  for (size_t at = 0; at < data.size(); at += 65536) {
    const std::string piece = data.substr(at, 65536);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  // 1572864 bytes for the first field. The short field after it shows that the form was read to
  // its very end and not cut inside the long one.
  const std::string field(1536 << 10, 'x');
  const std::string form = "a=" + field + "&b=fin";
  struct Case {
    const char* name;
    std::string request;
    std::string want;
  };
  // In the chunked case the client announces no length, yet the script must see CONTENT_LENGTH
  // with the decoded size: the chunk framing is gone before PHP gets the body.
  const Case cases[] = {
      {"Content-Length",
       "POST /input.php HTTP/1.1\r\nHost: h\r\nContent-Type: application/octet-stream\r\n"
       "Content-Length: " +
           std::to_string(data.size()) + "\r\n\r\n" + data,
       std::to_string(data.size()) + "\n" + data},
      {"chunked",
       "POST /input.php HTTP/1.1\r\nHost: h\r\nContent-Type: application/octet-stream\r\n"
       "Transfer-Encoding: chunked\r\n\r\n" +
           chunked,
       std::to_string(data.size()) + "\n" + data},
      {"urlencoded form",
       "POST /input.php?form=1 HTTP/1.1\r\nHost: h\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form,
       std::to_string(field.size()) + " fin"},
  };
  // One kept-alive connection: each body is read to its end, so the next
  // request starts where it should.
  RawClient client(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client.Send(c.request));
    const RawResponse answer = client.ReadFramedResponse();
    EXPECT_EQ(answer.Status(), 200);
    // The sizes are compared first because they read well in a failure. The contents are compared
    // inside EXPECT_TRUE, which keeps megabytes of binary out of the report.
    EXPECT_EQ(answer.Body.size(), c.want.size());
    EXPECT_TRUE(answer.Body == c.want) << "the body reached the script changed";
  }
}

TEST_F(PhpFastCgiTest, MultipartUploadsReachTheScriptWhole) {
  WriteFile(www / "upload.php",
            "<?php header('Content-Type: application/octet-stream');\n"
            "echo $_POST['titre'], \"\\n\", $_FILES['fichier']['name'], \"\\n\",\n"
            "  $_FILES['fichier']['error'], \"\\n\";\n"
            "readfile($_FILES['fichier']['tmp_name']);");
  // PHP's own defaults take 2 MB for a file and 8 MB for a whole request, less than the 12 MiB
  // sent here. The setting may carry arguments after the program, and this is how the limits get
  // raised.
  Start(std::string(kPhpCgi) + " -d upload_max_filesize=64M -d post_max_size=64M");
  const std::string data = BinaryPattern(12 << 20);
  const std::string boundary = "----velanox-limite";
  // In the body each separator is the declared boundary with two dashes before it, and the last
  // one has two more after it. The CR LF before a separator belongs to the separator and not to
  // the file's bytes.
  const std::string body =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"titre\"\r\n\r\nmon titre\r\n"
      "--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"fichier\"; "
      "filename=\"donnees.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
      data + "\r\n--" + boundary + "--\r\n";
  const RawResponse answer =
      Request("POST", "/upload.php",
              "Content-Type: multipart/form-data; boundary=" + boundary +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
              body);
  EXPECT_EQ(answer.Status(), 200);
  // The third line is the upload's error code, 0 for success. The file's bytes start right after
  // it.
  const std::string head = "mon titre\ndonnees.bin\n0\n";
  // ASSERT, because the next line cuts the answer at this length, and substr throws when the body
  // is shorter than that.
  ASSERT_EQ(answer.Body.substr(0, head.size()), head);
  EXPECT_TRUE(answer.Body.substr(head.size()) == data) << "the uploaded bytes came back changed";
}

// A script's header block decides the status, the fields and the reason phrase of the answer. Each
// case picks one branch of the script through the query.
TEST_F(PhpFastCgiTest, HeaderBlockBecomesTheResponseHeader) {
  WriteFile(www / "status.php",
            "<?php switch ($_GET['cas']) {\n"
            "case 'absent': http_response_code(404); echo 'absent'; break;\n"
            "case 'cree': http_response_code(201); header('X-Id: 7'); echo 'cree'; break;\n"
            "case 'redirige': header('Location: /ailleurs'); break;\n"
            "case 'definitif': header('Location: /nouveau', true, 301); break;\n"
            "case 'indisponible': header('Retry-After: 30', true, 503); echo 'plus tard'; break;\n"
            "case 'inconnu': header('HTTP/1.1 299 Tres Special'); echo 'rare'; break;\n"
            "case 'json': header('Content-Type: application/json'); echo '{}'; break;\n"
            "}");
  Start();
  struct Case {
    const char* cas;
    int status;
    const char* header;
    const char* value;
    const char* body;
  };
  // A Location without a status makes PHP answer 302, and a status given with it, such as 301, is
  // kept. The unusual code 299 must pass unchanged and not be replaced by a known one.
  const Case cases[] = {
      {"absent", 404, "Content-Type", "text/html; charset=UTF-8", "absent"},
      {"cree", 201, "X-Id", "7", "cree"},
      {"redirige", 302, "Location", "/ailleurs", ""},
      {"definitif", 301, "Location", "/nouveau", ""},
      {"indisponible", 503, "Retry-After", "30", "plus tard"},
      {"inconnu", 299, "Content-Length", "4", "rare"},
      {"json", 200, "Content-Type", "application/json", "{}"},
  };
  // All on one kept-alive connection: no status of a script closes it.
  RawClient client(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cas);
    ASSERT_TRUE(
        client.Send("GET /status.php?cas=" + std::string(c.cas) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    const RawResponse answer = client.ReadFramedResponse();
    EXPECT_EQ(answer.Status(), c.status) << answer.Head;
    EXPECT_EQ(answer.Header(c.header), c.value) << answer.Head;
    EXPECT_EQ(answer.Body, c.body);
    EXPECT_EQ(answer.Header("Connection"), "keep-alive");
  }
  ASSERT_TRUE(client.Send("GET /status.php?cas=inconnu HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The status line is 25 characters long, 27 with its CR LF. The script's own reason phrase must
  // survive, since no standard phrase exists for this code. Only the head is read, as nothing more
  // is sent on this connection.
  EXPECT_EQ(client.ReadHead().Head.substr(0, 27), "HTTP/1.1 299 Tres Special\r\n");
}

TEST_F(PhpFastCgiTest, EachCookieGetsASetCookieLineOfItsOwn) {
  WriteFile(www / "cookies.php",
            "<?php setcookie('premier', '1');\n"
            "setcookie('second', 'deux', ['path' => '/x', 'httponly' => true]);\n"
            "echo 'ok';");
  Start();
  const RawResponse answer = Get("/cookies.php");
  EXPECT_EQ(answer.Status(), 200);
  const std::vector<std::string> cookies = answer.HeaderValues("Set-Cookie");
  // Repeated fields may in general be joined with commas, but Set-Cookie may not, because the date
  // in a cookie can hold a comma itself. Two separate values must therefore come out; ASSERT
  // protects the indexing below.
  ASSERT_EQ(cookies.size(), 2u) << answer.Head;
  EXPECT_EQ(cookies[0], "premier=1");
  EXPECT_EQ(cookies[1], "second=deux; path=/x; HttpOnly");
}

TEST_F(PhpFastCgiTest, ASessionSurvivesFromOneRequestToTheNext) {
  // PHP's file sessions need an existing folder. This one lies beside www, so the session files
  // are not part of the site.
  fs::create_directory(folder / "sessions");
  WriteFile(www / "session.php",
            "<?php session_save_path($_SERVER['DOCUMENT_ROOT'] . '/../sessions');\n"
            "session_start();\n"
            "$_SESSION['n'] = ($_SESSION['n'] ?? 0) + 1;\n"
            "echo $_SESSION['n'];");
  Start();
  const RawResponse first = Get("/session.php");
  EXPECT_EQ(first.Body, "1");
  const std::string cookie = first.Header("Set-Cookie");
  ASSERT_EQ(cookie.rfind("PHPSESSID=", 0), 0u) << first.Head;
  // Drops the attributes after the first semicolon: "PHPSESSID=abc; path=/" is sent back as
  // "PHPSESSID=abc".
  const std::string session = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(Get("/session.php", "Cookie: " + session + "\r\n").Body, "2");
  EXPECT_EQ(Get("/session.php", "Cookie: " + session + "\r\n").Body, "3");
  // Without the cookie the count starts again at 1, so the 2 and 3 above came from the session and
  // not from something a worker remembered.
  EXPECT_EQ(Get("/session.php").Body, "1");
}

TEST_F(PhpFastCgiTest, LargeAndBinaryOutputArrivesByteForByte) {
  const std::string large = BinaryPattern(10 << 20);
  // Holds a PNG signature, NUL bytes and an empty line made of CR LF CR LF. That sequence ends the
  // header block PHP sends, and inside the body it must not be taken for another such end.
  const std::string small =
      "\x89PNG\r\n\x1a\n" + std::string(3, '\0') + "\r\n\r\n" + BinaryPattern(300);
  WriteFile(folder / "large.bin", large);
  WriteFile(folder / "small.bin", small);
  WriteFile(www / "large.php",
            "<?php header('Content-Type: application/octet-stream');\n"
            "readfile($_SERVER['DOCUMENT_ROOT'] . '/../large.bin');");
  WriteFile(www / "small.php",
            "<?php header('Content-Type: image/png');\n"
            "readfile($_SERVER['DOCUMENT_ROOT'] . '/../small.bin');");
  Start();
  struct Case {
    const char* name;
    std::string request;
    // A reference, so the 10 MiB are not copied for each case; the strings live in the test
    // function and outlast the cases.
    const std::string& want;
    const char* framing;  // the header that frames the body
  };
  // Over HTTP/1.1 the large answer is chunked, while the small one is known whole and gets a
  // length. HTTP/1.0 knows no chunks, so that case names no framing header and the check below is
  // left out.
  const Case cases[] = {
      {"10 MiB, HTTP/1.1", "GET /large.php HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", large,
       "Transfer-Encoding"},
      {"10 MiB, HTTP/1.0", "GET /large.php HTTP/1.0\r\n\r\n", large, ""},
      {"small binary", "GET /small.php HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", small,
       "Content-Length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    const RawResponse answer = client.ReadFramedResponse();
    EXPECT_EQ(answer.Status(), 200);
    EXPECT_EQ(answer.Body.size(), c.want.size());
    EXPECT_TRUE(answer.Body == c.want) << "the bytes came out changed";
    if (*c.framing != '\0') {
      EXPECT_TRUE(answer.HasHeader(c.framing)) << answer.Head;
    }
  }
}

TEST_F(PhpFastCgiTest, FlushReachesTheClientBeforeTheScriptEnds) {
  WriteFile(www / "hello.php", "<?php echo \"Hello\";");
  // The script first closes PHP's output buffers, since flush() alone does not empty them and the
  // first part could stay inside PHP. It then waits for a file that the test writes only after it
  // has read that part.
  WriteFile(www / "stream.php",
            "<?php while (ob_get_level()) ob_end_flush();\n"
            "echo 'premier'; flush();\n"
            "$flag = $_SERVER['DOCUMENT_ROOT'] . '/../flag';\n"
            "while (!file_exists($flag)) usleep(5000);\n"
            "echo 'second';");
  Start();
  RawClient client(port);
  ASSERT_TRUE(client.Send("GET /stream.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  const RawResponse head = client.ReadHead();
  EXPECT_EQ(head.Status(), 200);
  EXPECT_EQ(head.Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(head.HasHeader("Content-Length"));
  // The script waits for the flag, so this part can only come from its flush().
  EXPECT_EQ(client.ReadChunk(), std::optional<std::string>("premier"));
  // Releases the script.
  WriteFile(folder / "flag", "");
  std::string rest;
  // The second part may come in more than one chunk, so the chunks are added up. An empty chunk is
  // the regular end of the body; no chunk at all would mean that the connection broke, and the
  // loop ends there too.
  for (std::optional<std::string> chunk = client.ReadChunk(); chunk && !chunk->empty();
       chunk = client.ReadChunk()) {
    rest += *chunk;
  }
  EXPECT_EQ(rest, "second");
  // The chunked answer left the connection ready for the next request.
  ASSERT_TRUE(client.Send("GET /hello.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  const RawResponse next = client.ReadFramedResponse();
  EXPECT_EQ(next.Status(), 200);
  EXPECT_EQ(next.Body, "Hello");
}

TEST_F(PhpFastCgiTest, AClientGoneMidAnswerEndsItsWorker) {
  WriteFile(www / "hello.php", "<?php echo \"Hello\";");
  // Writes a first part, then more until it is stopped.
  WriteFile(www / "talker.php",
            "<?php while (ob_get_level()) ob_end_flush();\n"
            "file_put_contents($_SERVER['DOCUMENT_ROOT'] . '/../pid', getmypid());\n"
            "echo 'premier'; flush();\n"
            "$flag = $_SERVER['DOCUMENT_ROOT'] . '/../flag';\n"
            "while (!file_exists($flag)) usleep(5000);\n"
            "while (true) { echo str_repeat('x', 65536); flush(); }");
  Start();
  {
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /talker.php HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_EQ(client.ReadHead().Status(), 200);
    ASSERT_EQ(client.ReadChunk(), std::optional<std::string>("premier"));
  }  // the client leaves
  // The flag is raised only once the client is gone, so the output that follows has no one to go
  // to. Until then the script has sent nothing after its first part.
  WriteFile(folder / "flag", "");
  ASSERT_TRUE(WaitForFile(folder / "pid"));
  // The loop of the script has no end of its own, so the end of its process shows that the serving
  // side stopped it.
  EXPECT_TRUE(test::ProcessEnds(RecordedId(folder / "pid")));
  // The pool goes on serving after it has lost that worker.
  EXPECT_EQ(Get("/hello.php").Body, "Hello");
}

TEST_F(PhpFastCgiTest, Http10ClientsGetABodyEndedByTheClose) {
  WriteFile(www / "stream.php",
            "<?php while (ob_get_level()) ob_end_flush();\n"
            "echo 'premier'; flush();\n"
            "$flag = $_SERVER['DOCUMENT_ROOT'] . '/../flag';\n"
            "while (!file_exists($flag)) usleep(5000);\n"
            "echo 'second';");
  Start();
  RawClient client(port);
  ASSERT_TRUE(client.Send("GET /stream.php HTTP/1.0\r\n\r\n"));
  // The head comes while the script waits for the flag.
  RawResponse answer = client.ReadHead();
  EXPECT_EQ(answer.Status(), 200);
  EXPECT_FALSE(answer.HasHeader("Content-Length")) << answer.Head;
  EXPECT_FALSE(answer.HasHeader("Transfer-Encoding")) << answer.Head;
  // With neither a length nor chunks, the end of the connection is the only mark for the end of
  // the body, so the connection cannot be kept.
  EXPECT_EQ(answer.Header("Connection"), "close");
  WriteFile(folder / "flag", "");
  // The first part is still unread here, since ReadHead took just the head. The close ends the
  // reading, so both parts come out together.
  EXPECT_EQ(client.ReadUntilClosed(), std::optional<std::string>("premiersecond"));
}

TEST_F(PhpFastCgiTest, HeadGetsTheHeaderOnly) {
  WriteFile(www / "hello.php", "<?php header('X-Vu: oui'); echo \"Hello\";");
  WriteFile(www / "sized.php", "<?php header('Content-Length: 5'); echo \"Hello\";");
  Start();
  RawClient client(port);
  ASSERT_TRUE(client.Send("HEAD /hello.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The flag keeps the reader from waiting for a body. For /sized.php this matters most: the head
  // announces 5 bytes that are not sent.
  const RawResponse head = client.ReadFramedResponse(/*headOnly=*/true);
  EXPECT_EQ(head.Status(), 200);
  EXPECT_EQ(head.Header("X-Vu"), "oui");
  // The script gave no length, so the answer to HEAD names none; the length that /sized.php sets
  // itself is passed on below.
  EXPECT_FALSE(head.HasHeader("Content-Length")) << head.Head;
  ASSERT_TRUE(client.Send("HEAD /sized.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadFramedResponse(/*headOnly=*/true).Header("Content-Length"), "5");
  // Nothing followed the heads: the next answer starts where it should.
  ASSERT_TRUE(client.Send("GET /hello.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Any body byte sent after one of the two heads would stand before this status line and spoil
  // the reading.
  const RawResponse get = client.ReadFramedResponse();
  EXPECT_EQ(get.Status(), 200);
  EXPECT_EQ(get.Body, "Hello");
}

TEST_F(PhpFastCgiTest, ErrorOutputGoesToTheLogAndParseErrorsAnswer500) {
  WriteFile(www / "trace.php", "<?php error_log('trace de test'); echo 'ok';");
  WriteFile(www / "broken.php", "<?php echo 'x' echo;");
  // With an empty error_log PHP writes its errors to the error stream of FastCGI, which the
  // handler puts in its log. Errors are hidden from the page because PHP answers 200 when it shows
  // a fatal error itself, and the 500 below would not come.
  Start(std::string(kPhpCgi) + " -d display_errors=0 -d log_errors=1 -d error_log=");
  const RawResponse traced = Get("/trace.php");
  EXPECT_EQ(traced.Status(), 200);
  EXPECT_EQ(traced.Body, "ok");
  EXPECT_TRUE(Logged("trace de test", 1));
  const RawResponse broken = Get("/broken.php");
  EXPECT_EQ(broken.Status(), 500);
  EXPECT_TRUE(Logged("PHP Parse error", 1));
}

TEST_F(PhpFastCgiTest, AWorkerKilledMidRequestGives502ThenTheNextIsServed) {
  WriteFile(www / "hello.php", "<?php echo \"Hello\";");
  // Notes its id first and then runs without output, so when the worker dies nothing has been sent
  // and the answer can still become an error page.
  WriteFile(www / "slow.php",
            "<?php file_put_contents($_SERVER['DOCUMENT_ROOT'] . '/../pid', getmypid());\n"
            "while (true) usleep(5000);");
  Start();
  RawClient client(port);
  ASSERT_TRUE(client.Send("GET /slow.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(WaitForFile(folder / "pid"));
  const pid_t pid = RecordedId(folder / "pid");
  // The id file exists only once the script runs, so the signal hits the worker in the middle of
  // the request and not while it is idle.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const RawResponse failed = client.ReadFramedResponse();
  EXPECT_EQ(failed.Status(), 502);
  EXPECT_NE(failed.Body.find("Erreur 502"), std::string::npos);
  EXPECT_TRUE(Logged("processus PHP " + std::to_string(pid), 0));
  // The same connection is used again: the loss of a worker must not cost the client its
  // connection.
  ASSERT_TRUE(client.Send("GET /hello.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  const RawResponse next = client.ReadFramedResponse();
  EXPECT_EQ(next.Status(), 200);
  EXPECT_EQ(next.Body, "Hello");
  const std::vector<pid_t> workers = handler->Php().WorkerIds();
  EXPECT_EQ(std::count(workers.begin(), workers.end(), pid), 0);
}

TEST_F(PhpFastCgiTest, EightRequestsAtOnceRunTogether) {
  // With fewer workers the scripts could not all run together and each would wait out its 30 s.
  if (site::PoolOptionsFor({}).maxWorkers < 8) GTEST_SKIP() << "the pool grows to fewer than 8";
  fs::create_directory(folder / "barrier");
  // Each script waits until all eight are running at once.
  WriteFile(www / "barrier.php",
            "<?php $dir = $_SERVER['DOCUMENT_ROOT'] . '/../barrier';\n"
            "touch($dir . '/' . getmypid());\n"
            "$end = microtime(true) + 30;\n"
            "while (count(glob($dir . '/*')) < 8 && microtime(true) < $end) usleep(5000);\n"
            "echo count(glob($dir . '/*')) >= 8 ? 'ensemble' : 'seul';");
  Start();
  // Counted by eight client threads at once, hence atomic.
  std::atomic<int> together{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      // The files are named after the process ids, so eight of them take eight different workers.
      // A pool that ran the scripts one after another would answer "seul" once the 30 s are over,
      // and the test would fail without hanging.
      if (Get("/barrier.php").Body == "ensemble") ++together;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(together.load(), 8);
  EXPECT_GE(handler->Php().WorkerIds().size(), 8u);
}

// The time limit of the settings ends a script that would run for ever:
// its worker is killed and replaced, the answer is the 504 page, the log
// names the script, and the connection serves the next request.
TEST_F(PhpFastCgiTest, AScriptPastTheTimeLimitLosesItsWorkerAndIsAnswered504) {
  WriteFile(www / "hello.php", "<?php echo \"Hello\";");
  // On Linux PHP's own time limit does not count time spent in sleep(), so the server's limit is
  // what ends this script.
  WriteFile(www / "endless.php",
            "<?php file_put_contents($_SERVER['DOCUMENT_ROOT'] . '/../pid', getmypid());\n"
            "while (true) sleep(1);");
  Start(kPhpCgi, /*timeLimit=*/1);
  RawClient client(port);
  ASSERT_TRUE(client.Send("GET /endless.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  const RawResponse answer = client.ReadFramedResponse();
  EXPECT_EQ(answer.Status(), 504);
  EXPECT_NE(answer.Body.find("le script \"/endless.php\" n'a pas terminé dans le délai de 1 s"),
            std::string::npos)
      << answer.Body;
  EXPECT_TRUE(
      Logged("Script interrompu après 1 s (délai dépassé) : " + (www / "endless.php").string(), 1));
  // Written at the start of the script, well before the limit, and read only now because the
  // answer was the first thing to wait for.
  ASSERT_TRUE(WaitForFile(folder / "pid"));
  const pid_t worker = RecordedId(folder / "pid");
  // Polled, since the answer may reach the client a little before the killed process has been
  // collected.
  EXPECT_TRUE(test::WaitUntil([&] { return test::ProcessCollected(worker); }));
  const std::vector<pid_t> workers = handler->Php().WorkerIds();
  EXPECT_EQ(std::count(workers.begin(), workers.end(), worker), 0);
  ASSERT_TRUE(client.Send("GET /hello.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(client.ReadFramedResponse().Body, "Hello");
}

// The page names the setting to fix; the program's path, a local path of
// this machine, goes to the log only.
TEST_F(PhpFastCgiTest, WithoutAUsablePhpTheAnswerIs502) {
  WriteFile(www / "hello.php", "<?php echo \"Hello\";");
  // Start goes through without a usable PHP: the site is served and the fault is already in the
  // log before the first request, which the next line checks.
  Start("/nonexistent/php-cgi");
  EXPECT_TRUE(Logged("PHP introuvable : le programme « /nonexistent/php-cgi »", 0));
  const RawResponse answer = Get("/hello.php");
  EXPECT_EQ(answer.Status(), 502);
  EXPECT_EQ(answer.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(answer.Body.find("/nonexistent"), std::string::npos) << answer.Body;
  EXPECT_NE(answer.Body.find("champ « PHP »"), std::string::npos) << answer.Body;
  EXPECT_NE(answer.Body.find("clé php du fichier de réglages"), std::string::npos) << answer.Body;
}

// Serving stops while every worker runs a script and more requests wait
// for one: each request, running or waiting, gets its 503 (not the end of
// the connection), the pool starts no worker meanwhile, and the stop ends.
TEST_F(PhpFastCgiTest, AStopAnswersQueuedRequestsWith503AndStartsNoWorker) {
  const fs::path starts = folder / "starts";
  const fs::path running = folder / "running";
  WriteSleepingScript("slow.php", running);
  Start(CountingPhpCgi(starts));
  // With a maximum of 8, for example, 12 requests are sent: 8 run and 4 wait.
  const size_t busy = MaxWorkers();
  const size_t waiting = 4;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (size_t i = 0; i < busy + waiting; ++i) SendGet(clients, "/slow.php");
  // Once every worker is inside the script, no request sent above can get one any more, so the
  // others must be in the queue.
  ASSERT_TRUE(test::WaitUntil([&] { return EntryCount(running) == busy; }))
      << EntryCount(running) << " scripts run";
  // A queued request leaves no file in the running folder, so its log entry is the sign that it
  // has arrived. Without this wait the stop could begin before the last requests were read.
  ASSERT_TRUE(test::WaitUntil([&] { return RequestsLogged() == busy + waiting; }));
  // Taken when the pool is at its maximum, so a larger count later can only come from a start
  // during the stop.
  const size_t startsBefore = LineCount(starts);

  // The stop runs on a thread of its own so that the test can put a limit on it; called directly,
  // a stop that hangs would hang the test.
  std::future<void> stopping = std::async(std::launch::async, [this] {
    server->SetActive(false);
    handler->Php().Stop();
  });
  const bool stopped = stopping.wait_for(test::kSafetyLimit) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the stop did not end";
  if (!stopped) {
    // Killing the workers lets a stuck stop come to its end. Without it get() below would wait for
    // ever, as would the destructor of a future made by std::async.
    for (const pid_t pid : test::LiveChildrenRunning(getpid(), kPhpCgi)) ::kill(pid, SIGKILL);
  }
  stopping.get();

  // The answers were sent during the stop and wait in each client's socket, so they can be read
  // afterwards, one client at a time.
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    const RawResponse answer = clients[i]->ReadFramedResponse();
    EXPECT_EQ(answer.Status(), 503);
    EXPECT_NE(answer.Body.find("a été interrompu par l'arrêt du serveur"), std::string::npos)
        << answer.Body;
  }
  EXPECT_EQ(LineCount(starts), startsBefore) << "workers were started during the stop";
  // Still one file for each busy worker: no queued script was started in the last moments.
  EXPECT_EQ(EntryCount(running), busy);
  EXPECT_TRUE(test::LiveChildrenRunning(getpid(), kPhpCgi).empty());
}

// The time limit counts the wait for a free worker: a request that finds
// every worker busy for longer is answered 504 once its limit has passed,
// and its script never starts.
TEST_F(PhpFastCgiTest, WaitingForAWorkerCountsInTheTimeLimit) {
  const fs::path starts = folder / "starts";
  const fs::path running = folder / "running";
  WriteSleepingScript("slow.php", running);
  // Needed before Start, because the PHP setting is built with it: starts beyond this number sleep
  // for 30 s, far longer than the 5 s limit.
  const size_t busy = MaxWorkers();
  // Replacements of the workers the limit kills come too late to serve. The
  // limit leaves the pool time to grow to its maximum on a busy machine.
  Start(CountingPhpCgi(starts, busy), /*timeLimit=*/5);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (size_t i = 0; i < busy; ++i) SendGet(clients, "/slow.php");
  ASSERT_TRUE(test::WaitUntil([&] { return EntryCount(running) == busy; }));
  // Sent only when every worker is busy. The others began earlier and reach their limit first, but
  // the workers that replace theirs are still asleep when this request runs out of time.
  SendGet(clients, "/slow.php");

  const RawResponse late = clients.back()->ReadFramedResponse();
  EXPECT_EQ(late.Status(), 504);
  EXPECT_NE(late.Body.find("n'a pas terminé dans le délai de 5 s"), std::string::npos) << late.Body;
  // The message differs from the one for a script that ran too long, so the log tells a full pool
  // from a slow script.
  EXPECT_TRUE(Logged("Script non lancé après 5 s (délai dépassé, aucun processus PHP libre) : " +
                         (www / "slow.php").string(),
                     1));
  // The last client has been read already, so the loop stops before it. Writing i + 1 < size
  // avoids a subtraction on an unsigned number.
  for (size_t i = 0; i + 1 < clients.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(clients[i]->ReadFramedResponse().Status(), 504);
  }
  EXPECT_EQ(EntryCount(running), busy) << "the late request's script ran";
}

// Decides by the file an address really leads to, not by its name, whether PHP runs it. The
// contents are chosen so that a run shows: notes.txt holds PHP code that would print a bare word
// if it were executed.
TEST_F(PhpFastCgiTest, OnlyPhpFilesOfTheSiteFolderRun) {
  WriteFile(folder / "outside.php", "<?php echo 'dehors';");
  WriteFile(www / "notes.txt", "<?php echo 'execute';");
  WriteFile(www / "app.php", "<?php echo 'app ', $_SERVER['PATH_INFO'] ?? '-';");
  fs::create_directories(www / "dossier.php");
  fs::create_symlink(folder / "outside.php", www / "lien.php");
  fs::create_symlink(www / "notes.txt", www / "texte.php");
  fs::create_symlink(www / "app.php", www / "alias.php");
  Start();
  struct Case {
    const char* target;
    int status;
    const char* body;  // nullptr: anything
  };
  const Case cases[] = {
      // Links the user placed in the site are followed wherever they lead;
      // what runs is decided on the file reached.
      {"/lien.php", 200, "dehors"},
      {"/texte.php", 200, "<?php echo 'execute';"},  // served as the file it is
      {"/notes.txt", 200, "<?php echo 'execute';"},
      {"/notes.txt/x.php", 404, nullptr},
      {"/dossier.php/x", 404, nullptr},  // a folder named like a script
      {"/app.php/un/deux", 200, "app /un/deux"},
      {"/alias.php", 200, "app -"},  // a link inside the site
      {"/../outside.php", 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const RawResponse answer = Get(c.target);
    EXPECT_EQ(answer.Status(), c.status);
    // For the 404 cases the text of the page is free, but no output or source of the files above
    // may be in it. This catches a script that ran although the status says that nothing was
    // found.
    if (c.body != nullptr) {
      EXPECT_EQ(answer.Body, c.body);
    } else {
      EXPECT_EQ(answer.Body.find("dehors"), std::string::npos);
      EXPECT_EQ(answer.Body.find("execute"), std::string::npos);
      EXPECT_EQ(answer.Body.find("app "), std::string::npos);
    }
  }
}

TEST_F(PhpFastCgiTest, StopEndsAndCollectsEveryWorker) {
  WriteFile(www / "hello.php", "<?php echo \"Hello\";");
  Start();
  EXPECT_EQ(Get("/hello.php").Body, "Hello");
  const std::vector<pid_t> workers = handler->Php().WorkerIds();
  ASSERT_FALSE(workers.empty());
  // The system's view of this process's children must agree with the pool's own list. Both are
  // compared as sets, since their orders need not be the same.
  const std::vector<pid_t> children = test::LiveChildrenRunning(getpid(), kPhpCgi);
  EXPECT_EQ(std::set<pid_t>(children.begin(), children.end()),
            std::set<pid_t>(workers.begin(), workers.end()));
  handler->Php().Stop();
  // Ended and collected when Stop returns.
  for (const pid_t pid : workers) EXPECT_TRUE(test::ProcessCollected(pid)) << pid;
  EXPECT_TRUE(handler->Php().WorkerIds().empty());
  EXPECT_TRUE(test::LiveChildrenRunning(getpid(), kPhpCgi).empty());
  // Only PHP was stopped: the server still listens and answers for the script with 503, and this
  // request must not bring the pool back.
  EXPECT_EQ(Get("/hello.php").Status(), 503);
  // The next start serves with a new pool.
  Start();
  EXPECT_EQ(Get("/hello.php").Body, "Hello");
}

}  // namespace
