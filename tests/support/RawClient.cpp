/*
 * Speaks to a local server over a plain blocking socket and takes its answers apart without an
 * HTTP library. Receive is the only method that takes bytes off the socket; it appends them to
 * FPending, and the reading methods cut what they need from its front. Bytes beyond one answer
 * therefore stay for the next read, which lets several answers follow each other on one
 * connection. ReadHead must come before any body reading, as both ReadResponse and
 * ReadFramedResponse do it.
 */
#include "support/RawClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "support/Waiting.h"

namespace test {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Whether an answer of this status may carry a body: 1xx, 204 and 304 never do.
bool HasBody(const RawResponse& response) {
  const int status = response.Status();
  // The -1 of an unreadable status line also fails the first test, so no body is awaited then.
  return status >= 200 && status != 204 && status != 304;
}

int Connect(int socket, Loopback address, uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address == Loopback::kIPv6) {
    auto& ipv6 = reinterpret_cast<sockaddr_in6&>(storage);
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(port);
    ipv6.sin6_addr = in6addr_loopback;
    length = sizeof ipv6;
  } else {
    auto& ipv4 = reinterpret_cast<sockaddr_in&>(storage);
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(port);
    ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof ipv4;
  }
  int result;
  do {
    result = ::connect(socket, reinterpret_cast<sockaddr*>(&storage), length);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

int RawResponse::Status() const {
  const size_t space = StatusLine.find(' ');
  // "HTTP/1.1 404 Not Found" gives 404: atoi starts after the first blank and stops at the next.
  return space == std::string::npos ? -1 : std::atoi(StatusLine.c_str() + space + 1);
}

std::string RawResponse::Header(std::string_view name) const {
  for (const auto& [headerName, value] : Headers) {
    // The first of several equal names wins. An absent header and an empty one both give an empty
    // string; HasHeader tells them apart.
    if (SameName(headerName, name)) return value;
  }
  return {};
}

std::vector<std::string> RawResponse::HeaderValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [headerName, value] : Headers) {
    if (SameName(headerName, name)) values.push_back(value);
  }
  return values;
}

