/*
 * Turns the array, text and pointer forms of a conversion into calls of an encoding's Encode and
 * Decode: a form checks its range, reduces it to a pointer and a count, usually measures with a
 * null destination, then converts into storage of that size. The single-byte and UTF-16 encodings
 * are complete here, while UTF-7 and UTF-8 add only code page numbers, size bounds and preambles
 * to the code-page converter. Shared instances are built on first request and kept one per kind
 * under a lock. The free functions at the end pick an encoding, and those taking a range clamp it
 * instead of raising.
 */
#include "core/TextEncoding.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include <langinfo.h>

#include "core/Exception.h"

// ---------------------------------------------------------------------------
// Range validation

namespace {

// Exception::Toss has to throw on every path: returning from a [[noreturn]] function is undefined,
// and the checks below go on to use the range as valid.
[[noreturn]] void RaiseCharIndex(int index) {
  Exception::Toss(u"Index caractère hors limites (" + core::IntToStr(index) + u")");
}
[[noreturn]] void RaiseCount(int count) {
  Exception::Toss(u"Nombre invalide (" + core::IntToStr(count) + u")");
}
[[noreturn]] void RaiseDestinationIndex(int index) {
  Exception::Toss(u"Index destination invalide (" + core::IntToStr(index) + u")");
}
[[noreturn]] void RaiseDestinationArray() {
  Exception::Toss(u"Tableau destination invalide");
}
[[noreturn]] void RaiseSourceArray() {
  Exception::Toss(u"Tableau source invalide");
}

// A larger size saturates at 2147483647 instead of wrapping to a negative count, so the
// whole-array and whole-text forms then cover that many leading elements.
int LengthOf(size_t size) {
  // Engine arrays and texts are counted in 32 bits.
  return size > static_cast<size_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(size);
}

// A 0-based range of code units in an array of `length`.
void CheckCharArrayRange(int length, int index, int count) {
  // The index must name an existing element, so an empty array has no valid range, not even with
  // count 0. Testing the count against length - index avoids the overflow that index + count could
  // have. With length 5 and index 3, counts 0 to 2 pass and 3 raises.
  if (index < 0 || index >= length) RaiseCharIndex(index);
  if (count < 0 || count > length - index) RaiseCount(count);
}

// A 1-based range of code units in a text of `length`; position length + 1
// with count 0 is the valid empty range at the end.
void CheckTextRange(int length, int position, int count) {
  if (position < 1) RaiseCharIndex(position);
  // A position too far right is caught here as a bad count: with length 5, position 6 leaves 0
  // units and accepts count 0, while position 7 leaves -1 and refuses even that.
  if (count < 0 || count > length - position + 1) RaiseCount(count);
}

// A 0-based range of source bytes in an array of `length`.
void CheckByteSourceRange(int length, int index, int count) {
  if (index < 0 || index >= length) RaiseDestinationIndex(index);
  if (count < 0) RaiseCount(count);
  if (length - index < count) RaiseDestinationArray();
}

// Room for `needed` bytes in a destination array from `index`.
void CheckByteDestination(int length, int index, int needed) {
  // Unlike the code unit check below, index == length is already an index error here; there it
  // passes the first test and fails on room. Callers skip both checks when nothing is to be
  // written.
  if (index < 0 || index >= length) RaiseDestinationIndex(index);
  if (length - index < needed) RaiseDestinationArray();
}

// Room for `needed` code units in a destination array from `index`.
void CheckCharDestination(int length, int index, int needed) {
  if (index < 0 || index > length) RaiseDestinationIndex(index);
  if (length - index < needed) RaiseDestinationArray();
}

// A null source is accepted with count 0, which lets an empty buffer be passed by its data
// pointer.
void CheckPointerSource(const void* source, int count) {
  if (count < 0) RaiseCount(count);
  if (source == nullptr && count > 0) RaiseSourceArray();
}

}  // namespace

