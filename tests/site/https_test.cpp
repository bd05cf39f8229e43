// The site served over TLS as the program serves it: one server listening
// in plain and over TLS on two loopback ports, the TLS one through the TLS
// I/O handler with a certificate made by the program's own maker, and real
// clients (curl, openssl s_client, Python's ssl, headless Chromium).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/CustomHTTPServer.h"
#include "net/SchedulerOfThreadPool.h"
#include "net/ServerIOHandlerTLS.h"
#include "net/SocketHandle.h"
#include "net/TlsCertificate.h"
#include "net/TlsContext.h"
#include "site/PhpGateway.h"
#include "site/RequestHandler.h"
#include "site/ServingSettings.h"
#include "support/RawClient.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPhpCgi = "/usr/bin/php-cgi";

// What a shell command printed on its standard output, and how it ended.
struct CommandRun {
  std::string output;
  int status = -1;
};

CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t read;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, read);
  run.status = ::pclose(pipe);
  return run;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Reads an answer over TLS as a slow client does: the request sent, then a
// pause with a small receive buffer (the server's socket fills up and its
// sends find no room), then everything until the end. Prints the status
// line, the body's length and its SHA-256.
constexpr const char* kSlowReader = R"(import hashlib, socket, ssl, sys, time
port, cafile, target, pause = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
raw.connect(("127.0.0.1", port))
tls = ssl.create_default_context(cafile=cafile).wrap_socket(raw, server_hostname="localhost")
tls.sendall(("GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" % target).encode())
time.sleep(pause)
data = bytearray()
while True:
    chunk = tls.recv(65536)
    if not chunk:
        break
    data += chunk
head, _, body = bytes(data).partition(b"\r\n\r\n")
if b"chunked" in head.lower():
    plain, at = bytearray(), 0
    while True:
        end = body.index(b"\r\n", at)
        size = int(body[at:end].split(b";")[0], 16)
        if size == 0:
            break
        plain += body[end + 2:end + 2 + size]
        at = end + 2 + size + 2
    body = bytes(plain)
print(head.split(b"\r\n")[0].decode(), len(body), hashlib.sha256(body).hexdigest())
)";

class HttpsSite : public ::testing::Test {
 protected:
  HttpsSite() {
    fs::create_directory(www);
    net::MakeSelfSignedCertificate(certificate, key, {{"localhost"}, {"127.0.0.1", "::1"}}, 825);
  }
  ~HttpsSite() override {
    if (handler) handler->Php().Stop();
    server.reset();
  }

  // Serves the site in plain on `port` and over TLS on `tlsPort`.
  void Start(const std::string& interpreter = "", int headTimeout = 0) {
    site::HandlerHost host;
    host.writeLog = [](const String&, int, int) {};
    site::ServingSettings settings;
    settings.executableFolder = core::FromUtf8(folder.string() + "/");
    settings.interpreter = core::FromUtf8(interpreter);
    handler = std::make_unique<site::RequestHandler>(
        std::make_shared<const site::ServingSettings>(std::move(settings)), host);
    server = std::make_unique<VxHTTPServer>();
    server->SetKeepAlive(true);
    if (headTimeout > 0) server->SetHeadTimeout(headTimeout);
    const auto answer = [this](VxContext* context, VxHTTPRequestInfo& request,
                               VxHTTPResponseInfo& response) {
      handler->CommandGet(context, request, response);
    };
    server->OnCommandGet = answer;
    server->OnCommandOther = answer;
    VxSocketHandle* plain = server->Bindings().Add();
    plain->SetIP(u"127.0.0.1");
    plain->SetPort(0);
    VxSocketHandle* secure = server->Bindings().Add();
    secure->SetIP(u"127.0.0.1");
    secure->SetPort(0);
    factory.SetSecure(net::TlsContext::FromFiles(certificate, key), {secure});
    server->SetIOHandler(&factory);
    server->SetActive(true);
    port = plain->Port();
    tlsPort = secure->Port();
    handler->Php().Start();
  }

