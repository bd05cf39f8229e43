// Text encodings: every conversion between engine text (UTF-16 code units)
// and bytes goes through an VxTextEncoding.
//
// Positions in texts are 1-based, positions in arrays 0-based. Range errors
// raise the general `Exception` with the French texts below; a code page the
// system converter does not know raises `VxError`.
//
// Thread safety: every encoding object is immutable after construction and
// may be shared by any number of threads. The shared instances returned by
// EncodingOfKind live until the process ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/Bytes.h"
#include "core/Stream.h"
#include "core/Text.h"

// Conversion between UTF-16 code units and bytes. Held by std::shared_ptr;
// the object is freed when the last reference goes.
//
// A concrete encoding provides the five primitives below (Encode, Decode,
// GetMaxByteCount, GetMaxCharCount and, when it has one, GetPreamble) and
// sets FIsSingleByte and FMaxCharSize; every array, text and pointer form is
// built here over Encode and Decode: validate the range, count exactly,
// allocate once, convert.
class VxTextEncoding {
 public:
  virtual ~VxTextEncoding() = default;

  int GetByteCount(const VxWideChars& chars);
  int GetByteCount(const VxWideChars& chars, int charIndex, int charCount);
  // Null `chars` and non-positive counts give 0.
  int GetByteCount(const char16_t* chars, int charCount) {
    return Encode(chars, charCount, nullptr, 0);
  }
  int GetByteCount(const String& s);
  // `charIndex` is 1-based.
  int GetByteCount(const String& s, int charIndex, int charCount);

  VxBytes GetBytes(const VxWideChars& chars);
  VxBytes GetBytes(const VxWideChars& chars, int charIndex, int charCount);
  // Writes into the existing `bytes` from `byteIndex` (never grows it);
  // returns the bytes written.
  int GetBytes(const VxWideChars& chars, int charIndex, int charCount, VxBytes& bytes,
               int byteIndex);
  VxBytes GetBytes(const char16_t* chars, int charCount);
  int GetBytes(const char16_t* chars, int charCount, VxBytes& bytes, int byteIndex);
  // At most `byteCount` bytes, never part of a character; null pointers and
  // non-positive counts give 0.
  int GetBytes(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) {
    return bytes == nullptr ? 0 : Encode(chars, charCount, bytes, byteCount);
  }
  VxBytes GetBytes(const String& s);
  // `charIndex` is 1-based.
  VxBytes GetBytes(const String& s, int charIndex, int charCount);
  int GetBytes(const String& s, int charIndex, int charCount, VxBytes& bytes, int byteIndex);

  int GetCharCount(const VxBytes& bytes);
  int GetCharCount(const VxBytes& bytes, int byteIndex, int byteCount);
  // Null `bytes` and non-positive counts give 0.
  int GetCharCount(const uint8_t* bytes, int byteCount) {
    return Decode(bytes, byteCount, nullptr, 0);
  }

  VxWideChars GetChars(const VxBytes& bytes);
  VxWideChars GetChars(const VxBytes& bytes, int byteIndex, int byteCount);
  // Writes into the existing `chars` from `charIndex` (never grows it);
  // returns the units written.
  int GetChars(const VxBytes& bytes, int byteIndex, int byteCount, VxWideChars& chars,
               int charIndex);
  VxWideChars GetChars(const uint8_t* bytes, int byteCount);
  int GetChars(const uint8_t* bytes, int byteCount, VxWideChars& chars, int charIndex);
  // At most `charCount` units; null pointers and non-positive counts give 0.
  int GetChars(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount) {
    return chars == nullptr ? 0 : Decode(bytes, byteCount, chars, charCount);
  }

  String GetString(const VxBytes& bytes);
  String GetString(const VxBytes& bytes, int byteIndex, int byteCount);
  String GetString(const uint8_t* bytes, int byteCount);

  bool GetIsSingleByte() const { return FIsSingleByte; }
  int MaxCharSize() const { return FMaxCharSize; }

  // Upper bounds of the bytes for `charCount` units and of the units for
  // `byteCount` bytes.
  virtual int GetMaxByteCount(int charCount) = 0;
  virtual int GetMaxCharCount(int byteCount) = 0;
  // The byte-order mark of the encoding; conversions never write or skip it.
  virtual VxBytes GetPreamble() { return {}; }

 protected:
  // Both count when the destination is null, else convert into it, at most
  // `byteCount` bytes or `charCount` units and never part of a character;
  // they return what they counted or wrote. A null source and non-positive
  // counts give 0. Counting and converting must agree.
  virtual int Encode(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) = 0;
  virtual int Decode(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount) = 0;

