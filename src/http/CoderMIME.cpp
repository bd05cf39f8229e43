/*
 * Converts bytes to Base64 text and back. The encoder's overloads for text, bytes, streams and
 * string lists funnel into the stream-to-stream Encode, which reads its source into memory and
 * converts it in one piece with EncodeBytesRaw. Decoding mirrors this through DecodeBytesRaw, with
 * a table that inverts the alphabet, and writes to a destination stream that must be given through
 * DecodeBegin before Decode. The static helpers make a fresh coder for each call, so calls share
 * only the alphabet and the decode table.
 */
#include "http/CoderMIME.h"

#include "core/TextEncoding.h"

namespace http {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Counts the characters without the literal's terminating zero, which must not become a 65th entry
// of the coding table.
constexpr size_t kAlphabetSize = 64;
constexpr uint32_t kSixBits = 0x3F;

VxBytes MIMEAlphabetBytes() {
  return VxBytes(kBase64Alphabet, kBase64Alphabet + kAlphabetSize);
}

std::shared_ptr<VxTextEncoding> ByteEncodingOr8Bit(const std::shared_ptr<VxTextEncoding>& e) {
  return e ? e : EncodingOfKind(tek8Bit);
}

// A count of 0 reads nothing, and any negative count is passed on as -1. The buffer is then cut to
// the number of bytes reported as read, so a short read leaves no stale tail to be converted, and
// a result of zero or below gives an empty array.
VxBytes ReadSource(VxStream& source, int64_t count) {
  VxBytes bytes;
  if (count == 0) return bytes;
  const int64_t got = VxStreamHelper::ReadBytes(source, bytes, 0, count < 0 ? -1 : count);
  bytes.resize(static_cast<size_t>(got > 0 ? got : 0));
  return bytes;
}

String BytesAs8BitText(const VxBytes& bytes) {
  return BytesToText(bytes, EncodingOfKind(tek8Bit));
}

// The encoded text goes in as one entry, without line wrapping, and empty input adds no entry at
// all.
void AddNonEmpty(VxStringList& list, const String& line) {
  if (!line.empty()) list.Add(line);
}

}  // namespace

const VxDecodeTable& MIMEDecodeTable() {
  // Built on first use (at the latest when the first decoder is made) and
  // only read afterwards; the initialisation itself is thread-safe.
  static const VxDecodeTable table = [] {
    VxDecodeTable built{};
    ConstructDecodeTable(MIMEAlphabetBytes(), built);
    return built;
  }();
  return table;
}

}  // namespace http

// ---- encoder ----

String VxEncoder::Encode(const String& AIn, const std::shared_ptr<VxTextEncoding>& AByteEncoding) {
  return Encode(TextToBytes(AIn, http::ByteEncodingOr8Bit(AByteEncoding)));
}

void VxEncoder::Encode(const String& AIn, VxStringList& ADestStrings,
                       const std::shared_ptr<VxTextEncoding>& AByteEncoding) {
  http::AddNonEmpty(ADestStrings, Encode(AIn, AByteEncoding));
}

void VxEncoder::Encode(const String& AIn, VxStream& ADestStream,
                       const std::shared_ptr<VxTextEncoding>& AByteEncoding) {
  Encode(TextToBytes(AIn, http::ByteEncodingOr8Bit(AByteEncoding)), ADestStream);
}

String VxEncoder::Encode(const VxBytes& ABytes) {
  if (ABytes.empty()) return String();
  VxMemoryStream source, dest;
  source.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
  // Writing leaves the position at the end, so without this rewind the read that follows would
  // find nothing to encode.
  source.SetPosition(0);
  Encode(source, dest, -1);
  return http::BytesAs8BitText(dest.Bytes());
}

void VxEncoder::Encode(const VxBytes& ABytes, VxStringList& ADestStrings) {
  http::AddNonEmpty(ADestStrings, Encode(ABytes));
}

void VxEncoder::Encode(const VxBytes& ABytes, VxStream& ADestStream) {
  if (ABytes.empty()) return;
  VxMemoryStream source;
  source.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
  source.SetPosition(0);
  Encode(source, ADestStream, -1);
}