  static void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string Https(const std::string& target) const {
    return "https://localhost:" + std::to_string(tlsPort) + target;
  }
  // curl trusting the generated certificate alone; `arguments` a word list.
  CommandRun Curl(const std::string& arguments) const {
    return RunCommand("/usr/bin/curl -s --max-time 30 --cacert '" + certificate +
                      "' --resolve localhost:" + std::to_string(tlsPort) + ":127.0.0.1 " +
                      arguments);
  }
  CommandRun SlowRead(const std::string& target) const {
    const std::string script = programFolder.File("slow_reader.py");
    std::ofstream(script) << kSlowReader;
    return RunCommand("python3 '" + script + "' " + std::to_string(tlsPort) + " '" + certificate +
                      "' '" + target + "' 0.5");
  }

  test::TempFolder programFolder;
  const fs::path folder = programFolder.Path();
  const fs::path www = folder / "www";
  const std::string certificate = programFolder.File("velanox-cert.pem");
  const std::string key = programFolder.File("velanox-key.pem");
  // The factory outlives the server that uses it.
  VxServerIOHandlerTLS factory;
  std::unique_ptr<site::RequestHandler> handler;
  std::unique_ptr<VxHTTPServer> server;
  uint16_t port = 0;
  uint16_t tlsPort = 0;
};

std::string Sha256Of(const std::string& bytes, const std::string& scratch) {
  std::ofstream(scratch, std::ios::binary) << bytes;
  return RunCommand("sha256sum '" + scratch + "' | cut -d' ' -f1").output.substr(0, 64);
}

// ---- answers over TLS ----------------------------------------------------------

TEST_F(HttpsSite, CurlTrustingTheCertificateGetsHeadAndFiles) {
  WriteFile(www / "page.html", "<p>bonjour</p>");
  Start();
  const CommandRun head = Curl("-I " + Https("/page.html"));
  EXPECT_EQ(head.status, 0) << head.output;
  EXPECT_TRUE(Contains(head.output, "HTTP/1.1 200")) << head.output;
  EXPECT_TRUE(Contains(head.output, "Content-Length: 14")) << head.output;
  const CommandRun get = Curl(Https("/page.html"));
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.output, "<p>bonjour</p>");
  // Plain HTTP still serves on its own port.
  EXPECT_EQ(
      RunCommand("/usr/bin/curl -s http://127.0.0.1:" + std::to_string(port) + "/page.html").output,
      "<p>bonjour</p>");
}

TEST_F(HttpsSite, SeveralRequestsShareOneConnection) {
  WriteFile(www / "a.txt", "premier");
  WriteFile(www / "b.txt", "second");
  Start();
  // One connection for all four: curl reuses it when the server keeps it open.
  const CommandRun run = Curl("-w '[%{num_connects}]' " + Https("/a.txt") + " " + Https("/b.txt") +
                              " " + Https("/a.txt") + " " + Https("/b.txt"));
  EXPECT_EQ(run.output, "premier[1]second[0]premier[0]second[0]");
}