  bool FIsSingleByte = false;
  int FMaxCharSize = 1;  // bytes per character at most
  // Bytes one UTF-16 unit can become at most when that bound is cheap and
  // certain; 0 when not known. With a bound, a whole text is converted in
  // one pass into room for its longest result instead of counted first.
  int FOnePassBytesPerUnit = 0;
};

// A single-byte encoding where each byte is the code point of its value, up
// to the highest value the encoding holds: units up to it encode as that
// byte, others (each unit of a surrogate pair too) as "?"; bytes above it
// decode as U+FFFD. Both directions write min(source, destination) units.
class VxSingleByteEncoding : public VxTextEncoding {
 public:
  int GetMaxByteCount(int charCount) override;
  int GetMaxCharCount(int byteCount) override;

  // The decoding above on its own, for the other converters that read bytes
  // this way (the ISO-8859-1 code page, core::FromLatin1); null pointers and
  // non-positive counts give 0.
  static int DecodeSingleBytes(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount,
                               uint8_t highestByte);

 protected:
  explicit VxSingleByteEncoding(uint8_t highestByte);
  int Encode(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) override;
  int Decode(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount) override;

 private:
  uint8_t FHighestByte;
};

// 7-bit ASCII: units below 128 as that byte, others "?"; bytes from 128 on
// decode as U+FFFD.
class VxASCIIEncoding : public VxSingleByteEncoding {
 public:
  VxASCIIEncoding() : VxSingleByteEncoding(0x7F) {}
};

// Byte value = code point: units below 256 as that byte, others "?".
class Vx8BitEncoding : public VxSingleByteEncoding {
 public:
  Vx8BitEncoding() : VxSingleByteEncoding(0xFF) {}
};

// UTF-16, low byte first; an odd last byte is ignored when decoding.
class VxUTF16LittleEndianEncoding : public VxTextEncoding {
 public:
  VxUTF16LittleEndianEncoding();
  int GetMaxByteCount(int charCount) override;
  int GetMaxCharCount(int byteCount) override;
  VxBytes GetPreamble() override;

 protected:
  int Encode(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) override;
  int Decode(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount) override;
  // Whether the high byte of each unit comes first.
  virtual bool BigEndian() const { return false; }
};

// UTF-16, high byte first.
class VxUTF16BigEndianEncoding : public VxUTF16LittleEndianEncoding {
 public:
  VxBytes GetPreamble() override;

 protected:
  bool BigEndian() const override { return true; }
};

// A code page converted by the system converter (glibc iconv). Characters
// the code page lacks encode as "?" (U+FFFD where the code page holds it);
// bytes that do not decode give U+FFFD. Raises VxError
// "Page de code non valide (%d)" for a code page the system does not know.
class VxMBCSEncoding : public VxTextEncoding {
 public:
  // The system's 8-bit code page (core::SystemCodePage()).
  VxMBCSEncoding();
  explicit VxMBCSEncoding(int codePage);
  VxMBCSEncoding(int codePage, uint32_t wCharToMBFlags, uint32_t mBToWCharFlags);
  ~VxMBCSEncoding() override;
  VxMBCSEncoding(const VxMBCSEncoding&) = delete;
  VxMBCSEncoding& operator=(const VxMBCSEncoding&) = delete;

  int GetMaxByteCount(int charCount) override;
  int GetMaxCharCount(int byteCount) override;
  VxBytes GetPreamble() override;

  // The code page actually converted (after the US-ASCII fallbacks).
  int CodePage() const { return FCodePage; }

 protected:
  // One walk serves counting and converting, so that counts match what
  // conversion writes.
  int Encode(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) override;
  int Decode(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount) override;

 private:
  class Converters;  // pools of iconv descriptors, one per direction

  // Encode through iconv, for the code pages not converted in place.
  int EncodeWithConverter(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount);
  int DecodeWithConverter(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount);

  int FCodePage = 0;
  char16_t FReplacementUnit = u'?';  // put in place of characters the code page lacks
  [[maybe_unused]] uint32_t FWCharToMBFlags =
      0;  // kept for callers; the iconv converter takes none
  [[maybe_unused]] uint32_t FMBToWCharFlags = 0;
  std::unique_ptr<Converters> FConverters;
};

