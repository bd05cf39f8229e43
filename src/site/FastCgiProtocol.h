// The FastCGI records a web server exchanges with its application processes:
// encoding the records of a request and reading the records of the answer.
//
// Pure byte work: nothing here sees a socket. Any thread; a RecordReader
// belongs to one exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Bytes.h"

namespace site::fastcgi {

inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kHeaderSize = 8;            // bytes of every record header
inline constexpr size_t kMaxContentLength = 65535;  // bytes of content in one record
inline constexpr uint16_t kResponderRole = 1;
inline constexpr uint8_t kKeepConnectionFlag = 1;

enum class RecordType : uint8_t {
  kBeginRequest = 1,
  kAbortRequest = 2,
  kEndRequest = 3,
  kParams = 4,
  kStdin = 5,
  kStdout = 6,
  kStderr = 7,
  kData = 8,
  kGetValues = 9,
  kGetValuesResult = 10,
  kUnknownType = 11,
};

// The protocol status an END_REQUEST record carries.
enum class ProtocolStatus : uint8_t {
  kRequestComplete = 0,
  kCantMultiplexConnection = 1,
  kOverloaded = 2,
  kUnknownRole = 3,
};

// Appends `length` bytes of `content` as records of `type`, as many as the
// content needs (at most kMaxContentLength bytes each, padded to a multiple
// of 8). An empty content appends one empty record, which ends a stream.
void AppendRecords(VxBytes& out, RecordType type, uint16_t requestId, const uint8_t* content,
                   size_t length);

// Appends a BEGIN_REQUEST record for the responder role; with
// `keepConnection` the application keeps the connection open afterwards.
void AppendBeginRequest(VxBytes& out, uint16_t requestId, bool keepConnection);

// Appends one name-value pair in the pair encoding of PARAMS records (each
// length in one byte below 128, else in four bytes with the top bit set).
void AppendNameValue(VxBytes& out, std::string_view name, std::string_view value);

// One record as read; `content` points into the reader's buffer and stays
// valid until the reader is fed or asked again.
struct RecordView {
  RecordType type;
  uint16_t requestId;
  const uint8_t* content;
  size_t length;
};

// What an END_REQUEST record says.
struct EndRequest {
  uint32_t appStatus;
  ProtocolStatus protocolStatus;
};
// nullopt when the content is shorter than an END_REQUEST body (8 bytes).
std::optional<EndRequest> ParseEndRequest(const RecordView& record);

// Cuts a byte stream into records, whatever the pieces it arrives in.
class RecordReader {
 public:
  void Feed(const uint8_t* data, size_t length);
  // The next whole record, nullopt when more bytes are needed or once the
  // stream proved not to be FastCGI (Failed).
  std::optional<RecordView> Next();
  // A record header carried a version other than kVersion.
  bool Failed() const { return FFailed; }

 private:
  VxBytes FBuffer;
  size_t FStart = 0;  // first byte not yet handed out
  bool FFailed = false;
};

}  // namespace site::fastcgi