String VxEncoder::Encode(VxStream& ASrcStream, int64_t ABytes) {
  VxMemoryStream dest;
  Encode(ASrcStream, dest, ABytes);
  return http::BytesAs8BitText(dest.Bytes());
}

void VxEncoder::Encode(VxStream& ASrcStream, VxStringList& ADestStrings, int64_t ABytes) {
  http::AddNonEmpty(ADestStrings, Encode(ASrcStream, ABytes));
}

// Packs three bytes into 24 bits and looks up each six-bit piece: 4D 61 6E gives the indexes 19,
// 22, 5, 46, hence "TWFu". The indexes run up to 63 and are not checked, so FCodingTable must hold
// 64 entries before this is called.
VxBytes VxEncoder3to4::EncodeBytesRaw(const VxBytes& AIn) const {
  VxBytes out;
  // Rounds up to whole groups, since a partial group also yields four characters: 4 bytes reserve
  // 8.
  out.reserve((AIn.size() + 2) / 3 * 4);
  const auto fill = static_cast<uint8_t>(FFillChar);
  size_t i = 0;
  for (; i + 3 <= AIn.size(); i += 3) {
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
    // Two bytes carry 16 bits and need three characters, while one byte needs only two: 4D 61
    // gives "TWE=" and 4D alone gives "TQ==".
    out.push_back(left == 2 ? FCodingTable[(group >> 6) & http::kSixBits] : fill);
    out.push_back(fill);
  }
  return out;
}

// Each call pads its own tail, so the output of several calls joins into one continuous Base64
// text only if every call but the last takes a multiple of 3 bytes.
void VxEncoder3to4::Encode(VxStream& ASrcStream, VxStream& ADestStream, int64_t ABytes) {
  const VxBytes encoded = EncodeBytesRaw(http::ReadSource(ASrcStream, ABytes));
  if (!encoded.empty())
    ADestStream.WriteBuffer(encoded.data(), static_cast<int64_t>(encoded.size()));
}

VxEncoderMIME::VxEncoderMIME() {
  FCodingTable = http::MIMEAlphabetBytes();
  FFillChar = u'=';
}

String VxEncoderMIME::EncodeString(const String& AIn,
                                   const std::shared_ptr<VxTextEncoding>& AByteEncoding) {
  VxEncoderMIME encoder;
  return encoder.Encode(AIn, AByteEncoding);
}

void VxEncoderMIME::EncodeString(const String& AIn, VxStringList& ADestStrings,
                                 const std::shared_ptr<VxTextEncoding>& AByteEncoding) {
  VxEncoderMIME encoder;
  encoder.Encode(AIn, ADestStrings, AByteEncoding);
}

void VxEncoderMIME::EncodeString(const String& AIn, VxStream& ADestStream,
                                 const std::shared_ptr<VxTextEncoding>& AByteEncoding) {
  VxEncoderMIME encoder;
  encoder.Encode(AIn, ADestStream, AByteEncoding);
}

String VxEncoderMIME::EncodeBytes(const VxBytes& AIn) {
  VxEncoderMIME encoder;
  return encoder.Encode(AIn);
}

void VxEncoderMIME::EncodeBytes(const VxBytes& AIn, VxStringList& ADestStrings) {
  VxEncoderMIME encoder;
  encoder.Encode(AIn, ADestStrings);
}

void VxEncoderMIME::EncodeBytes(const VxBytes& AIn, VxStream& ADestStream) {
  VxEncoderMIME encoder;
  encoder.Encode(AIn, ADestStream);
}

String VxEncoderMIME::EncodeStream(VxStream& AIn, int64_t ABytes) {
  VxEncoderMIME encoder;
  return encoder.Encode(AIn, ABytes);
}

void VxEncoderMIME::EncodeStream(VxStream& AIn, VxStringList& ADestStrings, int64_t ABytes) {
  VxEncoderMIME encoder;
  encoder.Encode(AIn, ADestStrings, ABytes);
}

void VxEncoderMIME::EncodeStream(VxStream& AIn, VxStream& ADestStream, int64_t ABytes) {
  VxEncoderMIME encoder;
  encoder.Encode(AIn, ADestStream, ABytes);
}

// ---- decoder ----