// Code page 65000.
class VxUTF7Encoding : public VxMBCSEncoding {
 public:
  VxUTF7Encoding();
  int GetMaxByteCount(int charCount) override;
  int GetMaxCharCount(int byteCount) override;
  VxBytes GetPreamble() override;

 protected:
  explicit VxUTF7Encoding(int codePage);
};

// Code page 65001.
class VxUTF8Encoding : public VxUTF7Encoding {
 public:
  VxUTF8Encoding();
  int GetMaxByteCount(int charCount) override;
  int GetMaxCharCount(int byteCount) override;
  VxBytes GetPreamble() override;
};

// Kinds of shared instance.
enum VxTextEncodingKind : uint8_t {
  tekDefault,  // the kind held in DefaultEncodingKind
  tekSystem,   // VxMBCSEncoding of the system's 8-bit code page
  tek8Bit,
  tekASCII,
  tekUTF16BE,
  tekUTF16LE,
  tekUTF7,
  tekUTF8,
};

// The kind tekDefault stands for; tekDefault itself means tekASCII. Read
// without a lock; the program never changes it.
inline std::atomic<VxTextEncodingKind> DefaultEncodingKind{tekASCII};

// The shared instance of a kind (taken modulo 128; unknown values give the
// tekSystem encoding). Any thread.
std::shared_ptr<VxTextEncoding> EncodingOfKind(VxTextEncodingKind kind);
// 1200, 1201, 20127, 65000 and 65001 give shared instances; any other code
// page a new VxMBCSEncoding (raises VxError when unknown).
std::shared_ptr<VxTextEncoding> EncodingOfCodePage(int codePage);
// Fills an empty reference with EncodingOfKind(kind).
void EnsureEncodingOf(std::shared_ptr<VxTextEncoding>& encoding,
                      VxTextEncodingKind kind = tekDefault);
// The first set reference, else EncodingOfKind(kind).
std::shared_ptr<VxTextEncoding> FirstEncodingOf(const std::shared_ptr<VxTextEncoding>& first,
                                                const std::shared_ptr<VxTextEncoding>& second,
                                                VxTextEncodingKind kind = tekDefault);

// Whole-text and range conversions; an absent encoding means
// EncodingOfKind(tekDefault).
VxBytes TextToBytes(const String& text, const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
// The units from the 1-based `position`, at most `length` of them (negative:
// to the end).
VxBytes TextToBytes(const String& text, int length, int position = 1,
                    const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
VxBytes CharToBytes(char16_t value, const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
String BytesToText(const VxBytes& bytes, const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
// The bytes from the 0-based `start`, at most `length` of them (negative: to
// the end).
String BytesToText(const VxBytes& bytes, int start, int length = -1,
                   const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
// Reads `size` bytes (negative: to the end) from the stream's position and
// decodes what was read.
String ReadTextFromStream(VxStream& stream, int64_t size = -1,
                          const std::shared_ptr<VxTextEncoding>& encoding = nullptr);
// Encodes the range as TextToBytes does and writes it at the stream's position.
void WriteTextToStream(VxStream& stream, const String& text, int length = -1,
                       const std::shared_ptr<VxTextEncoding>& encoding = nullptr, int position = 1);

// Byte-array transfers with a stream.
class VxStreamHelper {
 public:
  // Reads `count` bytes (negative: the rest of the stream; 0: nothing) into
  // `bytes` at `offset`, growing the array to offset + count when shorter.
  // Returns the bytes the stream delivered.
  static int64_t ReadBytes(VxStream& stream, VxBytes& bytes, int64_t offset = 0,
                           int64_t count = -1);
  // Writes the bytes from `offset`, at most `count` of them (negative: all
  // that follow); returns the bytes written.
  static int64_t Write(VxStream& stream, const VxBytes& bytes, int64_t offset = 0,
                       int64_t count = -1);
  static int64_t Seek(VxStream& stream, int64_t offset, VxSeekOrigin origin);
};

namespace core {

// The code page that tekSystem and `VxMBCSEncoding()` convert: the locale's
// character set (as set by the program's setlocale), UTF-8 (65001) when that
// is plain ASCII or unknown. Any thread.
int SystemCodePage();
// Forces the system code page (0: back to the locale's) and drops the shared
// tekSystem instance so the next request builds it anew. For tests only.
void SetSystemCodePageForTests(int codePage);
// The glibc iconv name of a code page, empty when the code page has none.
const char* IconvNameOfCodePage(int codePage);
// The code page of an iconv or locale charset name (case-insensitive), 0
// when unknown.
int CodePageOfCharsetName(const char* name);

}  // namespace core