// ---------------------------------------------------------------------------
// VxTextEncoding: array, text and pointer forms over Encode and Decode

int VxTextEncoding::GetByteCount(const VxWideChars& chars) {
  // Answered here because an empty array is not an error in the whole-array form, whereas the
  // ranged form would raise for it.
  if (chars.empty()) return 0;
  return GetByteCount(chars.data(), LengthOf(chars.size()));
}

int VxTextEncoding::GetByteCount(const VxWideChars& chars, int charIndex, int charCount) {
  CheckCharArrayRange(LengthOf(chars.size()), charIndex, charCount);
  return GetByteCount(chars.data() + charIndex, charCount);
}

int VxTextEncoding::GetByteCount(const String& s) {
  if (s.empty()) return 0;
  return GetByteCount(s.data(), LengthOf(s.size()));
}

int VxTextEncoding::GetByteCount(const String& s, int charIndex, int charCount) {
  CheckTextRange(LengthOf(s.size()), charIndex, charCount);
  // Position 1 maps to offset 0. Position length + 1 gives the address just past the last unit,
  // which is never read because the count is then 0.
  return GetByteCount(s.data() + (charIndex - 1), charCount);
}

VxBytes VxTextEncoding::GetBytes(const VxWideChars& chars) {
  if (chars.empty()) return {};
  return GetBytes(chars.data(), LengthOf(chars.size()));
}

VxBytes VxTextEncoding::GetBytes(const VxWideChars& chars, int charIndex, int charCount) {
  CheckCharArrayRange(LengthOf(chars.size()), charIndex, charCount);
  return GetBytes(chars.data() + charIndex, charCount);
}

// The source range is checked here and the destination in the pointer form, so a bad source range
// is reported first.
int VxTextEncoding::GetBytes(const VxWideChars& chars, int charIndex, int charCount, VxBytes& bytes,
                             int byteIndex) {
  CheckCharArrayRange(LengthOf(chars.size()), charIndex, charCount);
  return GetBytes(chars.data() + charIndex, charCount, bytes, byteIndex);
}

// Works in one of two ways: one pass into room for the longest possible result when the encoding
// states a bound per unit and the text is short enough, else an exact count followed by the
// conversion.
VxBytes VxTextEncoding::GetBytes(const char16_t* chars, int charCount) {
  CheckPointerSource(chars, charCount);
  // Texts up to this many units may take up to FOnePassBytesPerUnit bytes
  // each for a moment, to be converted in one pass.
  constexpr int kOnePassLimit = 1 << 20;
  // The limit also keeps the product within int: 1048576 units at 3 bytes each need 3145728 bytes,
  // and the bound would have to reach 2048 to overflow. An encoding that sets FOnePassBytesPerUnit
  // too low loses the end of the text without an error, since Encode stops when the room is used
  // up.
  if (const int perUnit = FOnePassBytesPerUnit;
      perUnit > 0 && charCount > 0 && charCount <= kOnePassLimit) {
    VxBytes result(static_cast<size_t>(charCount) * static_cast<size_t>(perUnit));
    const int written = GetBytes(chars, charCount, result.data(), static_cast<int>(result.size()));
    // Cuts the unused room. The max keeps a negative result from becoming a huge size_t.
    result.resize(static_cast<size_t>(std::max(written, 0)));
    return result;
  }
  // The counting pass is Encode with a null destination. Both passes must agree, or the array is
  // too short for the text.
  const int byteCount = charCount > 0 ? GetByteCount(chars, charCount) : 0;
  VxBytes result;
  if (byteCount > 0) {
    result.resize(static_cast<size_t>(byteCount));
    const int written = GetBytes(chars, charCount, result.data(), byteCount);
    result.resize(static_cast<size_t>(std::max(written, 0)));
  }
  return result;
}