void VxDecoder::Decode(const String& AIn) {
  if (AIn.empty()) return;
  VxMemoryStream source;
  const VxBytes bytes = TextToBytes(AIn, EncodingOfKind(tek8Bit));
  source.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  source.SetPosition(0);
  Decode(source, -1);
}

// Inverts the alphabet: the character with code c has its index in slot c - 1, so 'A' (65) puts 0
// in slot 64. Slots nobody claims keep the marker, codes that have no slot are skipped, and for a
// repeated character the later index wins.
void ConstructDecodeTable(const VxBytes& ACodingTable, VxDecodeTable& ADecodeTable) {
  ADecodeTable.fill(kNotInAlphabet);
  for (size_t k = 0; k < ACodingTable.size(); ++k) {
    const uint8_t c = ACodingTable[k];
    if (c >= 1 && c <= kDecodeTableSize) ADecodeTable[c - 1] = static_cast<uint8_t>(k);
  }
}

// Rebuilds three bytes from every four characters, then drops those that stem from padding. In
// "TWE=" the '=' counts as 63, so the group gives 4D 61 3F, and removing the last byte leaves 4D
// 61.
VxBytes VxDecoder4to3::DecodeBytesRaw(const VxBytes& AIn) const {
  // Characters outside the table (codes 0 and above 127) and those it marks
  // as outside the alphabet keep only their low six bits: 63, like '/'.
  auto valueOf = [this](uint8_t c) -> uint32_t {
    if (c == 0 || c > kDecodeTableSize) return http::kSixBits;
    return FDecodeTable[c - 1] & http::kSixBits;
  };
  const size_t whole = AIn.size() / 4 * 4;  // a trailing partial group is ignored
  VxBytes out;
  out.reserve(whole / 4 * 3);
  for (size_t i = 0; i < whole; i += 4) {
    const uint32_t group = (valueOf(AIn[i]) << 18) | (valueOf(AIn[i + 1]) << 12) |
                           (valueOf(AIn[i + 2]) << 6) | valueOf(AIn[i + 3]);
    out.push_back(static_cast<uint8_t>(group >> 16));
    out.push_back(static_cast<uint8_t>(group >> 8));
    out.push_back(static_cast<uint8_t>(group));
  }
  // Only the end of the last whole group is examined; a fill character anywhere earlier is decoded
  // as 63. Having at least one group guarantees the two characters looked at and three output
  // bytes, of which at most two are removed.
  if (whole > 0 && AIn[whole - 1] == FFillChar) {
    out.pop_back();
    if (AIn[whole - 2] == FFillChar) out.pop_back();
  }
  return out;
}

// No characters are carried over to the next call, so text decoded in pieces must be split at
// multiples of 4. Without a destination the source is still read, but the result is dropped.
void VxDecoder4to3::Decode(VxStream& ASrcStream, int64_t ABytes) {
  const VxBytes decoded = DecodeBytesRaw(http::ReadSource(ASrcStream, ABytes));
  if (FStream != nullptr && !decoded.empty())
    FStream->WriteBuffer(decoded.data(), static_cast<int64_t>(decoded.size()));
}

VxDecoderMIME::VxDecoderMIME() {
  FCodingTable = http::MIMEAlphabetBytes();
  // Takes the ready-made table instead of inverting the alphabet for each decoder; it must match
  // FCodingTable, and both derive from the same alphabet.
  FDecodeTable = http::MIMEDecodeTable();
  FFillChar = u'=';
}

String VxDecoderMIME::DecodeString(const String& AIn,
                                   const std::shared_ptr<VxTextEncoding>& AByteEncoding) {
  return BytesToText(DecodeBytes(AIn), http::ByteEncodingOr8Bit(AByteEncoding));
}

// Collects the output in a memory stream, so empty text, for which Decode returns early, gives an
// empty array.
VxBytes VxDecoderMIME::DecodeBytes(const String& AIn) {
  VxMemoryStream dest;
  DecodeStream(AIn, dest);
  return dest.Bytes();
}

void VxDecoderMIME::DecodeStream(const String& AIn, VxStream& ADestStream) {
  VxDecoderMIME decoder;
  decoder.DecodeBegin(ADestStream);
  decoder.Decode(AIn);
  decoder.DecodeEnd();
}
