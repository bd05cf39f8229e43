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

class IIdTextEncoding;

// Turns bytes into text.
class TIdEncoder {
 public:
  TIdEncoder() = default;
  virtual ~TIdEncoder() = default;
  TIdEncoder(const TIdEncoder&) = delete;
  TIdEncoder& operator=(const TIdEncoder&) = delete;

  // Encodes `ABytes` bytes from the source's position (-1: to its end) and
  // writes the result at the destination's position.
  virtual void Encode(TStream& ASrcStream, TStream& ADestStream, int64_t ABytes = -1) = 0;

  // Text input becomes bytes through `AByteEncoding` (the 8-bit encoding
  // when none); the output is read back as text with the 8-bit encoding.
  String Encode(const String& AIn, const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  // Adds the encoded text as one line (nothing for empty input).
  void Encode(const String& AIn, TStringList& ADestStrings,
              const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  void Encode(const String& AIn, TStream& ADestStream,
              const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  String Encode(const TIdBytes& ABytes);
  void Encode(const TIdBytes& ABytes, TStringList& ADestStrings);
  void Encode(const TIdBytes& ABytes, TStream& ADestStream);
  String Encode(TStream& ASrcStream, int64_t ABytes = -1);
  void Encode(TStream& ASrcStream, TStringList& ADestStrings, int64_t ABytes = -1);
};

// Three bytes to four characters of a 64-character alphabet.
class TIdEncoder3to4 : public TIdEncoder {
 public:
  using TIdEncoder::Encode;
  void Encode(TStream& ASrcStream, TStream& ADestStream, int64_t ABytes = -1) override;

  // The encoding of a whole byte array.
  TIdBytes EncodeBytesRaw(const TIdBytes& AIn) const;

 protected:
  TIdBytes FCodingTable;  // the 64 alphabet characters in value order
  char16_t FFillChar = u'=';
};

// The standard Base64 alphabet with '=' padding.
class TIdEncoderMIME : public TIdEncoder3to4 {
 public:
  TIdEncoderMIME();

  // One-call forms; each uses an encoder of its own.
  static String EncodeString(const String& AIn,
                             const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  static void EncodeString(const String& AIn, TStringList& ADestStrings,
                           const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  static void EncodeString(const String& AIn, TStream& ADestStream,
                           const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  static String EncodeBytes(const TIdBytes& AIn);
  static void EncodeBytes(const TIdBytes& AIn, TStringList& ADestStrings);
  static void EncodeBytes(const TIdBytes& AIn, TStream& ADestStream);
  static String EncodeStream(TStream& AIn, int64_t ABytes = -1);
  static void EncodeStream(TStream& AIn, TStringList& ADestStrings, int64_t ABytes = -1);
  static void EncodeStream(TStream& AIn, TStream& ADestStream, int64_t ABytes = -1);
};

// Turns text back into bytes, written to the stream given to DecodeBegin.
class TIdDecoder {
 public:
  TIdDecoder() = default;
  virtual ~TIdDecoder() = default;
  TIdDecoder(const TIdDecoder&) = delete;
  TIdDecoder& operator=(const TIdDecoder&) = delete;

  // Borrows `ADestStream` until DecodeEnd.
  virtual void DecodeBegin(TStream& ADestStream) { FStream = &ADestStream; }
  virtual void DecodeEnd() { FStream = nullptr; }
  // Decodes `ABytes` bytes from the source's position (-1: to its end).
  virtual void Decode(TStream& ASrcStream, int64_t ABytes = -1) = 0;
  // Decodes a text whose characters are taken as bytes (8-bit encoding).
  void Decode(const String& AIn);

 protected:
  TStream* FStream = nullptr;  // destination while a decode runs, else none
};

// Size of a 4-to-3 decode table: one entry per character code 1..127.
constexpr size_t kDecodeTableSize = 127;
// Decode-table entry of a character outside the alphabet.
constexpr uint8_t kNotInAlphabet = 255;
using TIdDecodeTable = std::array<uint8_t, kDecodeTableSize>;

// Entry c - 1 of `ADecodeTable` receives the value of the character with code
// c in `ACodingTable`, kNotInAlphabet when it is not there.
void ConstructDecodeTable(const TIdBytes& ACodingTable, TIdDecodeTable& ADecodeTable);

// Four characters of a 64-character alphabet to three bytes.
class TIdDecoder4to3 : public TIdDecoder {
 public:
  using TIdDecoder::Decode;
  void Decode(TStream& ASrcStream, int64_t ABytes = -1) override;

  // The bytes a whole encoded input gives.
  TIdBytes DecodeBytesRaw(const TIdBytes& AIn) const;

 protected:
  TIdBytes FCodingTable;
  TIdDecodeTable FDecodeTable{};  // entry c - 1: the value of character c
  char16_t FFillChar = u'=';
};

// The standard Base64 alphabet with '=' padding.
class TIdDecoderMIME : public TIdDecoder4to3 {
 public:
  TIdDecoderMIME();

  // One-call forms; each uses a decoder of its own. Decoded bytes become
  // text through `AByteEncoding`, the 8-bit encoding when none (each byte
  // the character of the same code).
  static String DecodeString(const String& AIn,
                             const std::shared_ptr<IIdTextEncoding>& AByteEncoding = nullptr);
  static TIdBytes DecodeBytes(const String& AIn);
  static void DecodeStream(const String& AIn, TStream& ADestStream);
};

namespace http {

// The standard Base64 alphabet.
extern const char kBase64Alphabet[];
// Its decode table, built once at start-up and only read afterwards.
const TIdDecodeTable& MIMEDecodeTable();

}  // namespace http
