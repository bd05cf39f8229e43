// Fuzzes the text encodings' decoders with bytes of any kind: every shared
// encoding, UTF-8 through the system converter, and the CJK code pages whose
// characters span several bytes. Counting and converting must agree, and the
// Unicode forms must give back what they read.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "core/Exception.h"
#include "core/TextEncoding.h"

namespace {

// Shift-JIS, GBK, Korean, Big5, EUC-JP and a plain 8-bit Western page.
constexpr int kCodePages[] = {932, 936, 949, 950, 51932, 1252};

std::shared_ptr<VxTextEncoding> EncodingFor(uint8_t choice) {
  switch (choice % 10) {
    case 0:
      return EncodingOfKind(tekASCII);
    case 1:
      return EncodingOfKind(tek8Bit);
    case 2:
      return EncodingOfKind(tekUTF16LE);
    case 3:
      return EncodingOfKind(tekUTF16BE);
    case 4:
      return EncodingOfKind(tekUTF7);
    case 5:
      return EncodingOfKind(tekUTF8);
    default: {
      // One converter per code page for the whole run.
      static std::shared_ptr<VxTextEncoding> pages[std::size(kCodePages)];
      const size_t index = (choice / 10u) % std::size(kCodePages);
      if (!pages[index]) pages[index] = std::make_shared<VxMBCSEncoding>(kCodePages[index]);
      return pages[index];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader reader(data, size);
  const uint8_t choice = reader.TakeByte();
  const uint8_t rangeStart = reader.TakeByte();
  const uint8_t rangeLength = reader.TakeByte();
  const VxBytes bytes = reader.TakeRest();
  const std::shared_ptr<VxTextEncoding> encoding = EncodingFor(choice);

  const int count = encoding->GetCharCount(bytes);
  const VxWideChars chars = encoding->GetChars(bytes);
  FUZZ_CHECK(count == static_cast<int>(chars.size()));
  const String text = encoding->GetString(bytes);
  FUZZ_CHECK(text.size() == chars.size());
  FUZZ_CHECK(std::equal(text.begin(), text.end(), chars.begin()));
  FUZZ_CHECK(count <= encoding->GetMaxCharCount(static_cast<int>(bytes.size())));

  // Pieces of the array, some of them out of range (those raise the
  // documented range errors and nothing else).
  try {
    const String piece = encoding->GetString(bytes, rangeStart, rangeLength);
    FUZZ_CHECK(static_cast<int>(piece.size()) ==
               encoding->GetCharCount(bytes, rangeStart, rangeLength));
  } catch (const Exception&) {
  }
  VxWideChars into(rangeLength);
  try {
    const int written =
        encoding->GetChars(bytes, 0, static_cast<int>(bytes.size()), into, rangeStart % 8);
    FUZZ_CHECK(written >= 0 && written <= static_cast<int>(into.size()));
  } catch (const Exception&) {
  }

  // Back to bytes: counting agrees with converting.
  const VxBytes again = encoding->GetBytes(text);
  FUZZ_CHECK(static_cast<int>(again.size()) == encoding->GetByteCount(text));

  switch (choice % 10) {
    case 1:  // byte value = code point
      FUZZ_CHECK(again == bytes);
      break;
    case 2:
    case 3:  // an odd last byte is not read
      FUZZ_CHECK(again.size() == bytes.size() / 2 * 2);
      FUZZ_CHECK(std::equal(again.begin(), again.end(), bytes.begin()));
      break;
    case 5:  // the decoded text is well formed and survives a second trip
      FUZZ_CHECK(encoding->GetString(again) == text);
      break;
    default:
      break;
  }
  return 0;
}
