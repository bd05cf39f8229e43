#include "core/FileName.h"

#include <algorithm>

#include "core/TextEncoding.h"
#include "core/Utf8.h"

namespace core {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

int CountOf(size_t size) {
  // Engine texts are counted in 32 bits.
  return static_cast<int>(std::min<size_t>(size, 0x7FFFFFFF));
}

// UTF-8 that keeps the bytes of ill-formed sequences, as the conversions of
// this file do.
class FileNameBytes final : public VxTextEncoding {
 public:
  FileNameBytes() {
    FMaxCharSize = 4;
    FOnePassBytesPerUnit = 3;  // a pair's four bytes come from two units
  }
  int GetMaxByteCount(int charCount) override { return 3 * charCount + 3; }
  int GetMaxCharCount(int byteCount) override { return byteCount + 1; }

 protected:
  int Encode(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) override {
    return EncodeUtf8KeepingBytes(chars, charCount, bytes, byteCount);
  }
  int Decode(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount) override {
    return DecodeUtf8KeepingBytes(bytes, byteCount, chars, charCount);
  }
};

}  // namespace

String FromFileName(std::string_view bytes) {
  // Never more units than bytes.
  const int count = CountOf(bytes.size());
  String text(static_cast<size_t>(count), u'\0');
  text.resize(static_cast<size_t>(DecodeUtf8KeepingBytes(
      reinterpret_cast<const uint8_t*>(bytes.data()), count, text.data(), count)));
  return text;
}

std::string ToFileName(StringView text) {
  const int units = CountOf(text.size());
  std::string bytes(static_cast<size_t>(EncodeUtf8KeepingBytes(text.data(), units, nullptr, 0)),
                    '\0');
  EncodeUtf8KeepingBytes(text.data(), units, reinterpret_cast<uint8_t*>(bytes.data()),
                         CountOf(bytes.size()));
  return bytes;
}

String ShownFileName(StringView text) {
  String shown(text);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (IsHighSurrogate(shown[i]) && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 &&
        shown[i + 1] <= 0xDFFF) {
      ++i;  // a pair's low half is a character's, never a byte's
    } else if (shown[i] >= 0xDC80 && shown[i] <= 0xDCFF) {
      shown[i] = kReplacement;
    }
  }
  return shown;
}

const std::shared_ptr<VxTextEncoding>& FileNameEncoding() {
  static const std::shared_ptr<VxTextEncoding> encoding = std::make_shared<FileNameBytes>();
  return encoding;
}

}  // namespace core
