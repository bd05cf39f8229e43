// What a script receives and sends through the real php-cgi, byte for byte:
// request heads with bytes above 0x7F (raw in the target, in a cookie, in
// any header), the header a script writes with UTF-8 in it, the method it
// sees, the addresses it sees over IPv6 and the type of a bodyless answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "site/PhpGateway.h"
#include "site/RequestHandler.h"
#include "site/ServingSettings.h"
#include "site/SiteServer.h"
#include "support/Ports.h"
#include "support/RawClient.h"
#include "support/ScriptOutput.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using test::LoopbackIPv6Available;
using test::RawClient;
using test::RawResponse;

using test::Variables;

namespace {

// Fixed rather than searched for on PATH: SetUp tests this path and Start hands the same one to
// the handler as its interpreter. Each test then writes a PHP script under www, calls Start, sends
// a request as raw bytes through RawClient and compares what comes back. A script that echoes its
// input prints it in hexadecimal, which Variables splits into names and values.
constexpr const char* kPhpCgi = "/usr/bin/php-cgi";

// Bytes as lower-case hexadecimal, as PHP's bin2hex writes them.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // The cast matters where char is signed: 0xC3 would be negative, and its shift would index
    // before the table. As an unsigned byte, 0xC3 gives 12 and then 3, so "c3".
    hex += kDigits[static_cast<uint8_t>(c) >> 4];
    hex += kDigits[static_cast<uint8_t>(c) & 0xF];
  }
  return hex;
}

// Holds a temporary site folder, the server and the handler that answers for it. A test writes its
// scripts and calls Start before it sends anything, since port stays 0 until then.
class PhpRequestBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns before www is created and keeps the test body from running, but
    // GoogleTest still calls TearDown, which therefore has to cope with a null server.
    if (::access(kPhpCgi, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
    fs::create_directory(www);
  }
  void TearDown() override {
    // The server is stopped first because its callbacks use the handler. The handler goes next,
    // while the server still exists, because its host holds a pointer obtained from the server.
    // Left to the members' own destruction, the order would be the reverse, server before handler.
    if (server) server->SetActive(false);
    handler.reset();
    server.reset();
  }

  // Serves the site through php-cgi on 127.0.0.1, and on ::1 at the same
  // port with `ipv6`.
  void Start(bool ipv6 = false) {
    server = std::make_unique<site::SiteServer>();
    server->SetKeepAlive(true);
    site::HandlerHost host;
    host.writeLog = [](const String&, int, int) {};
    // This pointer is why the server is created before the handler and must outlive it.
    host.scriptStop = &server->ScriptStop();
    handler = std::make_unique<site::RequestHandler>(
        std::make_shared<const site::ServingSettings>(
            site::ServingSettings{.executableFolder = core::FromUtf8(folder.string() + "/"),
                                  .interpreter = core::FromUtf8(kPhpCgi)}),
        host);
    // The callback captures the fixture and looks up handler at each request, so handler must be
    // set whenever the server is active.
    server->OnCommandGet = [this](VxContext* context, VxHTTPRequestInfo& request,
                                  VxHTTPResponseInfo& response) {
      handler->CommandGet(context, request, response);
    };
    // Requests the server reports through its other event get the same treatment. This must follow
    // the assignment above, whose value it takes.
    server->OnCommandOther = server->OnCommandGet;
    if (ipv6) {
      VxSocketHandle* binding = server->Bindings().Add();
      binding->SetIPVersion(Vx_IPv6);
      binding->SetIP(u"::1");
      // Port 0 lets the system choose a free port, so the real number can be read back only after
      // SetActive(true) has bound the socket.
      binding->SetPort(0);
      server->SetActive(true);
      port = binding->Port();
    } else {
      port = test::ListenOnLoopback(*server);
    }
    handler->Php().Start();
  }

  void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before any request asks for it.
    std::ofstream(path, std::ios::binary) << content;
  }

  // `request` sent as it is on a connection of its own.
  RawResponse Exchange(const std::string& request, test::Loopback address = test::Loopback::kIPv4) {
    RawClient client(port, address);
    // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.Send(request));
    // An answer to HEAD may announce a length but carries no body, so the reader has to be told
    // not to wait for one. The rfind from position 0 is a test for the prefix.
    return client.ReadFramedResponse(request.rfind("HEAD ", 0) == 0);
  }

  // Declared first because folder and www are initialised from it in this order, and so that it is
  // destroyed last.
  test::TempFolder temporary;
  const fs::path folder = temporary.Path();
  const fs::path www = folder / "www";
  std::unique_ptr<site::RequestHandler> handler;
  std::unique_ptr<site::SiteServer> server;
  uint16_t port = 0;
};