int VxTextEncoding::GetBytes(const char16_t* chars, int charCount, VxBytes& bytes, int byteIndex) {
  CheckPointerSource(chars, charCount);
  const int needed = charCount > 0 ? GetByteCount(chars, charCount) : 0;
  // Returns before the destination is checked, so byteIndex is not validated when there is nothing
  // to write.
  if (needed == 0) return 0;
  CheckByteDestination(LengthOf(bytes.size()), byteIndex, needed);
  // All of the needed room was confirmed before the first byte is written, so a destination that
  // is too small is left unchanged. Passing `needed` rather than the space left keeps the write
  // inside the checked part.
  return GetBytes(chars, charCount, bytes.data() + byteIndex, needed);
}

VxBytes VxTextEncoding::GetBytes(const String& s) {
  if (s.empty()) return {};
  return GetBytes(s.data(), LengthOf(s.size()));
}

VxBytes VxTextEncoding::GetBytes(const String& s, int charIndex, int charCount) {
  CheckTextRange(LengthOf(s.size()), charIndex, charCount);
  return GetBytes(s.data() + (charIndex - 1), charCount);
}

int VxTextEncoding::GetBytes(const String& s, int charIndex, int charCount, VxBytes& bytes,
                             int byteIndex) {
  CheckTextRange(LengthOf(s.size()), charIndex, charCount);
  return GetBytes(s.data() + (charIndex - 1), charCount, bytes, byteIndex);
}

int VxTextEncoding::GetCharCount(const VxBytes& bytes) {
  if (bytes.empty()) return 0;
  return GetCharCount(bytes.data(), LengthOf(bytes.size()));
}

int VxTextEncoding::GetCharCount(const VxBytes& bytes, int byteIndex, int byteCount) {
  CheckByteSourceRange(LengthOf(bytes.size()), byteIndex, byteCount);
  return GetCharCount(bytes.data() + byteIndex, byteCount);
}

VxWideChars VxTextEncoding::GetChars(const VxBytes& bytes) {
  if (bytes.empty()) return {};
  return GetChars(bytes.data(), LengthOf(bytes.size()));
}

VxWideChars VxTextEncoding::GetChars(const VxBytes& bytes, int byteIndex, int byteCount) {
  CheckByteSourceRange(LengthOf(bytes.size()), byteIndex, byteCount);
  return GetChars(bytes.data() + byteIndex, byteCount);
}

int VxTextEncoding::GetChars(const VxBytes& bytes, int byteIndex, int byteCount, VxWideChars& chars,
                             int charIndex) {
  CheckByteSourceRange(LengthOf(bytes.size()), byteIndex, byteCount);
  return GetChars(bytes.data() + byteIndex, byteCount, chars, charIndex);
}

// Decoding has no one-pass form: the bytes are walked once to count the units and once to convert
// them.
VxWideChars VxTextEncoding::GetChars(const uint8_t* bytes, int byteCount) {
  CheckPointerSource(bytes, byteCount);
  const int charCount = byteCount > 0 ? GetCharCount(bytes, byteCount) : 0;
  VxWideChars result;
  if (charCount > 0) {
    result.resize(static_cast<size_t>(charCount));
    const int written = GetChars(bytes, byteCount, result.data(), charCount);
    result.resize(static_cast<size_t>(std::max(written, 0)));
  }
  return result;
}

// Follows the same order as the GetBytes form that fills an array: measure, return early on 0,
// check the room, then write.
int VxTextEncoding::GetChars(const uint8_t* bytes, int byteCount, VxWideChars& chars,
                             int charIndex) {
  CheckPointerSource(bytes, byteCount);
  const int needed = byteCount > 0 ? GetCharCount(bytes, byteCount) : 0;
  if (needed == 0) return 0;
  CheckCharDestination(LengthOf(chars.size()), charIndex, needed);
  return GetChars(bytes, byteCount, chars.data() + charIndex, needed);
}

String VxTextEncoding::GetString(const VxBytes& bytes) {
  if (bytes.empty()) return {};
  return GetString(bytes.data(), LengthOf(bytes.size()));
}