bool RawResponse::HasHeader(std::string_view name) const {
  for (const auto& header : Headers) {
    if (SameName(header.first, name)) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> RawResponse::HeadersWithoutDate() const {
  std::vector<std::pair<std::string, std::string>> result;
  for (const auto& header : Headers) {
    if (!SameName(header.first, "Date")) result.push_back(header);
  }
  return result;
}

RawClient::RawClient(uint16_t port, Loopback address, int receiveBuffer) {
  FSocket =
      ::socket(address == Loopback::kIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FSocket < 0) return;
  // Set before connecting, because TCP settles its window scaling during the handshake.
  if (receiveBuffer > 0) {
    ::setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  int noDelay = 1;
  ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  FConnected = Connect(FSocket, address, port) == 0;
}

RawClient::~RawClient() {
  Close();
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the test program.
    const ssize_t sent = ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // send may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void RawClient::CloseWrite() {
  ::shutdown(FSocket, SHUT_WR);
}

void RawClient::Reset() {
  // Lingering switched on with a time of zero makes close drop the connection with a reset instead
  // of an orderly end.
  linger abort{1, 0};
  ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

void RawClient::Close() {
  if (FSocket >= 0) ::close(FSocket);
  // Lets Close run again, as it does in the destructor after an explicit Close or Reset.
  FSocket = -1;
}

int RawClient::Pending() const {
  // Counts what waits in the kernel, not what Receive has already moved into FPending.
  int pending = 0;
  ::ioctl(FSocket, FIONREAD, &pending);
  return pending;
}

bool RawClient::HasInput() {
  if (!FPending.empty()) return true;
  pollfd readable{FSocket, POLLIN, 0};
  // poll also reports a close or an error by the peer, so true does not promise that bytes will
  // follow.
  return ::poll(&readable, 1, 0) == 1;
}

RawResponse ResponseOf(std::string_view bytes) {
  RawResponse response;
  const size_t end = bytes.find("\r\n\r\n");
  // Without the empty line all bytes go into Head, and StatusLine stays empty.
  if (end == std::string_view::npos) {
    response.Head = std::string(bytes);
    return response;
  }
  response.Head = std::string(bytes.substr(0, end + 4));
  response.Body = std::string(bytes.substr(end + 4));
  size_t lineStart = 0;
  bool first = true;
  // The last header line's CRLF begins at `end`, so the step past it stops the loop. In "A\r\nB:
  // c\r\n\r\n" `end` is 7, and lineStart goes 0, 3, 9.
  while (lineStart < end) {
    const size_t lineEnd = response.Head.find("\r\n", lineStart);
    const std::string line = response.Head.substr(lineStart, lineEnd - lineStart);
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

RawResponse RawClient::ReadHead() {
  size_t end;
  while ((end = FPending.find("\r\n\r\n")) == std::string::npos) {
    if (!Receive()) {
      ADD_FAILURE() << "the connection ended inside an answer's head: " << FPending;
      RawResponse response;
      // The partial head is handed out and removed, so that a later read does not meet it again.
      response.Head = std::exchange(FPending, {});
      return response;
    }
  }
  RawResponse response = ResponseOf(std::string_view(FPending).substr(0, end + 4));
  // Only the head is removed; body bytes that came with it stay in FPending for the caller.
  FPending.erase(0, end + 4);
  return response;
}

RawResponse RawClient::ReadResponse(bool headOnly) {
  RawResponse response = ReadHead();
  if (headOnly || !HasBody(response)) return response;
  const std::string length = response.Header("Content-Length");
  // An answer without a Content-Length comes back with an empty body and its body bytes unread;
  // ReadFramedResponse handles those framings.
  if (length.empty()) return response;
  const size_t wanted = std::stoul(length);
  while (FPending.size() < wanted) {
    if (!Receive()) {
      ADD_FAILURE() << "the connection ended inside an answer's body";
      break;
    }
  }
  response.Body = FPending.substr(0, wanted);
  FPending.erase(0, response.Body.size());
  return response;
}

RawResponse RawClient::ReadFramedResponse(bool headOnly) {
  RawResponse response = ReadHead();
  if (headOnly || response.StatusLine.empty() || !HasBody(response)) return response;
  // Checked before Content-Length, since in HTTP the chunked framing decides where both are
  // present.
  if (SameName(response.Header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      const std::optional<std::string> chunk = ReadChunk();
      if (!chunk) {
        ADD_FAILURE() << "the connection ended inside a chunked body, or its framing is wrong";
        break;
      }
      // An empty chunk is the regular end of the body, whereas no value at all means a broken one.
      if (chunk->empty()) break;
      response.Body += *chunk;
    }
    return response;
  }
  if (response.HasHeader("Content-Length")) {
    const size_t wanted = std::stoul(response.Header("Content-Length"));
    response.Body = Read(wanted);
    if (response.Body.size() < wanted) ADD_FAILURE() << "the connection ended inside a body";
    return response;
  }
  // With neither framing the body lasts until the server closes, so a connection that stays open
  // counts as a failure.
  std::optional<std::string> rest = ReadUntilClosed();
  if (!rest) ADD_FAILURE() << "the connection stayed open after a body without a length";
  response.Body = rest.value_or(std::string());
  return response;
}

std::optional<std::string> RawClient::ReadChunk() {
  size_t lineEnd;
  while ((lineEnd = FPending.find("\r\n")) == std::string::npos) {
    if (!Receive()) return std::nullopt;
  }
  char* sizeEnd = nullptr;
  // Sizes are hexadecimal: "1A" means 26 bytes. Parsing stops at the first other character, so an
  // extension after ";" is ignored.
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
      // A line end at position 0 is the empty line that closes the trailer.
      if (lineEnd == 0) return std::string();
    }
  }
  // The 2 covers the CRLF behind the data: a chunk of 5 bytes needs 7 in FPending.
  while (FPending.size() < size + 2) {
    if (!Receive()) return std::nullopt;
  }
  if (FPending.compare(size, 2, "\r\n") != 0) return std::nullopt;
  std::string data = FPending.substr(0, size);
  FPending.erase(0, size + 2);
  return data;
}

std::string RawClient::ReadLine() {
  size_t end;
  while ((end = FPending.find('\n')) == std::string::npos) {
    // An unfinished line stays in FPending, and the caller gets the same empty string as for an
    // empty line.
    if (!Receive()) return {};
  }
  std::string line = FPending.substr(0, end);
  FPending.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string RawClient::SendAndReadLine(const std::string& line) {
  if (!Send(line + "\r\n")) return {};
  return ReadLine();
}

std::string RawClient::Read(size_t count) {
  while (FPending.size() < count) {
    // On a close or a timeout the caller gets fewer bytes than asked for.
    if (!Receive()) break;
  }
  std::string bytes = FPending.substr(0, count);
  FPending.erase(0, bytes.size());
  return bytes;
}

std::optional<std::string> RawClient::ReadUntilClosed() {
  while (Receive()) {
  }
  // Receive also stops on a timeout; the bytes read so far then stay in FPending.
  if (!FClosedByPeer) return std::nullopt;
  return std::exchange(FPending, {});
}

bool RawClient::Receive() {
  if (FSocket < 0) return false;
  pollfd readable{FSocket, POLLIN, 0};
  int ready;
  do {
    // The limit holds for each wait, not for a whole answer: a server that keeps sending a little
    // can take longer in total.
    ready = ::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kSafetyLimit).count()));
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

}  // namespace test
