// A raw HTTP client socket on 127.0.0.1 for the fault tests: bytes sent as
// given, answers read back whole, and the misbehaviours a test needs (a
// reset instead of an orderly close, a small receive buffer, reading
// nothing).
//
// Every receive waits in poll at most kReceiveLimit, a safety net so that a
// broken server fails the test instead of hanging it, and retries when a
// signal interrupts it: another thread's failed child start can interrupt a
// blocked receive in this process. No test measures time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace test {

// Safety limit of one receive.
inline constexpr std::chrono::seconds kReceiveLimit(60);

// One answer as received.
struct Response {
  int status = -1;
  std::string head;  // status line to the empty line, as sent
  std::string body;
  // The value of the first header line of that name (exact case), "" when absent.
  std::string Header(const std::string& name) const {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

class TestClient {
 public:
  // `receiveBuffer` > 0 shrinks the receive buffer before connecting.
  explicit TestClient(uint16_t port, int receiveBuffer = 0) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
      ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result;
    do {
      result = ::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    FConnected = result == 0;
  }
  ~TestClient() { Close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Connected() const { return FConnected; }

  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t sent = ::send(FSocket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }
  // Bytes received and not read yet.
  int Pending() const {
    int pending = 0;
    ::ioctl(FSocket, FIONREAD, &pending);
    return pending;
  }
  // The next answer: its head, then as many body bytes as Content-Length
  // says. Status -1 when the connection ended first.
  Response ReadResponse() {
    Response response;
    size_t end;
    while ((end = FPending.find("\r\n\r\n")) == std::string::npos) {
      if (!Receive()) return response;
    }
    response.head = FPending.substr(0, end + 4);
    FPending.erase(0, end + 4);
    const size_t space = response.head.find(' ');
    if (space != std::string::npos) response.status = std::atoi(response.head.c_str() + space + 1);
    const std::string length = response.Header("Content-Length");
    const size_t wanted = length.empty() ? 0 : std::stoul(length);
    while (FPending.size() < wanted) {
      if (!Receive()) break;
    }
    response.body = FPending.substr(0, wanted);
    FPending.erase(0, response.body.size());
    return response;
  }
  // Reads until `count` more bytes came; false when the connection ended first.
  bool ReadAtLeast(size_t count) {
    while (FPending.size() < count) {
      if (!Receive()) return false;
    }
    FPending.clear();
    return true;
  }
  // Reads until the server ends the connection and returns what came after
  // the last answer read; nullopt when it stayed open past the safety limit.
  std::optional<std::string> ReadUntilClosed() {
    while (Receive()) {
    }
    if (!FClosedByPeer) return std::nullopt;
    return std::exchange(FPending, {});
  }
  // Closes with a reset (SO_LINGER with time 0) instead of an orderly end.
  void Reset() {
    linger abort{1, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
  }
  void Close() {
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
  }

 private:
  // One receive into FPending; false at the end of the connection or when
  // nothing came within the safety limit.
  bool Receive() {
    pollfd readable{FSocket, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&readable, 1, static_cast<int>(kReceiveLimit.count() * 1000));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char buffer[65536];
    ssize_t received;
    do {
      received = ::recv(FSocket, buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    if (received > 0) {
      FPending.append(buffer, static_cast<size_t>(received));
      return true;
    }
    // An orderly close, or a reset because the server closed with request
    // bytes still unread: both end the connection.
    FClosedByPeer = received == 0 || errno == ECONNRESET;
    return false;
  }

  int FSocket = -1;
  bool FConnected = false;
  bool FClosedByPeer = false;
  std::string FPending;
};

}  // namespace test
