// An HTTP client for the PHP tests: requests sent as raw bytes over one
// connection to 127.0.0.1, answers read back in every framing a script's
// answer may take (Content-Length, chunked, until the connection closes),
// and chunk by chunk, to see a body arrive while the script still runs.
//
// Every receive waits at most kSafetyLimit, so that a broken server fails
// the test instead of hanging it; no test measures time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test {

inline constexpr std::chrono::seconds kSafetyLimit(60);

struct PhpAnswer {
  int status = -1;        // -1: the connection ended before a head came
  std::string head;       // status line to the empty line, as sent
  std::string body;       // decoded from its framing
  bool complete = false;  // the body arrived whole in its framing

  // Values of every header line of that name (case ignored), in order.
  std::vector<std::string> Headers(std::string_view name) const {
    std::vector<std::string> values;
    size_t start = head.find("\r\n");
    while (start != std::string::npos && start + 2 < head.size()) {
      start += 2;
      const size_t end = head.find("\r\n", start);
      const std::string line = head.substr(start, end - start);
      const size_t colon = line.find(':');
      if (colon != std::string::npos && SameName(line.substr(0, colon), name)) {
        values.push_back(line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                                         ? line.size()
                                         : line.find_first_not_of(' ', colon + 1)));
      }
      start = end;
    }
    return values;
  }
  // The first value of that name, "" when absent.
  std::string Header(std::string_view name) const {
    const std::vector<std::string> values = Headers(name);
    return values.empty() ? std::string() : values.front();
  }
  bool Has(std::string_view name) const { return !Headers(name).empty(); }

 private:
  static bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    }
    return true;
  }
};

class PhpTestClient {
 public:
  explicit PhpTestClient(uint16_t port) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  ~PhpTestClient() { ::close(FSocket); }
  PhpTestClient(const PhpTestClient&) = delete;
  PhpTestClient& operator=(const PhpTestClient&) = delete;

  bool Connected() const { return FConnected; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // The next answer's head (status -1 when the connection ended first).
  PhpAnswer ReadHead() {
    PhpAnswer answer;
    size_t end;
    while ((end = FPending.find("\r\n\r\n")) == std::string::npos) {
      if (!Receive()) return answer;
    }
    answer.head = FPending.substr(0, end + 4);
    FPending.erase(0, end + 4);
    const size_t space = answer.head.find(' ');
    if (space != std::string::npos) answer.status = std::atoi(answer.head.c_str() + space + 1);
    return answer;
  }

  // The next chunk of a chunked body: its data, "" for the last chunk (its
  // trailer read too), nullopt when the connection ended or the framing is
  // wrong.
  std::optional<std::string> ReadChunk() {
    size_t lineEnd;
    while ((lineEnd = FPending.find("\r\n")) == std::string::npos) {
      if (!Receive()) return std::nullopt;
    }
    char* sizeEnd = nullptr;
    const size_t size = std::strtoul(FPending.c_str(), &sizeEnd, 16);
    if (sizeEnd == FPending.c_str()) return std::nullopt;
    FPending.erase(0, lineEnd + 2);
    if (size == 0) {
      // Trailer lines up to the empty line.
      for (;;) {
        while ((lineEnd = FPending.find("\r\n")) == std::string::npos) {
          if (!Receive()) return std::nullopt;
        }
        FPending.erase(0, lineEnd + 2);
        if (lineEnd == 0) return std::string();
      }
    }
    while (FPending.size() < size + 2) {
      if (!Receive()) return std::nullopt;
    }
    if (FPending.compare(size, 2, "\r\n") != 0) return std::nullopt;
    std::string data = FPending.substr(0, size);
    FPending.erase(0, size + 2);
    return data;
  }

  // The body of `answer` in the framing its head gives; `headOnly` for the
  // answer to HEAD (no body whatever the head says).
  void ReadBody(PhpAnswer& answer, bool headOnly = false) {
    if (answer.status < 0) return;
    if (headOnly) {
      answer.complete = true;
      return;
    }
    if (answer.Header("Transfer-Encoding") == "chunked") {
      for (;;) {
        const std::optional<std::string> chunk = ReadChunk();
        if (!chunk) return;
        if (chunk->empty()) break;
        answer.body += *chunk;
      }
      answer.complete = true;
      return;
    }
    const std::string length = answer.Header("Content-Length");
    if (!length.empty()) {
      const size_t wanted = std::stoul(length);
      while (FPending.size() < wanted) {
        if (!Receive()) break;
      }
      answer.body = FPending.substr(0, wanted);
      FPending.erase(0, answer.body.size());
      answer.complete = answer.body.size() == wanted;
      return;
    }
    while (Receive()) {
    }
    answer.body = std::exchange(FPending, {});
    answer.complete = FClosedByPeer;
  }

  PhpAnswer Read(bool headOnly = false) {
    PhpAnswer answer = ReadHead();
    ReadBody(answer, headOnly);
    return answer;
  }

  // Whether the server ended the connection, with nothing more sent.
  bool EndedByServer() {
    while (Receive()) {
    }
    return FClosedByPeer && FPending.empty();
  }

 private:
  bool Receive() {
    pollfd readable{FSocket, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&readable, 1, static_cast<int>(kSafetyLimit.count() * 1000));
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
    FClosedByPeer = received == 0 || errno == ECONNRESET;
    return false;
  }

  int FSocket = -1;
  bool FConnected = false;
  bool FClosedByPeer = false;
  std::string FPending;
};

}  // namespace test
