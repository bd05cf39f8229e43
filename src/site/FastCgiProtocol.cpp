/*
 * Turns a request into FastCGI record bytes and cuts the received bytes back into records. The
 * writing functions keep no state and append to the caller's buffer; AppendNameValue writes bare
 * pairs, which still need AppendRecords to wrap them. On the reading side, Feed stores bytes and
 * Next hands out one whole record per call as a view into that storage, so a view must be used up
 * before the next Feed.
 */
#include "site/FastCgiProtocol.h"

#include <algorithm>

namespace site::fastcgi {
namespace {

constexpr size_t kRecordAlignment = 8;     // bytes; records are padded to it
constexpr size_t kEndRequestBodySize = 8;  // bytes
constexpr size_t kShortLengthLimit = 128;  // lengths below it take one byte

// The header has two bytes for `length` and one for `padding`, high byte first; larger values
// would lose their upper bits, so callers split the content beforehand.
void AppendHeader(VxBytes& out, RecordType type, uint16_t requestId, size_t length,
                  size_t padding) {
  const uint8_t header[kHeaderSize] = {kVersion,
                                       static_cast<uint8_t>(type),
                                       static_cast<uint8_t>(requestId >> 8),
                                       static_cast<uint8_t>(requestId & 0xFF),
                                       static_cast<uint8_t>(length >> 8),
                                       static_cast<uint8_t>(length & 0xFF),
                                       static_cast<uint8_t>(padding),
                                       0};
  out.insert(out.end(), header, header + kHeaderSize);
}

// The top bit of the first byte marks the four-byte form, which leaves 31 bits for the length: 127
// gives 7F, 300 gives 80 00 01 2C.
void AppendLength(VxBytes& out, size_t length) {
  if (length < kShortLengthLimit) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  out.push_back(static_cast<uint8_t>(((length >> 24) & 0x7F) | 0x80));
  out.push_back(static_cast<uint8_t>(length >> 16));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
}

}  // namespace

void AppendRecords(VxBytes& out, RecordType type, uint16_t requestId, const uint8_t* content,
                   size_t length) {
  size_t done = 0;
  // The body runs once even for a zero length, which yields the bare header that ends a stream.
  do {
    const size_t piece = std::min(length - done, kMaxContentLength);
    // The outer remainder turns a padding of 8 into 0: a piece of 13 gets 3 bytes, one of 16 none.
    const size_t padding = (kRecordAlignment - piece % kRecordAlignment) % kRecordAlignment;
    AppendHeader(out, type, requestId, piece, padding);
    if (piece > 0) out.insert(out.end(), content + done, content + done + piece);
    out.insert(out.end(), padding, 0);
    done += piece;
  } while (done < length);
}

void AppendBeginRequest(VxBytes& out, uint16_t requestId, bool keepConnection) {
  const uint8_t body[8] = {static_cast<uint8_t>(kResponderRole >> 8),
                           static_cast<uint8_t>(kResponderRole & 0xFF),
                           keepConnection ? kKeepConnectionFlag : uint8_t{0},
                           0,
                           0,
                           0,
                           0,
                           0};
  AppendRecords(out, RecordType::kBeginRequest, requestId, body, sizeof body);
}

void AppendNameValue(VxBytes& out, std::string_view name, std::string_view value) {
  AppendLength(out, name.size());
  AppendLength(out, value.size());
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), value.begin(), value.end());
}

// Checks the length but not the record type, which is up to the caller.
std::optional<EndRequest> ParseEndRequest(const RecordView& record) {
  if (record.length < kEndRequestBodySize) return std::nullopt;
  const uint8_t* b = record.content;
  EndRequest end{};
  end.appStatus = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  end.protocolStatus = static_cast<ProtocolStatus>(b[4]);
  return end;
}

void RecordReader::Feed(const uint8_t* data, size_t length) {
  // Bytes already handed out go first; what a view pointed to is gone now.
  if (FStart > 0) {
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FStart));
    FStart = 0;
  }
  FBuffer.insert(FBuffer.end(), data, data + length);
}

std::optional<RecordView> RecordReader::Next() {
  // Failure is final: after a wrong version byte, the place of the next header is unknown.
  if (FFailed) return std::nullopt;
  const size_t available = FBuffer.size() - FStart;
  if (available < kHeaderSize) return std::nullopt;
  const uint8_t* h = FBuffer.data() + FStart;
  if (h[0] != kVersion) {
    FFailed = true;
    return std::nullopt;
  }
  const size_t length = (size_t{h[4]} << 8) | h[5];
  const size_t padding = h[6];
  // Nothing is consumed yet, so the same header is read again after the next Feed. Content of 13
  // with padding 3 needs 24 bytes.
  if (available < kHeaderSize + length + padding) return std::nullopt;
  RecordView view{static_cast<RecordType>(h[1]), static_cast<uint16_t>((h[2] << 8) | h[3]),
                  h + kHeaderSize, length};
  FStart += kHeaderSize + length + padding;
  return view;
}

}  // namespace site::fastcgi
