// A raw-bytes HTTP client for the server tests: one TCP connection to
// 127.0.0.1, bytes sent exactly as given, responses read back and split into
// status line, header lines and body.
//
// Every receive waits at most kReceiveTimeout: a safety net so that a broken
// server fails the test instead of hanging it. No test measures time.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test {

// One response as received.
struct RawResponse {
  std::string StatusLine;                                    // without CR LF
  std::vector<std::pair<std::string, std::string>> Headers;  // in order, values trimmed
  std::string Head;                                          // status line to empty line, as sent
  std::string Body;

  int Status() const {
    const size_t space = StatusLine.find(' ');
    return space == std::string::npos ? -1 : std::atoi(StatusLine.c_str() + space + 1);
  }
  // The value of the first header of that name (case ignored); "" when absent.
  std::string Header(std::string_view name) const {
    for (const auto& [headerName, value] : Headers) {
      if (SameName(headerName, name)) return value;
    }
    return {};
  }
  bool HasHeader(std::string_view name) const {
    for (const auto& header : Headers) {
      if (SameName(header.first, name)) return true;
    }
    return false;
  }
  // The header lines without the Date line, whose value follows the clock.
  std::vector<std::pair<std::string, std::string>> HeadersWithoutDate() const {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& header : Headers) {
      if (!SameName(header.first, "Date")) result.push_back(header);
    }
    return result;
  }

 private:
  static bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }
};

class RawHttpClient {
 public:
  // Safety limit of each receive, in seconds.
  static constexpr int kReceiveTimeout = 30;

  explicit RawHttpClient(uint16_t port) {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{kReceiveTimeout, 0};
    setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Each Send leaves as its own segment, so split requests stay split.
    int noDelay = 1;
    setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FConnected = connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawHttpClient() { close(FSocket); }
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool Connected() const { return FConnected; }

  // False when the connection refused the bytes.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;  // a signal (e.g. SIGCHLD) is not an answer
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Ends the sending side; the server sees the end of the request bytes.
  void CloseWrite() { shutdown(FSocket, SHUT_WR); }

  // Reads through the next empty line: the status line and header block.
  // Fails the test (and returns what came) when the connection ends first.
  RawResponse ReadHead() {
    RawResponse response;
    size_t end;
    while ((end = FPending.find("\r\n\r\n")) == std::string::npos) {
      if (!Receive()) {
        ADD_FAILURE() << "connection ended inside a response head: " << FPending;
        response.Head = std::exchange(FPending, {});
        return response;
      }
    }
    response.Head = FPending.substr(0, end + 4);
    FPending.erase(0, end + 4);
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < end) {
      size_t lineEnd = response.Head.find("\r\n", lineStart);
      std::string line = response.Head.substr(lineStart, lineEnd - lineStart);
      lineStart = lineEnd + 2;
      if (first) {
        response.StatusLine = line;
        first = false;
        continue;
      }
      const size_t colon = line.find(':');
      std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      response.Headers.emplace_back(line.substr(0, colon), value);
    }
    return response;
  }

  // One whole response: its head, then as many body bytes as its
  // Content-Length says (none when `headOnly`, as for HEAD, nor for a 1xx,
  // 204 or 304 answer, which never have one).
  RawResponse ReadResponse(bool headOnly = false) {
    RawResponse response = ReadHead();
    const int status = response.Status();
    if (headOnly || status < 200 || status == 204 || status == 304) return response;
    const std::string length = response.Header("Content-Length");
    if (length.empty()) return response;
    const size_t wanted = std::stoul(length);
    while (FPending.size() < wanted) {
      if (!Receive()) {
        ADD_FAILURE() << "connection ended inside a response body";
        break;
      }
    }
    response.Body = FPending.substr(0, wanted);
    FPending.erase(0, response.Body.size());
    return response;
  }

  // Reads until the server ends the connection and returns what came after
  // the last response read. Fails the test when the connection stays open
  // past the safety limit.
  std::string ReadUntilClosed() {
    while (Receive()) {
    }
    EXPECT_TRUE(FClosedByPeer) << "the server kept the connection open";
    return std::exchange(FPending, {});
  }

 private:
  // One receive into FPending; false at the end of the connection.
  bool Receive() {
    char buffer[16384];
    ssize_t received;
    do received = recv(FSocket, buffer, sizeof buffer, 0);
    while (received < 0 && errno == EINTR);  // a signal (e.g. SIGCHLD) is not the end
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