String VxTextEncoding::GetString(const VxBytes& bytes, int byteIndex, int byteCount) {
  CheckByteSourceRange(LengthOf(bytes.size()), byteIndex, byteCount);
  return GetString(bytes.data() + byteIndex, byteCount);
}

// Decodes straight into the string's own storage, so no intermediate VxWideChars is built and
// copied.
String VxTextEncoding::GetString(const uint8_t* bytes, int byteCount) {
  CheckPointerSource(bytes, byteCount);
  const int charCount = byteCount > 0 ? GetCharCount(bytes, byteCount) : 0;
  String result;
  if (charCount > 0) {
    result.resize(static_cast<size_t>(charCount));
    const int written = GetChars(bytes, byteCount, result.data(), charCount);
    result.resize(static_cast<size_t>(std::max(written, 0)));
  }
  return result;
}

// ---------------------------------------------------------------------------
// Single-byte encodings

namespace {

constexpr uint8_t kQuestionMark = 0x3F;
constexpr char16_t kReplacementChar = 0xFFFD;

}  // namespace

// The highest byte is all that separates the derived encodings: 0x7F for ASCII, 0xFF for 8-bit.
VxSingleByteEncoding::VxSingleByteEncoding(uint8_t highestByte) : FHighestByte(highestByte) {
  FIsSingleByte = true;
  FMaxCharSize = 1;
}

int VxSingleByteEncoding::Encode(const char16_t* chars, int charCount, uint8_t* bytes,
                                 int byteCount) {
  if (chars == nullptr || charCount <= 0) return 0;
  // Each unit gives exactly one byte, replaced or not, so the count needs no look at the text.
  if (bytes == nullptr) return charCount;
  const int n = std::max(std::min(charCount, byteCount), 0);
  const char16_t highest = FHighestByte;
  for (int i = 0; i < n; ++i) {
    // The unit is compared at full width before it is narrowed. U+0141 cast first would become
    // 0x41, the letter A; compared first it is above the highest byte and becomes "?".
    bytes[i] = chars[i] <= highest ? static_cast<uint8_t>(chars[i]) : kQuestionMark;
  }
  return n;
}

int VxSingleByteEncoding::Decode(const uint8_t* bytes, int byteCount, char16_t* chars,
                                 int charCount) {
  if (bytes == nullptr || byteCount <= 0) return 0;
  // The count has to be answered here, because DecodeSingleBytes treats a null destination as
  // nothing to do and returns 0.
  if (chars == nullptr) return byteCount;
  return DecodeSingleBytes(bytes, byteCount, chars, charCount, FHighestByte);
}

int VxSingleByteEncoding::DecodeSingleBytes(const uint8_t* bytes, int byteCount, char16_t* chars,
                                            int charCount, uint8_t highestByte) {
  if (bytes == nullptr || chars == nullptr) return 0;
  const int n = std::max(std::min(charCount, byteCount), 0);
  if (highestByte == 0xFF) {
    // Every byte is a code point: a plain widening copy.
    for (int i = 0; i < n; ++i) chars[i] = bytes[i];
    return n;
  }
  // With 0x7F as the highest byte, 0x41 gives U+0041 and 0xE9 gives U+FFFD; the 8-bit path above
  // would give U+00E9 for the latter.
  for (int i = 0; i < n; ++i) {
    chars[i] = bytes[i] <= highestByte ? static_cast<char16_t>(bytes[i]) : kReplacementChar;
  }
  return n;
}

int VxSingleByteEncoding::GetMaxByteCount(int charCount) {
  return charCount;
}
int VxSingleByteEncoding::GetMaxCharCount(int byteCount) {
  return byteCount;
}

// ---------------------------------------------------------------------------
// UTF-16 in either byte order

VxUTF16LittleEndianEncoding::VxUTF16LittleEndianEncoding() {
  // Four bytes is the size of a surrogate pair, two units of two bytes each.
  FIsSingleByte = false;
  FMaxCharSize = 4;
}