// Each value in hexadecimal: what is compared is the bytes, not a text.
constexpr const char* kHexEcho =
    "<?php\n"
    "$s = ['REQUEST_METHOD', 'REQUEST_URI', 'QUERY_STRING', 'SCRIPT_NAME', 'PATH_INFO',\n"
    "  'HTTP_COOKIE', 'HTTP_X_RAW', 'HTTP_USER_AGENT', 'REMOTE_ADDR', 'SERVER_ADDR'];\n"
    "foreach ($s as $k) echo $k, '=', isset($_SERVER[$k]) ? bin2hex($_SERVER[$k]) : '-', \"\\n\";\n"
    "echo 'get_q=', bin2hex($_GET['q'] ?? '-'), \"\\n\";\n"
    "echo 'cookie_v=', bin2hex($_COOKIE['v'] ?? '-'), \"\\n\";\n"
    "echo 'post=', bin2hex(http_build_query($_POST)), \"\\n\";\n";

TEST_F(PhpRequestBytesTest, ScriptsSeeTheBytesTheRequestCarried) {
  WriteFile(www / "caf\xC3\xA9.php", kHexEcho);
  Start();
  struct Case {
    const char* name;
    std::string request;
    // Only the names listed here are checked; the script's other lines are ignored.
    std::map<std::string, std::string> want;  // bytes, not yet in hexadecimal
  };
  // REQUEST_URI must stay as sent, escaped or raw, while SCRIPT_NAME is the decoded path either
  // way. X-Raw is not valid UTF-8, so a passage through text would show. The form body is 8 bytes,
  // "nom=Zo" plus two for the accented letter, and http_build_query escapes those two again as
  // %C3%A9.
  const Case cases[] = {
      {"raw bytes in the target, a cookie and a header",
       "GET /caf\xC3\xA9.php/\xC3\xA9t\xC3\xA9?q=\xC3\xA9&r=%C3%A9 HTTP/1.1\r\nHost: h\r\n"
       "Cookie: v=\xC3\xA9t\xC3\xA9\r\nX-Raw: \x80\xFF\xE9 \xC3\xA9\r\n"
       "User-Agent: Navigateur \xE2\x82\xAC\r\nConnection: close\r\n\r\n",
       {{"REQUEST_METHOD", "GET"},
        {"REQUEST_URI", "/caf\xC3\xA9.php/\xC3\xA9t\xC3\xA9?q=\xC3\xA9&r=%C3%A9"},
        {"QUERY_STRING", "q=\xC3\xA9&r=%C3%A9"},
        {"SCRIPT_NAME", "/caf\xC3\xA9.php"},
        {"PATH_INFO", "/\xC3\xA9t\xC3\xA9"},
        {"HTTP_COOKIE", "v=\xC3\xA9t\xC3\xA9"},
        {"HTTP_X_RAW", "\x80\xFF\xE9 \xC3\xA9"},
        {"HTTP_USER_AGENT", "Navigateur \xE2\x82\xAC"},
        {"get_q", "\xC3\xA9"},
        {"cookie_v", "\xC3\xA9t\xC3\xA9"}}},
      {"the same path escaped",
       "GET /caf%C3%A9.php?q=%C3%A9 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       {{"REQUEST_URI", "/caf%C3%A9.php?q=%C3%A9"},
        {"SCRIPT_NAME", "/caf\xC3\xA9.php"},
        {"get_q", "\xC3\xA9"}}},
      {"a method override header changes nothing",
       "POST /caf%C3%A9.php HTTP/1.1\r\nHost: h\r\nX-HTTP-Method-Override: PUT\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n"
       "Connection: close\r\n\r\nnom=Zo\xC3\xA9",
       {{"REQUEST_METHOD", "POST"}, {"post", "nom=Zo%C3%A9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse answer = Exchange(c.request);
    ASSERT_EQ(answer.Status(), 200) << answer.Head << answer.Body;
    const std::map<std::string, std::string> got = Variables(answer.Body);
    for (const auto& [name, value] : c.want) {
      // A name the script did not print becomes "(missing)", which no hexadecimal text can equal.
      // "GET", for example, is expected as "474554".
      EXPECT_EQ(got.count(name) ? got.at(name) : "(missing)", Hex(value)) << name;
    }
  }
}

TEST_F(PhpRequestBytesTest, HeaderBytesAScriptWritesLeaveUnchanged) {
  // Some literals are split after \xA9 because a hexadecimal escape takes every hex digit that
  // follows: the "e" of "es" or the "c" of "cial" would otherwise join it.
  WriteFile(www / "headers.php",
            "<?php if (($_GET['cas'] ?? '') === 'location') {\n"
            "  header('Location: /donn\xC3\xA9"
            "es/caf\xC3\xA9.php?x=\xC3\xA9');\n"
            "} else {\n"
            "  header('Content-Disposition: attachment; filename=\"r\xC3\xA9sum\xC3\xA9 "
            "\xC3\xA9t\xC3\xA9.txt\"');\n"
            "  header('X-Octets: ' . chr(0x80) . chr(0xFF));\n"
            "  header('HTTP/1.1 299 Tr\xC3\xA8s sp\xC3\xA9"
            "cial');\n"
            "  echo 'corps';\n"
            "}");
  Start();
  // Both requests share this connection, so the first answer must be read exactly to its end for
  // the second to be understood.
  RawClient client(port);
  ASSERT_TRUE(client.Send("GET /headers.php?cas=location HTTP/1.1\r\nHost: h\r\n\r\n"));
  const RawResponse moved = client.ReadFramedResponse();
  // The script sets no status; PHP itself turns a Location header into a 302.
  EXPECT_EQ(moved.Status(), 302);
  EXPECT_EQ(moved.Header("Location"),
            "/donn\xC3\xA9"
            "es/caf\xC3\xA9.php?x=\xC3\xA9");
  ASSERT_TRUE(client.Send("GET /headers.php HTTP/1.1\r\nHost: h\r\n\r\n"));
  const RawResponse file = client.ReadFramedResponse();
  EXPECT_EQ(file.StatusLine,
            "HTTP/1.1 299 Tr\xC3\xA8s sp\xC3\xA9"
            "cial");
  EXPECT_EQ(file.Header("Content-Disposition"),
            "attachment; filename=\"r\xC3\xA9sum\xC3\xA9 \xC3\xA9t\xC3\xA9.txt\"");
  EXPECT_EQ(file.Header("X-Octets"), "\x80\xFF");
  EXPECT_EQ(file.Body, "corps");
}

// The type of a bodyless answer is what php-cgi wrote: none on a 304 (PHP
// drops even the script's), its own on a 204; nothing is added on the way.
TEST_F(PhpRequestBytesTest, BodylessAnswersGetNoTypeTheScriptDidNotWrite) {
  WriteFile(www / "bodyless.php",
            "<?php http_response_code((int)$_GET['code']);\n"
            "if (isset($_GET['type'])) header('Content-Type: ' . $_GET['type']);");
  Start();
  struct Case {
    std::string query;
    int status;
    std::string type;  // "" when none may come
  };
  const Case cases[] = {
      {"code=304", 304, ""},
      {"code=304&type=image/png", 304, ""},
      {"code=204", 204, "text/html; charset=UTF-8"},
      {"code=204&type=image/png", 204, "image/png"},
  };
  // One connection serves all the cases, so a body wrongly sent after one head would get in the
  // way of the next answer.
  RawClient client(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ASSERT_TRUE(client.Send("GET /bodyless.php?" + c.query + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    const RawResponse answer = client.ReadFramedResponse();
    EXPECT_EQ(answer.Status(), c.status) << answer.Head;
    // Taking all the values tells an absent header from an empty one, and also catches a type sent
    // twice.
    const std::vector<std::string> types = answer.HeaderValues("Content-Type");
    EXPECT_EQ(types, c.type.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.type})
        << answer.Head;
    EXPECT_EQ(answer.Body, "");
  }
}

TEST_F(PhpRequestBytesTest, AddressesOverIPv6AreInTheirShortForm) {
  if (!LoopbackIPv6Available()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  WriteFile(www / "addr.php", kHexEcho);
  Start(/*ipv6=*/true);
  const RawResponse answer = Exchange(
      "GET /addr.php HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n", test::Loopback::kIPv6);
  ASSERT_EQ(answer.Status(), 200) << answer.Head << answer.Body;
  std::map<std::string, std::string> got = Variables(answer.Body);
  // An absent variable reads as "" here and fails, since "::1" is expected as "3a3a31". The long
  // form 0:0:0:0:0:0:0:1 would fail too.
  EXPECT_EQ(got["REMOTE_ADDR"], Hex("::1"));
  EXPECT_EQ(got["SERVER_ADDR"], Hex("::1"));
}

}  // namespace
