// Small helpers shared by the fuzz targets: turning the fuzzer's bytes into
// engine text and stopping loudly when a property that must hold does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/Bytes.h"
#include "core/Text.h"

namespace fuzz {

// Each byte becomes the code unit of the same value, as the 8-bit encoding
// reads bytes off the wire.
inline String BytesAsText(const uint8_t* data, size_t size) {
  String text;
  text.reserve(size);
  for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char16_t>(data[i]));
  return text;
}

inline VxBytes BytesOf(const uint8_t* data, size_t size) {
  return VxBytes(data, data + size);
}

inline std::string_view CharsOf(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Reads the fuzzer's bytes front to back: a few leading bytes choose options,
// the rest is the input proper.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

  // The next byte, 0 once the input is used up.
  uint8_t TakeByte() { return FPos < FSize ? FData[FPos++] : 0; }
  // Up to `count` bytes (fewer at the end).
  VxBytes TakeBytes(size_t count) {
    const size_t n = count < FSize - FPos ? count : FSize - FPos;
    VxBytes out(FData + FPos, FData + FPos + n);
    FPos += n;
    return out;
  }
  VxBytes TakeRest() { return TakeBytes(FSize - FPos); }
  size_t Remaining() const { return FSize - FPos; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// Reports a broken property and aborts, so the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

// Checks a property that must hold for every input.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::Fail(__FILE__, __LINE__, #condition))