int VxUTF16LittleEndianEncoding::Encode(const char16_t* chars, int charCount, uint8_t* bytes,
                                        int byteCount) {
  if (chars == nullptr || charCount <= 0) return 0;
  if (bytes == nullptr) return charCount * 2;
  // Halving rounds down, so a unit is never half written: room for 5 bytes takes 2 units and the
  // result is 4.
  const int units = std::max(std::min(charCount, byteCount / 2), 0);
  // This virtual call is the only point where the big-endian class changes the conversion; it is
  // asked once, not for each unit.
  const bool bigEndian = BigEndian();
  for (int i = 0; i < units; ++i) {
    const auto low = static_cast<uint8_t>(chars[i] & 0xFF);
    const auto high = static_cast<uint8_t>(chars[i] >> 8);
    // U+20AC is written as AC 20 with the low byte first and as 20 AC with the high byte first.
    bytes[2 * static_cast<size_t>(i)] = bigEndian ? high : low;
    bytes[2 * static_cast<size_t>(i) + 1] = bigEndian ? low : high;
  }
  return units * 2;
}

int VxUTF16LittleEndianEncoding::Decode(const uint8_t* bytes, int byteCount, char16_t* chars,
                                        int charCount) {
  if (bytes == nullptr || byteCount <= 0) return 0;
  // Uses the same rounding as the conversion below, so 5 bytes count as 2 units and also decode to
  // 2.
  if (chars == nullptr) return byteCount / 2;
  const int units = std::max(std::min(byteCount / 2, charCount), 0);
  const bool bigEndian = BigEndian();
  for (int i = 0; i < units; ++i) {
    const uint8_t first = bytes[2 * static_cast<size_t>(i)];
    const uint8_t second = bytes[2 * static_cast<size_t>(i) + 1];
    // A leading byte-order mark is converted like any other pair: FF FE read low byte first stays
    // in the text as U+FEFF.
    chars[i] = bigEndian ? static_cast<char16_t>((first << 8) | second)
                         : static_cast<char16_t>((second << 8) | first);
  }
  return units;
}

int VxUTF16LittleEndianEncoding::GetMaxByteCount(int charCount) {
  // An upper bound with two bytes to spare: 3 units give 8 where Encode writes 6. The sum fits an
  // int up to 1073741822 units.
  return 2 * charCount + 2;
}

int VxUTF16LittleEndianEncoding::GetMaxCharCount(int byteCount) {
  // Also generous: 5 bytes give 2 + 1 + 1 = 4 where Decode yields 2 units.
  return byteCount / 2 + byteCount % 2 + 1;
}

VxBytes VxUTF16LittleEndianEncoding::GetPreamble() {
  return {0xFF, 0xFE};
}

VxBytes VxUTF16BigEndianEncoding::GetPreamble() {
  return {0xFE, 0xFF};
}

// ---------------------------------------------------------------------------
// UTF-7 and UTF-8 on top of the code-page converter

VxUTF7Encoding::VxUTF7Encoding() : VxMBCSEncoding(65000) {}
// Lets VxUTF8Encoding pass its own code page through this class. It overrides both bounds and the
// preamble, so none of the UTF-7 values apply to it.
VxUTF7Encoding::VxUTF7Encoding(int codePage) : VxMBCSEncoding(codePage) {}

int VxUTF7Encoding::GetMaxByteCount(int charCount) {
  // The worst case is a lone unit that needs its own shifted run: U+00E9 becomes "+AOk-", which is
  // 5 bytes, or 3 * 1 + 2.
  return 3 * charCount + 2;
}
int VxUTF7Encoding::GetMaxCharCount(int byteCount) {
  return byteCount;
}
VxBytes VxUTF7Encoding::GetPreamble() {
  return {};
}

VxUTF8Encoding::VxUTF8Encoding() : VxUTF7Encoding(65001) {}

