/*
 * Checks FastCGI framing from both sides: appended bytes are compared with the wire format, and a
 * worker's answer is fed to a reader and taken apart again. That answer is built with the same
 * AppendRecords that the first test checks byte by byte, so a framing mistake there would also
 * upset the reader test. ReadInPieces carries the stream through Feed and Next. The last tests
 * cover the closing record's statuses and input that is not FastCGI.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/FastCgiProtocol.h"

namespace {

namespace fcgi = site::fastcgi;

VxBytes Bytes(const std::string& text) {
  return VxBytes(text.begin(), text.end());
}

TEST(FastCgiProtocolTest, RecordsCarryTheirLengthAndArePaddedToEightBytes) {
  struct Case {
    const char* name;
    size_t length;
    std::vector<size_t> pieces;  // content length of each record made
  };
  // The length field has 16 bits, so 70000 bytes need two records: 65535 with 1 byte of padding,
  // then 4465 with 7. Empty content still makes one bare header.
  const Case cases[] = {
      {"empty ends a stream", 0, {0}}, {"short", 5, {5}},
      {"aligned", 16, {16}},           {"largest single record", 65535, {65535}},
      {"split", 70000, {65535, 4465}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VxBytes content(c.length, 'x');
    VxBytes out;
    fcgi::AppendRecords(out, fcgi::RecordType::kStdin, 0x0102, content.data(), content.size());
    size_t at = 0;
    for (const size_t piece : c.pieces) {
      // Stops the test before the header bytes are indexed past the end of a short buffer.
      ASSERT_LE(at + fcgi::kHeaderSize, out.size());
      EXPECT_EQ(out[at], 1);
      EXPECT_EQ(out[at + 1], 5);  // STDIN
      EXPECT_EQ(out[at + 2], 0x01);
      EXPECT_EQ(out[at + 3], 0x02);
      EXPECT_EQ((size_t{out[at + 4]} << 8) | out[at + 5], piece);
      const size_t padding = out[at + 6];
      EXPECT_EQ((piece + padding) % 8, 0u);
      EXPECT_LT(padding, 8u);
      at += fcgi::kHeaderSize + piece + padding;
    }
    EXPECT_EQ(at, out.size());
  }
}

TEST(FastCgiProtocolTest, BeginRequestAsksForTheResponderRole) {
  VxBytes out;
  fcgi::AppendBeginRequest(out, 1, /*keepConnection=*/true);
  EXPECT_EQ(out, (VxBytes{1, 1, 0, 1, 0, 8, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
  out.clear();
  fcgi::AppendBeginRequest(out, 1, /*keepConnection=*/false);
  // Byte 10 holds the flags: it follows 8 bytes of header and a two-byte role.
  EXPECT_EQ(out[10], 0);
}

TEST(FastCgiProtocolTest, NameValueLengthsTakeOneOrFourBytes) {
  struct Case {
    size_t nameLength;
    size_t valueLength;
    VxBytes prefix;
  };
  // Lengths up to 127 fit one byte; longer ones take four, big-endian with the top bit set. 70000
  // is 0x00011170, hence 0x80 0x01 0x11 0x70.
  const Case cases[] = {
      {1, 0, {1, 0}},
      {127, 1, {127, 1}},
      {128, 2, {0x80, 0, 0, 128, 2}},
      {3, 70000, {3, 0x80, 0x01, 0x11, 0x70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameLength);
    VxBytes out;
    fcgi::AppendNameValue(out, std::string(c.nameLength, 'N'), std::string(c.valueLength, 'v'));
    ASSERT_EQ(out.size(), c.prefix.size() + c.nameLength + c.valueLength);
    EXPECT_EQ(VxBytes(out.begin(), out.begin() + static_cast<long>(c.prefix.size())), c.prefix);
    EXPECT_EQ(out[c.prefix.size()], 'N');
    // With no value, the last byte would be the name's 'N'.
    if (c.valueLength > 0) {
      EXPECT_EQ(out.back(), 'v');
    }
  }
}

// An answer as a worker writes it: output, error output, the end.
VxBytes AnswerStream() {
  VxBytes stream;
  const VxBytes output = Bytes("Content-type: text/html\r\n\r\nbonjour");
  const VxBytes error = Bytes("avertissement");
  fcgi::AppendRecords(stream, fcgi::RecordType::kStdout, 1, output.data(), output.size());
  fcgi::AppendRecords(stream, fcgi::RecordType::kStderr, 1, error.data(), error.size());
  fcgi::AppendRecords(stream, fcgi::RecordType::kStdout, 1, nullptr, 0);
  const uint8_t end[8] = {0, 0, 0, 7, 0, 0, 0, 0};
  fcgi::AppendRecords(stream, fcgi::RecordType::kEndRequest, 1, end, sizeof end);
  return stream;
}

// Owns a copy of the content, since a RecordView only points at bytes held elsewhere.
struct Seen {
  fcgi::RecordType type;
  std::string content;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> ReadInPieces(const VxBytes& stream, size_t pieceSize) {
  fcgi::RecordReader reader;
  std::vector<Seen> seen;
  for (size_t at = 0; at < stream.size(); at += pieceSize) {
    reader.Feed(stream.data() + at, std::min(pieceSize, stream.size() - at));
    // One piece may complete several records or none, so the reader is drained after each Feed.
    while (const auto record = reader.Next()) {
      seen.push_back(
          {record->type, std::string(record->content, record->content + record->length)});
    }
  }
  return seen;
}

TEST(FastCgiProtocolTest, TheReaderFindsTheSameRecordsWhateverThePieces) {
  const VxBytes stream = AnswerStream();
  // The explicit length of 8 keeps the zero bytes, the first of which would otherwise end the
  // string at once.
  const std::vector<Seen> want = {
      {fcgi::RecordType::kStdout, "Content-type: text/html\r\n\r\nbonjour"},
      {fcgi::RecordType::kStderr, "avertissement"},
      {fcgi::RecordType::kStdout, ""},
      {fcgi::RecordType::kEndRequest, std::string("\0\0\0\7\0\0\0\0", 8)},
  };
  for (size_t pieceSize = 1; pieceSize <= stream.size(); ++pieceSize) {
    SCOPED_TRACE(pieceSize);
    ASSERT_EQ(ReadInPieces(stream, pieceSize), want);
  }
}

TEST(FastCgiProtocolTest, TheEndOfARequestGivesItsStatuses) {
  const uint8_t body[8] = {0, 0, 1, 2, 3, 0, 0, 0};
  const fcgi::RecordView record{fcgi::RecordType::kEndRequest, 1, body, sizeof body};
  const std::optional<fcgi::EndRequest> end = fcgi::ParseEndRequest(record);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->appStatus, 258u);
  EXPECT_EQ(end->protocolStatus, fcgi::ProtocolStatus::kUnknownRole);
  // One byte short of the eight-byte body, so nothing is parsed.
  const fcgi::RecordView shortRecord{fcgi::RecordType::kEndRequest, 1, body, 7};
  EXPECT_FALSE(fcgi::ParseEndRequest(shortRecord));
}

TEST(FastCgiProtocolTest, AStreamThatIsNotFastCgiFailsTheReader) {
  fcgi::RecordReader reader;
  const VxBytes http = Bytes("HTTP/1.1 200 OK\r\n\r\n");
  reader.Feed(http.data(), http.size());
  // An empty result alone could mean that more bytes are needed; Failed() tells the two apart.
  // Here the first byte is 'H', not version 1.
  EXPECT_FALSE(reader.Next());
  EXPECT_TRUE(reader.Failed());
}

}  // namespace
