/*
 * Turns bytes into Base64 text and back. The encoding overloads for text, bytes and streams narrow
 * down to one path: text becomes bytes, bytes become a memory stream, and the stream-to-stream
 * Encode passes what it reads to EncodeBytesRaw. Decoding goes through DecodeStream, Decode and
 * DecodeBytesRaw in the same way and writes to the stream given to DecodeBegin. The MIME
 * constructors supply the alphabet and fill character these conversions depend on.
 */
#include "http/IdCoderMIME.h"

#include "net/IdTextEncoding.h"

namespace http {

// A character's position is the six-bit value it stands for, 'A' being 0 and '/' 63, so the order
// must not change.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

constexpr size_t kAlphabetSize = 64;
constexpr uint32_t kSixBits = 0x3F;

TIdBytes MIMEAlphabetBytes() {
  return TIdBytes(kBase64Alphabet, kBase64Alphabet + kAlphabetSize);
}

std::shared_ptr<IIdTextEncoding> ByteEncodingOr8Bit(const std::shared_ptr<IIdTextEncoding>& e) {
  return e ? e : EncodingOfKind(tek8Bit);
}

TIdBytes ReadSource(TStream& source, int64_t count) {
  TIdBytes bytes;
  if (count == 0) return bytes;
  const int64_t got = TIdStreamHelper::ReadBytes(source, bytes, 0, count < 0 ? -1 : count);
  // The buffer is cut to the count reported as read, so a short read adds no extra bytes to the
  // result; zero or a negative count leaves it empty.
  bytes.resize(static_cast<size_t>(got > 0 ? got : 0));
  return bytes;
}

String BytesAs8BitText(const TIdBytes& bytes) {
  return BytesToText(bytes, EncodingOfKind(tek8Bit));
}

void AddNonEmpty(TStringList& list, const String& line) {
  if (!line.empty()) list.Add(line);
}

}  // namespace

const TIdDecodeTable& MIMEDecodeTable() {
  // Built on first use (at the latest when the first decoder is made) and
  // only read afterwards; the initialisation itself is thread-safe.
  static const TIdDecodeTable table = [] {
    TIdDecodeTable built{};
    ConstructDecodeTable(MIMEAlphabetBytes(), built);
    return built;
  }();
  return table;
}

}  // namespace http

// ---- encoder ----

String TIdEncoder::Encode(const String& AIn,
                          const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  return Encode(TextToBytes(AIn, http::ByteEncodingOr8Bit(AByteEncoding)));
}

void TIdEncoder::Encode(const String& AIn, TStringList& ADestStrings,
                        const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  // The whole encoded text goes in as one line; nothing here wraps it.
  http::AddNonEmpty(ADestStrings, Encode(AIn, AByteEncoding));
}

void TIdEncoder::Encode(const String& AIn, TStream& ADestStream,
                        const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  Encode(TextToBytes(AIn, http::ByteEncodingOr8Bit(AByteEncoding)), ADestStream);
}

String TIdEncoder::Encode(const TIdBytes& ABytes) {
  if (ABytes.empty()) return String();
  TMemoryStream source, dest;
  source.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
  // Writing leaves the position at the end, so without this step Encode would find nothing to
  // read.
  source.SetPosition(0);
  Encode(source, dest, -1);
  return http::BytesAs8BitText(dest.Bytes());
}

void TIdEncoder::Encode(const TIdBytes& ABytes, TStringList& ADestStrings) {
  http::AddNonEmpty(ADestStrings, Encode(ABytes));
}

void TIdEncoder::Encode(const TIdBytes& ABytes, TStream& ADestStream) {
  if (ABytes.empty()) return;
  TMemoryStream source;
  source.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
  source.SetPosition(0);
  Encode(source, ADestStream, -1);
}

String TIdEncoder::Encode(TStream& ASrcStream, int64_t ABytes) {
  TMemoryStream dest;
  Encode(ASrcStream, dest, ABytes);
  return http::BytesAs8BitText(dest.Bytes());
}

void TIdEncoder::Encode(TStream& ASrcStream, TStringList& ADestStrings, int64_t ABytes) {
  http::AddNonEmpty(ADestStrings, Encode(ASrcStream, ABytes));
}