int VxUTF8Encoding::GetMaxByteCount(int charCount) {
  // One unit takes at most 3 bytes, as U+20AC does with E2 82 AC. A surrogate pair takes 4 for its
  // two units and so stays below the bound.
  return 3 * charCount + 3;
}
int VxUTF8Encoding::GetMaxCharCount(int byteCount) {
  return byteCount + 1;
}
VxBytes VxUTF8Encoding::GetPreamble() {
  return {0xEF, 0xBB, 0xBF};
}

// ---------------------------------------------------------------------------
// Factories and shared instances

namespace {

// Sizes the slot array and limits ResolveKind. A new kind needs this count raised and a case in
// MakeEncoding; otherwise it resolves to the system encoding.
constexpr int kKindCount = 8;  // tekDefault .. tekUTF8
constexpr int kKindModulus = 128;

// One slot per kind (tekDefault's stays empty), guarded by
// gSharedEncodingsLock; cleared at process end. A plain lock rather than
// std::atomic<std::shared_ptr>: libstdc++ 12 releases that type's inner lock
// with relaxed order after a load, so a load and a later store race.
std::mutex gSharedEncodingsLock;
std::shared_ptr<VxTextEncoding> gSharedEncodings[kKindCount];

// Gives a usable slot index that is never tekDefault. 130 becomes 2 (tek8Bit), 128 becomes 0 and
// so follows the default kind, and 8 is out of range and becomes tekSystem.
int ResolveKind(VxTextEncodingKind kind) {
  int k = static_cast<int>(kind) % kKindModulus;
  if (k == tekDefault) {
    k = static_cast<int>(DefaultEncodingKind.load(std::memory_order_relaxed)) % kKindModulus;
    // Ends the lookup when the default kind names itself, instead of following it again.
    if (k == tekDefault) k = tekASCII;
  }
  if (k <= tekDefault || k >= kKindCount) k = tekSystem;
  return k;
}

std::shared_ptr<VxTextEncoding> MakeEncoding(int kind) {
  switch (kind) {
    case tek8Bit:
      return std::make_shared<Vx8BitEncoding>();
    case tekASCII:
      return std::make_shared<VxASCIIEncoding>();
    case tekUTF16BE:
      return std::make_shared<VxUTF16BigEndianEncoding>();
    case tekUTF16LE:
      return std::make_shared<VxUTF16LittleEndianEncoding>();
    case tekUTF7:
      return std::make_shared<VxUTF7Encoding>();
    case tekUTF8:
      return std::make_shared<VxUTF8Encoding>();
    default:
      // Reached for tekSystem, as ResolveKind has already replaced unknown values. The code page
      // is settled when the object is built, so a later locale change does not alter a shared
      // instance.
      return std::make_shared<VxMBCSEncoding>();
  }
}

// Returns a reference to avoid touching the caller's reference count. It may refer to `holder`,
// which must therefore outlive the use of the result; callers declare it just before the call.
const std::shared_ptr<VxTextEncoding>& EncodingOrDefault(
    const std::shared_ptr<VxTextEncoding>& encoding, std::shared_ptr<VxTextEncoding>& holder) {
  if (encoding) return encoding;
  holder = EncodingOfKind(tekDefault);
  return holder;
}

}  // namespace

std::shared_ptr<VxTextEncoding> EncodingOfKind(VxTextEncodingKind kind) {
  const int resolved = ResolveKind(kind);
  {
    const std::lock_guard<std::mutex> guard(gSharedEncodingsLock);
    // The returned copy is made before the guard is released, so it cannot race with a thread that
    // fills or resets the slot.
    if (gSharedEncodings[resolved]) return gSharedEncodings[resolved];
  }
  // Made outside the lock (a code page's converter may take a while); when
  // another thread published first, ours is released on return.
  std::shared_ptr<VxTextEncoding> fresh = MakeEncoding(resolved);
  // `fresh` is declared before this guard and so destroyed after it: an instance that lost the
  // race is freed with the lock already released. If MakeEncoding throws, the slot stays empty and
  // the next request tries again.
  const std::lock_guard<std::mutex> guard(gSharedEncodingsLock);
  if (!gSharedEncodings[resolved]) gSharedEncodings[resolved] = std::move(fresh);
  return gSharedEncodings[resolved];
}

