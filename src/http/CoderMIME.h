// Base64 (RFC 4648, standard alphabet) encoder and decoder.
//
// Each coder object serves one caller at a time; the class-level helpers
// make an instance of their own per call, so they may run on any number of
// threads at once. Streams passed in are borrowed for the call (the decoder
// keeps its destination only between DecodeBegin and DecodeEnd).
//
// Decoding never fails: only whole groups of four characters are read, every
// character outside the alphabet (padding, blanks and line breaks included)
// counts as the value of '/', and a final fill character drops the last
// output byte (two fill characters drop two).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/Bytes.h"
#include "core/Stream.h"
#include "core/StringList.h"
#include "core/Text.h"

class VxTextEncoding;

// Turns bytes into text.
class VxEncoder {
 public:
  VxEncoder() = default;
  virtual ~VxEncoder() = default;
  VxEncoder(const VxEncoder&) = delete;
  VxEncoder& operator=(const VxEncoder&) = delete;

  // Encodes `ABytes` bytes from the source's position (-1: to its end) and
  // writes the result at the destination's position.
  virtual void Encode(VxStream& ASrcStream, VxStream& ADestStream, int64_t ABytes = -1) = 0;

  // Text input becomes bytes through `AByteEncoding` (the 8-bit encoding
  // when none); the output is read back as text with the 8-bit encoding.
  String Encode(const String& AIn, const std::shared_ptr<VxTextEncoding>& AByteEncoding = nullptr);
  // Adds the encoded text as one line (nothing for empty input).
  void Encode(const String& AIn, VxStringList& ADestStrings,
              const std::shared_ptr<VxTextEncoding>& AByteEncoding = nullptr);
  void Encode(const String& AIn, VxStream& ADestStream,
              const std::shared_ptr<VxTextEncoding>& AByteEncoding = nullptr);
  String Encode(const VxBytes& ABytes);
  void Encode(const VxBytes& ABytes, VxStringList& ADestStrings);
  void Encode(const VxBytes& ABytes, VxStream& ADestStream);
  String Encode(VxStream& ASrcStream, int64_t ABytes = -1);
  void Encode(VxStream& ASrcStream, VxStringList& ADestStrings, int64_t ABytes = -1);
};

// Three bytes to four characters of a 64-character alphabet.
class VxEncoder3to4 : public VxEncoder {
 public:
  using VxEncoder::Encode;
  void Encode(VxStream& ASrcStream, VxStream& ADestStream, int64_t ABytes = -1) override;

  // The encoding of a whole byte array.
  VxBytes EncodeBytesRaw(const VxBytes& AIn) const;

 protected:
  VxBytes FCodingTable;  // the 64 alphabet characters in value order
  char16_t FFillChar = u'=';
};

// The standard Base64 alphabet with '=' padding.
class VxEncoderMIME : public VxEncoder3to4 {
 public:
  VxEncoderMIME();

  // One-call forms; each uses an encoder of its own.
  static String EncodeString(const String& AIn,
                             const std::shared_ptr<VxTextEncoding>& AByteEncoding = nullptr);
  static void EncodeString(const String& AIn, VxStringList& ADestStrings,
                           const std::shared_ptr<VxTextEncoding>& AByteEncoding = nullptr);
  static void EncodeString(const String& AIn, VxStream& ADestStream,
                           const std::shared_ptr<VxTextEncoding>& AByteEncoding = nullptr);
  static String EncodeBytes(const VxBytes& AIn);
  static void EncodeBytes(const VxBytes& AIn, VxStringList& ADestStrings);
  static void EncodeBytes(const VxBytes& AIn, VxStream& ADestStream);
  static String EncodeStream(VxStream& AIn, int64_t ABytes = -1);
  static void EncodeStream(VxStream& AIn, VxStringList& ADestStrings, int64_t ABytes = -1);
  static void EncodeStream(VxStream& AIn, VxStream& ADestStream, int64_t ABytes = -1);
};

// Turns text back into bytes, written to the stream given to DecodeBegin.
class VxDecoder {
 public:
  VxDecoder() = default;
  virtual ~VxDecoder() = default;
  VxDecoder(const VxDecoder&) = delete;
  VxDecoder& operator=(const VxDecoder&) = delete;

  // Borrows `ADestStream` until DecodeEnd.
  virtual void DecodeBegin(VxStream& ADestStream) { FStream = &ADestStream; }
  virtual void DecodeEnd() { FStream = nullptr; }
  // Decodes `ABytes` bytes from the source's position (-1: to its end).
  virtual void Decode(VxStream& ASrcStream, int64_t ABytes = -1) = 0;
  // Decodes a text whose characters are taken as bytes (8-bit encoding).
  void Decode(const String& AIn);

 protected:
  VxStream* FStream = nullptr;  // destination while a decode runs, else none
};

// Size of a 4-to-3 decode table: one entry per character code 1..127.
constexpr size_t kDecodeTableSize = 127;
// Decode-table entry of a character outside the alphabet.
constexpr uint8_t kNotInAlphabet = 255;
using VxDecodeTable = std::array<uint8_t, kDecodeTableSize>;

// Entry c - 1 of `ADecodeTable` receives the value of the character with code
// c in `ACodingTable`, kNotInAlphabet when it is not there.
void ConstructDecodeTable(const VxBytes& ACodingTable, VxDecodeTable& ADecodeTable);

// Four characters of a 64-character alphabet to three bytes.
class VxDecoder4to3 : public VxDecoder {
 public:
  using VxDecoder::Decode;
  void Decode(VxStream& ASrcStream, int64_t ABytes = -1) override;

  // The bytes a whole encoded input gives.
  VxBytes DecodeBytesRaw(const VxBytes& AIn) const;

 protected:
  VxBytes FCodingTable;
  VxDecodeTable FDecodeTable{};  // entry c - 1: the value of character c
  char16_t FFillChar = u'=';
};

// The standard Base64 alphabet with '=' padding.
class VxDecoderMIME : public VxDecoder4to3 {
 public:
  VxDecoderMIME();

  // One-call forms; each uses a decoder of its own. Decoded bytes become
  // text through `AByteEncoding`, the 8-bit encoding when none (each byte
  // the character of the same code).
  static String DecodeString(const String& AIn,
                             const std::shared_ptr<VxTextEncoding>& AByteEncoding = nullptr);
  static VxBytes DecodeBytes(const String& AIn);
  static void DecodeStream(const String& AIn, VxStream& ADestStream);
};

namespace http {

// The standard Base64 alphabet.
extern const char kBase64Alphabet[];
// Its decode table, built once at start-up and only read afterwards.
const VxDecodeTable& MIMEDecodeTable();

}  // namespace http