TIdBytes TIdEncoder3to4::EncodeBytesRaw(const TIdBytes& AIn) const {
  TIdBytes out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 = 2 groups, so 8 characters.
  out.reserve((AIn.size() + 2) / 3 * 4);
  const auto fill = static_cast<uint8_t>(FFillChar);
  size_t i = 0;
  for (; i + 3 <= AIn.size(); i += 3) {
    // Three bytes hold 24 bits, read as four six-bit indexes: 0x48 0x69 0x21 gives 18, 6, 36 and
    // 33, which is "SGkh".
    const uint32_t group = (uint32_t{AIn[i]} << 16) | (uint32_t{AIn[i + 1]} << 8) | AIn[i + 2];
    out.push_back(FCodingTable[(group >> 18) & http::kSixBits]);
    out.push_back(FCodingTable[(group >> 12) & http::kSixBits]);
    out.push_back(FCodingTable[(group >> 6) & http::kSixBits]);
    out.push_back(FCodingTable[group & http::kSixBits]);
  }
  const size_t left = AIn.size() - i;
  if (left > 0) {
    // The last one or two bytes, completed with zero bits.
    uint32_t group = uint32_t{AIn[i]} << 16;
    if (left == 2) group |= uint32_t{AIn[i + 1]} << 8;
    out.push_back(FCodingTable[(group >> 18) & http::kSixBits]);
    out.push_back(FCodingTable[(group >> 12) & http::kSixBits]);
    // With two bytes left, 0x48 0x69 gives "SGk="; with one, 0x48 gives "SA==". The output length
    // is thus a multiple of four.
    out.push_back(left == 2 ? FCodingTable[(group >> 6) & http::kSixBits] : fill);
    out.push_back(fill);
  }
  return out;
}

void TIdEncoder3to4::Encode(TStream& ASrcStream, TStream& ADestStream, int64_t ABytes) {
  // Each call pads its own output. Data encoded in several calls joins into one Base64 text only
  // if each part but the last has a multiple of three bytes.
  const TIdBytes encoded = EncodeBytesRaw(http::ReadSource(ASrcStream, ABytes));
  if (!encoded.empty())
    ADestStream.WriteBuffer(encoded.data(), static_cast<int64_t>(encoded.size()));
}

TIdEncoderMIME::TIdEncoderMIME() {
  // EncodeBytesRaw indexes this table with values up to 63 and makes no check, so it must hold 64
  // entries before the first use.
  FCodingTable = http::MIMEAlphabetBytes();
  FFillChar = u'=';
}

String TIdEncoderMIME::EncodeString(const String& AIn,
                                    const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  // The EncodeString, EncodeBytes and EncodeStream helpers each work on a local encoder, so calls
  // share no coder object.
  TIdEncoderMIME encoder;
  return encoder.Encode(AIn, AByteEncoding);
}

void TIdEncoderMIME::EncodeString(const String& AIn, TStringList& ADestStrings,
                                  const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  TIdEncoderMIME encoder;
  encoder.Encode(AIn, ADestStrings, AByteEncoding);
}

void TIdEncoderMIME::EncodeString(const String& AIn, TStream& ADestStream,
                                  const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  TIdEncoderMIME encoder;
  encoder.Encode(AIn, ADestStream, AByteEncoding);
}

String TIdEncoderMIME::EncodeBytes(const TIdBytes& AIn) {
  TIdEncoderMIME encoder;
  return encoder.Encode(AIn);
}

void TIdEncoderMIME::EncodeBytes(const TIdBytes& AIn, TStringList& ADestStrings) {
  TIdEncoderMIME encoder;
  encoder.Encode(AIn, ADestStrings);
}

void TIdEncoderMIME::EncodeBytes(const TIdBytes& AIn, TStream& ADestStream) {
  TIdEncoderMIME encoder;
  encoder.Encode(AIn, ADestStream);
}

String TIdEncoderMIME::EncodeStream(TStream& AIn, int64_t ABytes) {
  TIdEncoderMIME encoder;
  return encoder.Encode(AIn, ABytes);
}

void TIdEncoderMIME::EncodeStream(TStream& AIn, TStringList& ADestStrings, int64_t ABytes) {
  TIdEncoderMIME encoder;
  encoder.Encode(AIn, ADestStrings, ABytes);
}

void TIdEncoderMIME::EncodeStream(TStream& AIn, TStream& ADestStream, int64_t ABytes) {
  TIdEncoderMIME encoder;
  encoder.Encode(AIn, ADestStream, ABytes);
}