std::shared_ptr<VxTextEncoding> EncodingOfCodePage(int codePage) {
  switch (codePage) {
    case 1200:
      return EncodingOfKind(tekUTF16LE);
    case 1201:
      return EncodingOfKind(tekUTF16BE);
    case 20127:
      return EncodingOfKind(tekASCII);
    case 65000:
      return EncodingOfKind(tekUTF7);
    case 65001:
      return EncodingOfKind(tekUTF8);
    default:
      // Not kept anywhere, so each call builds another object; a caller that converts repeatedly
      // should hold on to the result.
      return std::make_shared<VxMBCSEncoding>(codePage);
  }
}

// The reference itself is read and assigned without a lock, so one shared between threads needs
// the caller's own.
void EnsureEncodingOf(std::shared_ptr<VxTextEncoding>& encoding, VxTextEncodingKind kind) {
  if (!encoding) encoding = EncodingOfKind(kind);
}

std::shared_ptr<VxTextEncoding> FirstEncodingOf(const std::shared_ptr<VxTextEncoding>& first,
                                                const std::shared_ptr<VxTextEncoding>& second,
                                                VxTextEncodingKind kind) {
  if (first) return first;
  if (second) return second;
  return EncodingOfKind(kind);
}

// ---------------------------------------------------------------------------
// The system's 8-bit code page

namespace core {

namespace {

constexpr int kUtf8CodePage = 65001;
constexpr int kUsAsciiCodePage = 20127;

std::atomic<int> gForcedSystemCodePage{0};  // 0: follow the locale

}  // namespace

int SystemCodePage() {
  if (const int forced = gForcedSystemCodePage.load(std::memory_order_relaxed); forced != 0) {
    return forced;
  }
  // The program sets the locale at start-up; a plain ASCII (C/POSIX) locale
  // or a charset without a code page reads as UTF-8.
  const int codePage = CodePageOfCharsetName(nl_langinfo(CODESET));
  // 0 (unknown) and 20127 both give 65001; a code page such as 1252 is returned as found.
  return codePage == 0 || codePage == kUsAsciiCodePage ? kUtf8CodePage : codePage;
}

void SetSystemCodePageForTests(int codePage) {
  // Stored before the slot is emptied, so that a request finding it empty already sees the new
  // code page. Those still holding the old instance keep it alive and unchanged.
  gForcedSystemCodePage.store(codePage, std::memory_order_relaxed);
  const std::lock_guard<std::mutex> guard(gSharedEncodingsLock);
  gSharedEncodings[tekSystem].reset();
}

}  // namespace core

// ---------------------------------------------------------------------------
// Whole-text and range conversions

VxBytes TextToBytes(const String& text, const std::shared_ptr<VxTextEncoding>& encoding) {
  // Returns before an encoding is chosen, so empty text builds no shared instance and cannot raise
  // for a code page.
  if (text.empty()) return {};
  std::shared_ptr<VxTextEncoding> holder;
  return EncodingOrDefault(encoding, holder)->GetBytes(text);
}

VxBytes TextToBytes(const String& text, int length, int position,
                    const std::shared_ptr<VxTextEncoding>& encoding) {
  const int textLength = LengthOf(text.size());
  const int start = std::max(position, 1);
  // In a text of 10 units, position 8 leaves 3, so a length of 5 is cut to 3; position 12 leaves
  // -1 and gives an empty result.
  const int available = textLength - start + 1;
  if (available <= 0) return {};
  const int count = length < 0 ? available : std::min(length, available);
  if (count <= 0) return {};
  std::shared_ptr<VxTextEncoding> holder;
  // The arguments change order here, from length and position to start and count. After the
  // clamping above, the range passes CheckTextRange.
  return EncodingOrDefault(encoding, holder)->GetBytes(text, start, count);
}

