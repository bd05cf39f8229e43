// A raw-bytes client on one TCP connection to the loopback address, for the
// tests that talk to a real listener: bytes are sent exactly as given, and
// read back as HTTP answers (status line, header lines, body) in any of
// their framings, chunk by chunk, as lines, as a count of bytes, or as
// whatever comes until the server closes. It also
// misbehaves on request: a half close, a reset instead of an orderly close,
// a small receive buffer.
//
// Every wait for bytes lasts at most kSafetyLimit (Waiting.h), and calls
// interrupted by a signal (a child process of the server ending, say) are
// resumed. One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test {

// One HTTP answer as received.
struct RawResponse {
  // The status line without its CR LF.
  std::string StatusLine;
  // The header lines in order, their values without leading blanks.
  std::vector<std::pair<std::string, std::string>> Headers;
  // The status line through the empty line, as sent.
  std::string Head;
  std::string Body;

  // The status code; -1 when there is no status line.
  int Status() const;
  // The value of the first header of that name (case ignored); "" when absent.
  std::string Header(std::string_view name) const;
  // The values of every header of that name (case ignored), in order.
  std::vector<std::string> HeaderValues(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The header lines without the Date line, whose value follows the clock.
  std::vector<std::pair<std::string, std::string>> HeadersWithoutDate() const;
};

// The answer whose bytes start `bytes`: the head through the first empty
// line split into status line and header lines, and every byte after it as
// the body. For answers captured whole, as a MemoryTransport records them.
RawResponse ResponseOf(std::string_view bytes);

// The loopback address a client connects to.
enum class Loopback {
  kIPv4,  // 127.0.0.1
  kIPv6,  // ::1
};

class RawClient {
 public:
  // Connects to the loopback address at `port`. `receiveBuffer` > 0 shrinks
  // the receive buffer first (bytes), so that a server's sends soon stall
  // when the test stops reading. Each Send leaves in a segment of its own
  // (no Nagle delay).
  explicit RawClient(uint16_t port, Loopback address = Loopback::kIPv4, int receiveBuffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return FConnected; }

  // False when the connection refused the bytes.
  [[nodiscard]] bool Send(std::string_view bytes);
  // Ends the sending side: the server sees the end of the request bytes.
  void CloseWrite();
  // Closes with a reset (SO_LINGER with time 0) instead of an orderly end.
  void Reset();
  void Close();

  // Bytes that arrived at the socket and were not read yet (no waiting).
  int Pending() const;
  // Whether any byte is there to read right now (no waiting).
  bool HasInput();

  // Reads through the next empty line: the status line and header block.
  // Fails the test (and returns what came) when the connection ends first.
  RawResponse ReadHead();
  // One whole answer: its head, then as many body bytes as its
  // Content-Length says (none when `headOnly`, as for HEAD, nor for a 1xx,
  // 204 or 304 answer, which never has one). Fails the test when the
  // connection ends first.
  RawResponse ReadResponse(bool headOnly = false);
  // One whole answer in the framing its head gives: as many body bytes as
  // its Content-Length says, a chunked body decoded, or with neither every
  // byte until the server closes (no body when `headOnly` or for a 1xx, 204
  // or 304 answer). Fails the test when the body does not arrive whole in
  // its framing.
  RawResponse ReadFramedResponse(bool headOnly = false);
  // The next chunk of a chunked body: its data, "" for the last chunk (its
  // trailer lines read too); nullopt when the connection ended first or the
  // framing is wrong.
  std::optional<std::string> ReadChunk();
  // The next line without its CR LF; "" when the connection ends first.
  std::string ReadLine();
  // Sends `line` with CR LF and returns the next line (ReadLine).
  std::string SendAndReadLine(const std::string& line);
  // Exactly `count` bytes; fewer when the connection ended first.
  std::string Read(size_t count);
  // Everything that comes until the server ends the connection (after what
  // was read before); nullopt when it stayed open past the safety limit.
  std::optional<std::string> ReadUntilClosed();

 private:
  // One receive into FPending; false at the end of the connection or when
  // nothing came within the safety limit.
  bool Receive();

  int FSocket = -1;
  bool FConnected = false;
  bool FClosedByPeer = false;
  std::string FPending;  // received, not read yet
};

}  // namespace test