// ---- decoder ----

void TIdDecoder::Decode(const String& AIn) {
  if (AIn.empty()) return;
  TMemoryStream source;
  const TIdBytes bytes = TextToBytes(AIn, EncodingOfKind(tek8Bit));
  source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  source.SetPosition(0);
  Decode(source, -1);
}

void ConstructDecodeTable(const TIdBytes& ACodingTable, TIdDecodeTable& ADecodeTable) {
  ADecodeTable.fill(kNotInAlphabet);
  for (size_t k = 0; k < ACodingTable.size(); ++k) {
    const uint8_t c = ACodingTable[k];
    // Slots are shifted by one because code 0 has none: 'a' is code 97 at position 26, so slot 96
    // gets 26. A character listed twice would keep its later position.
    if (c >= 1 && c <= kDecodeTableSize) ADecodeTable[c - 1] = static_cast<uint8_t>(k);
  }
}

TIdBytes TIdDecoder4to3::DecodeBytesRaw(const TIdBytes& AIn) const {
  // Characters outside the table (codes 0 and above 127) and those it marks
  // as outside the alphabet keep only their low six bits: 63, like '/'.
  auto valueOf = [this](uint8_t c) -> uint32_t {
    if (c == 0 || c > kDecodeTableSize) return http::kSixBits;
    return FDecodeTable[c - 1] & http::kSixBits;
  };
  const size_t whole = AIn.size() / 4 * 4;  // a trailing partial group is ignored
  TIdBytes out;
  out.reserve(whole / 4 * 3);
  for (size_t i = 0; i < whole; i += 4) {
    // The fill character is outside the alphabet, so it counts as 63 here and yields bits that are
    // removed below. Blanks and line breaks are not skipped, so wrapped text has to be joined
    // first.
    const uint32_t group = (valueOf(AIn[i]) << 18) | (valueOf(AIn[i + 1]) << 12) |
                           (valueOf(AIn[i + 2]) << 6) | valueOf(AIn[i + 3]);
    out.push_back(static_cast<uint8_t>(group >> 16));
    out.push_back(static_cast<uint8_t>(group >> 8));
    out.push_back(static_cast<uint8_t>(group));
  }
  // "SGk=" decodes to 0x48 0x69 0x3F and loses the last byte; "SA==" loses two and leaves 0x48.
  // Only the last full group is looked at, so padded texts must be decoded one by one.
  if (whole > 0 && AIn[whole - 1] == FFillChar) {
    out.pop_back();
    if (AIn[whole - 2] == FFillChar) out.pop_back();
  }
  return out;
}

void TIdDecoder4to3::Decode(TStream& ASrcStream, int64_t ABytes) {
  const TIdBytes decoded = DecodeBytesRaw(http::ReadSource(ASrcStream, ABytes));
  // Without a destination stream the source is still read but the result is dropped. No partial
  // group carries over to the next call, so each call needs whole groups of four.
  if (FStream != nullptr && !decoded.empty())
    FStream->WriteBuffer(decoded.data(), static_cast<int64_t>(decoded.size()));
}

TIdDecoderMIME::TIdDecoderMIME() {
  FCodingTable = http::MIMEAlphabetBytes();
  FDecodeTable = http::MIMEDecodeTable();
  FFillChar = u'=';
}

String TIdDecoderMIME::DecodeString(const String& AIn,
                                    const std::shared_ptr<IIdTextEncoding>& AByteEncoding) {
  // The encoding applies to the decoded bytes, not to the Base64 text itself, which Decode
  // converts as 8-bit.
  return BytesToText(DecodeBytes(AIn), http::ByteEncodingOr8Bit(AByteEncoding));
}

TIdBytes TIdDecoderMIME::DecodeBytes(const String& AIn) {
  TMemoryStream dest;
  DecodeStream(AIn, dest);
  return dest.Bytes();
}

void TIdDecoderMIME::DecodeStream(const String& AIn, TStream& ADestStream) {
  TIdDecoderMIME decoder;
  // DecodeBegin has to come before Decode, which writes through FStream and drops its output while
  // that is null.
  decoder.DecodeBegin(ADestStream);
  decoder.Decode(AIn);
  decoder.DecodeEnd();
}