VxBytes CharToBytes(char16_t value, const std::shared_ptr<VxTextEncoding>& encoding) {
  std::shared_ptr<VxTextEncoding> holder;
  // The unit is encoded alone, so a character above U+FFFF cannot be converted by two calls, one
  // for each half of its surrogate pair.
  return EncodingOrDefault(encoding, holder)->GetBytes(&value, 1);
}

String BytesToText(const VxBytes& bytes, const std::shared_ptr<VxTextEncoding>& encoding) {
  if (bytes.empty()) return {};
  std::shared_ptr<VxTextEncoding> holder;
  return EncodingOrDefault(encoding, holder)->GetString(bytes);
}

String BytesToText(const VxBytes& bytes, int start, int length,
                   const std::shared_ptr<VxTextEncoding>& encoding) {
  const int first = std::max(start, 0);
  // With 10 bytes and start 7, 3 are available; a negative length takes all 3 and a length of 2
  // takes the first 2.
  const int available = LengthOf(bytes.size()) - first;
  if (available <= 0) return {};
  const int count = length < 0 ? available : std::min(length, available);
  if (count <= 0) return {};
  std::shared_ptr<VxTextEncoding> holder;
  // The range counts bytes, not characters, so a limit that falls inside a multi-byte character
  // leaves an incomplete sequence to decode.
  return EncodingOrDefault(encoding, holder)->GetString(bytes, first, count);
}

String ReadTextFromStream(VxStream& stream, int64_t size,
                          const std::shared_ptr<VxTextEncoding>& encoding) {
  VxBytes bytes;
  const int64_t read = VxStreamHelper::ReadBytes(stream, bytes, 0, size);
  // ReadBytes sizes the array for the bytes requested, so after a short read the tail holds
  // nothing from the stream and would otherwise be decoded as text. No state is carried to the
  // next call, so a character split between two reads is not joined.
  bytes.resize(static_cast<size_t>(std::max<int64_t>(read, 0)));
  return BytesToText(bytes, encoding);
}

void WriteTextToStream(VxStream& stream, const String& text, int length,
                       const std::shared_ptr<VxTextEncoding>& encoding, int position) {
  const VxBytes bytes = TextToBytes(text, length, position, encoding);
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Stream helper

int64_t VxStreamHelper::ReadBytes(VxStream& stream, VxBytes& bytes, int64_t offset, int64_t count) {
  if (offset < 0) offset = 0;
  // Needs a stream that can tell its size and position. A position beyond the end counts as
  // nothing left.
  if (count < 0) count = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  if (count == 0) return 0;
  const auto end = static_cast<size_t>(offset + count);
  // The array grows but never shrinks, and bytes outside the range are kept: 6 bytes with offset 4
  // and count 10 become 14. Since the stream may deliver fewer, the returned count tells how many
  // are filled.
  if (bytes.size() < end) bytes.resize(end);
  return stream.Read(bytes.data() + offset, count);
}

int64_t VxStreamHelper::Write(VxStream& stream, const VxBytes& bytes, int64_t offset,
                              int64_t count) {
  if (bytes.empty()) return 0;
  if (offset < 0) offset = 0;
  const int64_t available = static_cast<int64_t>(bytes.size()) - offset;
  if (available <= 0) return 0;
  // With 10 bytes and offset 8, a count of 5 is cut to the 2 that remain; an offset at or past the
  // end has already returned 0 without touching the stream.
  const int64_t n = count < 0 ? available : std::min(count, available);
  if (n <= 0) return 0;
  return stream.Write(bytes.data() + offset, n);
}

int64_t VxStreamHelper::Seek(VxStream& stream, int64_t offset, VxSeekOrigin origin) {
  return stream.Seek(offset, origin);
}
