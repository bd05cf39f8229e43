// Fuzzes the whole request loop: the server listens on 127.0.0.1 as the
// program's does (keep-alive on, the program's limits, short time limits),
// and every input is sent as the bytes of one connection, which then ends
// its sending side. The input may hold several requests, bodies of every
// kind (chunked included) and any garbage; the server must answer what it
// can and close the connection. What the client receives must be whole
// answers one after the other, each body exactly as long as its
// Content-Length, every refusal closing the connection with nothing after it,
// and every status line, interim ones included, of HTTP/1.1.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "FuzzSupport.h"
#include "core/Exception.h"
#include "core/StringList.h"
#include "http/Cookie.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPCommandType.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "net/SocketHandle.h"

namespace {

// How long the client waits for the server to finish one input, in
// milliseconds; far above what any input needs, below libFuzzer's -timeout.
constexpr int kServerEndWaitMs = 8000;

// Time limits short enough for one input, long enough never to cut a
// request the client sent whole; in milliseconds.
constexpr int kHeadTimeout = 2000;
constexpr int kKeepAliveTimeout = 2000;
constexpr int kBodyTimeout = 2000;

// What the program's handler also reads of a request, answered as text.
// Some documents take the error paths: a raising handler and a 404. A HEAD
// gets no content, so that its answer announces no body it does not send.
void AnswerRequest(VxContext* /*context*/, VxHTTPRequestInfo& request,
                   VxHTTPResponseInfo& response) {
  if (request.CommandType() == hcHEAD) return;
  String body = request.Command() + u" " + request.Document() + u"\n" + request.Params().Text();
  for (int i = 0; i < request.Cookies().Count(); ++i) {
    body += request.Cookies().GetCookie(i)->ClientCookie() + u"\n";
  }
  if (request.AuthExists()) body += request.AuthUsername() + u":" + request.AuthPassword() + u"\n";
  if (request.PostStream() != nullptr) body += core::IntToStr(request.PostStream()->Size());
  if (core::PosText(u"/raise", request.Document()) > 0) VxError::Toss(u"Échec voulu");
  if (core::PosText(u"/missing", request.Document()) > 0) response.SetResponseNo(404);
  response.SetContentText(body);
}

class LoopbackServer {
 public:
  LoopbackServer() {
    FServer.SetKeepAlive(true);
    FServer.SetHeadTimeout(kHeadTimeout);
    FServer.SetKeepAliveTimeout(kKeepAliveTimeout);
    FServer.SetBodyTimeout(kBodyTimeout);
    FServer.OnCommandGet = &AnswerRequest;
    VxSocketHandle* binding = FServer.Bindings().Add();
    binding->SetIP(u"127.0.0.1");
    binding->SetPort(0);
    FServer.SetActive(true);
    FPort = FServer.Bindings()[0]->Port();
  }
  ~LoopbackServer() { FServer.SetActive(false); }

  uint16_t Port() const { return FPort; }

  // Waits until no connection is being served; false when one still is
  // after `waitMs` milliseconds.
  bool WaitUntilIdle(int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!FServer.Contexts().IsCountLessThan(1)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

 private:
  VxHTTPServer FServer;
  uint16_t FPort = 0;
};

int ConnectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // libFuzzer's timer signal may interrupt the call; the connection then
    // completes in the background.
    FUZZ_CHECK(errno == EINTR);
    pollfd waiting{fd, POLLOUT, 0};
    while (::poll(&waiting, 1, kServerEndWaitMs) < 0) FUZZ_CHECK(errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    FUZZ_CHECK(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
  }
  return fd;
}

// Sends what the server takes; it may close early (a refused request), so a
// failed send only ends the sending.
void SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
}

// Reads until the server closes (or resets) the connection, keeping what
// came in `received`; false when it does neither in time.
bool DrainUntilClosed(int fd, std::string& received) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerEndWaitMs);
  char scratch[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    // libFuzzer's timer signal interrupts waits now and then.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::recv(fd, scratch, sizeof scratch, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    received.append(scratch, static_cast<size_t>(got));
  }
}

// The value of the header `name` in `head` (its lines end with CR LF); none
// when absent.
std::optional<std::string> HeaderOf(const std::string& head, const std::string& name) {
  const std::string start = "\r\n" + name + ": ";
  const size_t at = head.find(start);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + start.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

// Whole answers one after the other: a head, then exactly the bytes its
// Content-Length announces (interim 1xx answers have none); after an answer
// that closes the connection, nothing. Refusals close.
void CheckAnswers(const std::string& received) {
  size_t at = 0;
  while (at < received.size()) {
    const size_t end = received.find("\r\n\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string head = received.substr(at, end + 2 - at);
    at = end + 4;
    // Every answer, the interim one included, carries the server's version.
    FUZZ_CHECK(head.rfind("HTTP/1.1 ", 0) == 0);
    const int status = std::atoi(head.c_str() + 9);
    if (status < 200) {
      FUZZ_CHECK(status == 100);
      continue;
    }
    FUZZ_CHECK(status <= 599);
    const std::optional<std::string> length = HeaderOf(head, "Content-Length");
    FUZZ_CHECK(length.has_value() && !length->empty());
    const size_t bodySize = std::strtoull(length->c_str(), nullptr, 10);
    FUZZ_CHECK(received.size() - at >= bodySize);
    at += bodySize;
    const bool closes = HeaderOf(head, "Connection") == "close";
    for (const int refusal : {400, 408, 411, 413, 414, 417, 431, 501, 503, 505}) {
      if (status == refusal) FUZZ_CHECK(closes);
    }
    if (closes) FUZZ_CHECK(at == received.size());
  }
}

// One connection carrying `data`, then the client's end of sending.
void Exchange(LoopbackServer& server, const uint8_t* data, size_t size) {
  const int fd = ConnectTo(server.Port());
  SendAll(fd, data, size);
  ::shutdown(fd, SHUT_WR);
  // After the client's end every request is complete or cut short, so the
  // server must end the connection.
  std::string received;
  FUZZ_CHECK(DrainUntilClosed(fd, received));
  ::close(fd);
  CheckAnswers(received);
  // Once its socket is closed a connection's thread only tidies up; none may
  // still be serving when the next input (or the end of the run) comes.
  FUZZ_CHECK(server.WaitUntilIdle(kServerEndWaitMs));
}

// Requests that reach the shared objects of the request path: a query, a
// form with a charset, cookies, credentials and a chunked body.
constexpr char kWarmUpRequests[] =
    "GET /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nCookie: a=1\r\n"
    "Authorization: Basic dTpw\r\n\r\n"
    "POST /f HTTP/1.1\r\nHost: h\r\n"
    "Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"
    "Content-Length: 3\r\n\r\na=1"
    "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
    "1\r\nx\r\n0\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One server for the whole run. It is stopped at exit, before the
  // engine's shared objects go: those made before the exit handler is
  // registered are destroyed after it runs, so a first exchange makes them.
  static LoopbackServer* const server = [] {
    auto* made = new LoopbackServer();
    Exchange(*made, reinterpret_cast<const uint8_t*>(kWarmUpRequests), sizeof kWarmUpRequests - 1);
    std::atexit([] { delete server; });
    return made;
  }();
  Exchange(*server, data, size);
  return 0;
}
