// Fuzzes the whole request loop: the server listens on 127.0.0.1 as the
// program's does (keep-alive on), and every input is sent as the bytes of one
// connection, which then ends its sending side. The input may hold several
// requests, bodies of every kind (chunked included) and any garbage; the
// server must answer what it can and close the connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "FuzzSupport.h"
#include "core/Exception.h"
#include "core/StringList.h"
#include "http/Cookie.h"
#include "http/CustomHTTPServer.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "net/SocketHandle.h"

namespace {

// How long the client waits for the server to finish one input, in
// milliseconds; far above what any input needs, below libFuzzer's -timeout.
constexpr int kServerEndWaitMs = 8000;

// What the program's handler also reads of a request, answered as text.
// Some documents take the error paths: a raising handler and a 404.
void AnswerRequest(VxContext* /*context*/, VxHTTPRequestInfo& request,
                   VxHTTPResponseInfo& response) {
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

// Reads until the server closes (or resets) the connection; false when it
// does neither in time.
bool DrainUntilClosed(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerEndWaitMs);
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
  }
}

// One connection carrying `data`, then the client's end of sending.
void Exchange(LoopbackServer& server, const uint8_t* data, size_t size) {
  const int fd = ConnectTo(server.Port());
  SendAll(fd, data, size);
  ::shutdown(fd, SHUT_WR);
  // After the client's end every request is complete or cut short, so the
  // server must end the connection.
  FUZZ_CHECK(DrainUntilClosed(fd));
  ::close(fd);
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