TEST_F(HttpsSite, ALargeFileArrivesWhole) {
  std::string large(6 * 1024 * 1024 + 123, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  WriteFile(www / "large.bin", large);
  Start();
  const std::string expected = Sha256Of(large, programFolder.File("expected.bin"));
  const CommandRun run = Curl("-o '" + programFolder.File("got.bin") + "' " + Https("/large.bin"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(RunCommand("sha256sum '" + programFolder.File("got.bin") + "' | cut -d' ' -f1")
                .output.substr(0, 64),
            expected);
  // A client that lets the server's socket fill up before it reads: records
  // that found no room go out whole and in order once it reads.
  const CommandRun slow = SlowRead("/large.bin");
  EXPECT_EQ(slow.output, "HTTP/1.1 200 OK " + std::to_string(large.size()) + " " + expected + "\n");
}

// A script's own output (bytes, not a file) to a client slow to read.
TEST_F(HttpsSite, AScriptsLargeOutputReachesASlowReaderWhole) {
  if (::access(kPhpCgi, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
  WriteFile(www / "big.php",
            "<?php for ($i = 0; $i < 200000; $i++) echo str_pad($i, 16, '.', STR_PAD_LEFT);");
  Start(kPhpCgi);
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    const std::string number = std::to_string(i);
    expected += std::string(16 - number.size(), '.') + number;
  }
  const CommandRun slow = SlowRead("/big.php");
  EXPECT_EQ(slow.output, "HTTP/1.1 200 OK 3200000 " +
                             Sha256Of(expected, programFolder.File("expected.txt")) + "\n");
}

TEST_F(HttpsSite, ScriptsSeeHttpsOnAndTheTlsPort) {
  if (::access(kPhpCgi, X_OK) != 0) GTEST_SKIP() << "php-cgi is not installed";
  WriteFile(www / "env.php",
            "<?php foreach (['HTTPS', 'REQUEST_SCHEME', 'SERVER_PORT'] as $n)"
            " echo $n, '=', $_SERVER[$n] ?? '-', \"\\n\";");
  Start(kPhpCgi);
  EXPECT_EQ(Curl(Https("/env.php")).output,
            "HTTPS=on\nREQUEST_SCHEME=https\nSERVER_PORT=" + std::to_string(tlsPort) + "\n");
  EXPECT_EQ(
      RunCommand("/usr/bin/curl -s http://127.0.0.1:" + std::to_string(port) + "/env.php").output,
      "HTTPS=-\nREQUEST_SCHEME=http\nSERVER_PORT=" + std::to_string(port) + "\n");
}

// Links of a listing carry no scheme nor port of their own: a browser
// keeps the ones its request came in on.
TEST_F(HttpsSite, ListingLinksKeepTheRequestsScheme) {
  WriteFile(www / "docs" / "notes.txt", "x");
  Start();
  const CommandRun listing = Curl(Https("/docs/"));
  EXPECT_TRUE(Contains(listing.output, "href=\"/docs/notes.txt\"")) << listing.output;
  EXPECT_FALSE(Contains(listing.output, "http://")) << listing.output;
}

// The request-path rules hold over TLS exactly as over plain HTTP: the
// same status for each path, and never the bytes of what is hidden.
TEST_F(HttpsSite, HiddenFilesScriptSourcesAndTheFolderBoundaryHoldOverTls) {
  WriteFile(www / ".secret", "SECRET-DOT");
  WriteFile(www / "sub" / ".hidden" / "in.txt", "SECRET-IN-HIDDEN");
  WriteFile(www / "code.php", "<?php // SECRET-SOURCE");
  WriteFile(folder / "outside.txt", "SECRET-OUTSIDE");
  Start();
  const std::vector<std::string> targets = {"/.secret",
                                            "/sub/.hidden/in.txt",
                                            "/code.php",
                                            "/code.php%00.txt",
                                            "/../outside.txt",
                                            "/sub/../../outside.txt",
                                            "/%2e%2e/outside.txt",
                                            "/sub/%2e%2e/%2e%2e/outside.txt"};
  for (const std::string& target : targets) {
    const std::string format = "--path-as-is -w '[%{http_code}]' ";
    const CommandRun secure = Curl(format + Https(target));
    const CommandRun plain = RunCommand("/usr/bin/curl -s " + format +
                                        "http://127.0.0.1:" + std::to_string(port) + target);
    EXPECT_FALSE(Contains(secure.output, "SECRET")) << target << ": " << secure.output;
    const std::string status = secure.output.substr(secure.output.rfind('['));
    EXPECT_EQ(status, plain.output.substr(plain.output.rfind('['))) << target;
    // A script runs rather than shows its source; everything else is refused.
    if (!target.starts_with("/code.php")) {
      EXPECT_NE(status, "[200]") << target;
    }
  }
}

// ---- the protocol ---------------------------------------------------------------

TEST_F(HttpsSite, SpeaksTls13WithAlpnHttp11) {
  Start();
  const std::string client = "openssl s_client -connect 127.0.0.1:" + std::to_string(tlsPort) +
                             " -CAfile '" + certificate + "' -servername localhost";
  const CommandRun tls13 = RunCommand("echo | timeout 20 " + client + " -alpn http/1.1 2>&1");
  EXPECT_TRUE(Contains(tls13.output, "New, TLSv1.3, Cipher is TLS_")) << tls13.output;
  EXPECT_TRUE(Contains(tls13.output, "ALPN protocol: http/1.1")) << tls13.output;
  EXPECT_TRUE(Contains(tls13.output, "Verify return code: 0 (ok)")) << tls13.output;
  const CommandRun tls12 =
      RunCommand("echo | timeout 20 " + client + " -tls1_2 -alpn http/1.1 2>&1");
  EXPECT_TRUE(Contains(tls12.output, "New, TLSv1.2, Cipher is ECDHE-")) << tls12.output;
  EXPECT_TRUE(Contains(tls12.output, "ALPN protocol: http/1.1")) << tls12.output;
  // A client offering only another protocol gets none rather than a refusal.
  const CommandRun h2 = RunCommand("echo | timeout 20 " + client + " -alpn h2 2>&1");
  EXPECT_TRUE(Contains(h2.output, "No ALPN negotiated")) << h2.output;
}

TEST_F(HttpsSite, Tls11IsRefused) {
  Start();
  // The client is made willing (security level 0): the refusal is the server's.
  const CommandRun run = RunCommand(
      "echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(tlsPort) +
      " -tls1_1 -cipher 'DEFAULT@SECLEVEL=0' 2>&1");
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "alert protocol version")) << run.output;
  EXPECT_TRUE(Contains(run.output, "Cipher is (NONE)")) << run.output;
}

// Plain HTTP to the TLS port gets a short plain answer and the end at once,
// and the port goes on serving TLS.
TEST_F(HttpsSite, PlainHttpToTheTlsPortIsAnsweredAndClosed) {
  WriteFile(www / "page.html", "ok");
  Start();
  test::RawClient client(tlsPort);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send("GET /page.html HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  const std::optional<std::string> answer = client.ReadUntilClosed();
  ASSERT_TRUE(answer.has_value()) << "the connection stayed open";
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 400 Bad Request\r\n")) << *answer;
  EXPECT_TRUE(Contains(*answer, "https://")) << *answer;
  EXPECT_EQ(Curl(Https("/page.html")).output, "ok");
}

// A client that starts a handshake and stops waits in the epoll set, not
// in a worker, and is closed once the head time-out has passed.
TEST_F(HttpsSite, AStalledHandshakeParksAndEndsAtTheHeadTimeOut) {
  Start("", 1000);
  test::RawClient client(tlsPort);
  ASSERT_TRUE(client.Connected());
  // The start of a ClientHello record: a handshake record header and a few bytes.
  ASSERT_TRUE(client.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));
  auto* pool = dynamic_cast<VxSchedulerOfThreadPool*>(server->Scheduler());
  ASSERT_NE(pool, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool->ParkedCount() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(pool->ParkedCount(), 1);
  EXPECT_EQ(pool->BusyWorkerCount(), 0);
  const std::optional<std::string> rest = client.ReadUntilClosed();
  EXPECT_TRUE(rest.has_value()) << "still open after the head time-out";
}

// Headless Chromium, told to trust the certificate's public key, loads a
// page over HTTPS.
TEST_F(HttpsSite, ChromiumLoadsAPageTrustingTheKey) {
  const char* const kChromium = "/usr/bin/chromium";
  ASSERT_EQ(::access(kChromium, X_OK), 0) << "chromium is missing (scripts/install-deps.sh)";
  WriteFile(www / "page.html", "<!DOCTYPE html><title>t</title><p id=x>servi en HTTPS</p>");
  Start();
  const std::string spki = RunCommand("openssl x509 -in '" + certificate +
                                      "' -pubkey -noout | openssl pkey -pubin -outform der |"
                                      " openssl dgst -sha256 -binary | base64")
                               .output;
  ASSERT_EQ(spki.size(), 45u) << spki;  // 44 characters and the line end
  const std::string profile = (folder / "chromium").string();
  const CommandRun run = RunCommand(
      "timeout 60 " + std::string(kChromium) +
      " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir='" + profile +
      "' --ignore-certificate-errors-spki-list=" + spki.substr(0, 44) +
      " --dump-dom 'https://127.0.0.1:" + std::to_string(tlsPort) + "/page.html' 2>/dev/null");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Contains(run.output, "<p id=\"x\">servi en HTTPS</p>")) << run.output;
}

}  // namespace
