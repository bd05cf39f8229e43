// VxMBCSEncoding over glibc's iconv, and the code-page names it knows.
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/TextEncoding.h"
#include "core/Utf8.h"

namespace {

// Code pages and the iconv names that convert them.
struct CodePageName {
  int codePage;
  const char* iconvName;
};

constexpr CodePageName kCodePageNames[] = {
    {37, "IBM037"},
    {437, "CP437"},
    {500, "IBM500"},
    {737, "CP737"},
    {775, "CP775"},
    {850, "CP850"},
    {852, "CP852"},
    {855, "CP855"},
    {857, "CP857"},
    {858, "IBM858"},
    {860, "CP860"},
    {861, "CP861"},
    {862, "CP862"},
    {863, "CP863"},
    {864, "CP864"},
    {865, "CP865"},
    {866, "CP866"},
    {869, "CP869"},
    {874, "CP874"},
    {875, "CP875"},
    {932, "CP932"},
    {936, "CP936"},
    {949, "CP949"},
    {950, "CP950"},
    {1026, "IBM1026"},
    {1047, "IBM1047"},
    {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {1361, "JOHAB"},
    {10000, "MACINTOSH"},
    {10007, "MAC-CYRILLIC"},
    {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},
    {20127, "ANSI_X3.4-1968"},
    {20866, "KOI8-R"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28600, "ISO-8859-10"},
    {28601, "ISO-8859-11"},
    {28603, "ISO-8859-13"},
    {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"},
    {28606, "ISO-8859-16"},
    {50220, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"},
    {51932, "EUC-JP"},
    {51936, "EUC-CN"},
    {51949, "EUC-KR"},
    {52936, "HZ"},
    {54936, "GB18030"},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
};

// Other spellings of charset names met in locales and headers.
constexpr CodePageName kCharsetAliases[] = {
    {20127, "ASCII"},       {20127, "US-ASCII"},    {65001, "UTF8"},        {1250, "WINDOWS-1250"},
    {1251, "WINDOWS-1251"}, {1252, "WINDOWS-1252"}, {1253, "WINDOWS-1253"}, {1254, "WINDOWS-1254"},
    {1255, "WINDOWS-1255"}, {1256, "WINDOWS-1256"}, {1257, "WINDOWS-1257"}, {1258, "WINDOWS-1258"},
    {874, "WINDOWS-874"},   {936, "GBK"},           {950, "BIG5"},          {51932, "EUCJP"},
    {51949, "EUCKR"},       {51936, "GB2312"},      {932, "SHIFT_JIS"},     {932, "SJIS"},
    {28591, "LATIN1"},      {1200, "UTF-16"},
};

// Upper case without '-' and '_', so "iso8859-1", "ISO-8859-1" and
// "ISO_8859-1" compare equal.
std::string NormalisedCharsetName(const char* name) {
  std::string result;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '-' || *p == '_') continue;
    result += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return result;
}

// The text encoding of char16_t in memory.
constexpr const char* kHostUtf16 =
    std::endian::native == std::endian::big ? "UTF-16BE" : "UTF-16LE";

const iconv_t kNoConverter =
    reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr): iconv_open's failure value

constexpr size_t kIconvFailed = static_cast<size_t>(-1);
// Scratch output for counting runs, in bytes; larger than any one character.
constexpr size_t kCountingChunk = 4096;
// Largest output one character can give, with a closing shift sequence, in bytes.
constexpr size_t kProbeRoom = 32;
// First code point past the basic plane.
constexpr char32_t kFirstSupplementary = 0x10000;

// ISO-8859-1 holds exactly the first 256 code points, so it is converted
// unit by unit without the system converter, with the converter's results:
// a unit above U+00FF, a lone surrogate, or a surrogate pair taken as one
// character, becomes one "?" (the code page lacks U+FFFD); every byte
// decodes to the code point of its value, as the 8-bit encoding decodes.
// Same preconditions and return values as Encode (counting when the
// destination is null, stopping when the destination is full).
constexpr int kLatin1CodePage = 28591;

int EncodeLatin1(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) {
  const bool counting = bytes == nullptr;
  const int room = counting ? charCount : byteCount;
  int written = 0;
  int i = 0;
  while (i < charCount && written < room) {
    // The common run of units the code page holds, in one tight loop.
    const int run = std::min(charCount - i, room - written);
    int k = 0;
    if (counting) {
      while (k < run && chars[i + k] <= 0xFF) ++k;
    } else {
      for (; k < run && chars[i + k] <= 0xFF; ++k)
        bytes[written + k] = static_cast<uint8_t>(chars[i + k]);
    }
    i += k;
    written += k;
    if (i == charCount || written == room) break;
    // A unit above U+00FF: one "?", for a whole surrogate pair too.
    const char16_t unit = chars[i];
    const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < charCount &&
                      chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF;
    if (!counting) bytes[written] = '?';
    ++written;
    i += pair ? 2 : 1;
  }
  return written;
}

// UTF-8 is converted without the system converter too, by the one UTF-8
// converter of the engine (core/Utf8.h).
constexpr int kUtf8CodePage = 65001;

iconv_t OpenEncoder(const char* iconvName) {
  return iconv_open(iconvName, kHostUtf16);
}
iconv_t OpenDecoder(const char* iconvName) {
  return iconv_open(kHostUtf16, iconvName);
}

// Bytes of one character (a unit or a surrogate pair) plus the closing shift
// sequence, or 0 when the code page does not hold it.
size_t ProbeCharacterSize(iconv_t encoder, const char16_t* units, size_t unitCount) {
  iconv(encoder, nullptr, nullptr, nullptr, nullptr);
  char output[kProbeRoom];
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units));
  size_t inLeft = unitCount * sizeof(char16_t);
  char* out = output;
  size_t outLeft = sizeof output;
  if (iconv(encoder, &in, &inLeft, &out, &outLeft) == kIconvFailed || inLeft != 0) return 0;
  if (iconv(encoder, nullptr, nullptr, &out, &outLeft) == kIconvFailed) return 0;
  return sizeof output - outLeft;
}

// The largest character of a code page in bytes, found by converting every
// character of the basic plane and one outside it; remembered per code page.
int MaxCharSizeOf(int codePage, iconv_t encoder) {
  static std::mutex mutex;
  static std::map<int, int> known;
  {
    std::lock_guard lock(mutex);
    if (auto it = known.find(codePage); it != known.end()) return it->second;
  }
  size_t largest = 1;
  for (char32_t c = 0; c < kFirstSupplementary; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char16_t unit = static_cast<char16_t>(c);
    largest = std::max(largest, ProbeCharacterSize(encoder, &unit, 1));
  }
  const char16_t pair[] = {0xD800, 0xDC00};  // U+10000
  largest = std::max(largest, ProbeCharacterSize(encoder, pair, 2));
  iconv(encoder, nullptr, nullptr, nullptr, nullptr);
  std::lock_guard lock(mutex);
  known.emplace(codePage, static_cast<int>(largest));
  return static_cast<int>(largest);
}

// Where one run of the system converter writes: the destination, or, when
// only counting, a scratch chunk whose bytes are tallied and which is used
// again whenever it fills.
class ConverterOutput {
 public:
  ConverterOutput(char* destination, size_t room, char* scratch, size_t scratchRoom)
      : FCounting(destination == nullptr),
        FStart(FCounting ? scratch : destination),
        FRoom(FCounting ? scratchRoom : room),
        FOut(FStart),
        FLeft(FRoom) {}

  // The cursor and the room left, as iconv advances them.
  char*& Out() { return FOut; }
  size_t& Left() { return FLeft; }

  // When counting, tallies the full chunk and starts it again; false when
  // writing into the destination.
  bool MakeRoom() {
    if (!FCounting) return false;
    FTotal += static_cast<int64_t>(FRoom - FLeft);
    FOut = FStart;
    FLeft = FRoom;
    return true;
  }

  // Copies `size` bytes (at most kProbeRoom) when there is room for them.
  bool Put(const void* data, size_t size) {
    if (size > FLeft && !MakeRoom()) return false;
    std::memcpy(FOut, data, size);
    FOut += size;
    FLeft -= size;
    return true;
  }

  // Writes the sequence that closes a shift state (UTF-7, ISO-2022) and
  // returns the bytes the run produced in all.
  int64_t Finish(iconv_t cd) {
    while (iconv(cd, nullptr, nullptr, &FOut, &FLeft) == kIconvFailed) {
      if (errno != E2BIG || !MakeRoom()) break;
    }
    return FTotal + static_cast<int64_t>(FRoom - FLeft);
  }

 private:
  const bool FCounting;
  char* const FStart;
  const size_t FRoom;
  char* FOut;
  size_t FLeft;
  int64_t FTotal = 0;  // bytes of the chunks already tallied
};

int ClampedCount(int64_t count) {
  return static_cast<int>(std::min<int64_t>(count, std::numeric_limits<int>::max()));
}

}  // namespace

namespace core {

const char* IconvNameOfCodePage(int codePage) {
  for (const CodePageName& entry : kCodePageNames) {
    if (entry.codePage == codePage) return entry.iconvName;
  }
  return "";
}

int CodePageOfCharsetName(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  const std::string wanted = NormalisedCharsetName(name);
  for (const CodePageName& entry : kCodePageNames) {
    if (NormalisedCharsetName(entry.iconvName) == wanted) return entry.codePage;
  }
  for (const CodePageName& entry : kCharsetAliases) {
    if (NormalisedCharsetName(entry.iconvName) == wanted) return entry.codePage;
  }
  return 0;
}

}  // namespace core

// iconv descriptors carry conversion state, so each conversion leases one
// for its own use. Released descriptors are kept for reuse; any thread.
class VxMBCSEncoding::Converters {
 public:
  Converters(std::string iconvName, iconv_t encoder, iconv_t decoder)
      : FIconvName(std::move(iconvName)), FEncoders{encoder}, FDecoders{decoder} {}
  ~Converters() {
    for (iconv_t cd : FEncoders) iconv_close(cd);
    for (iconv_t cd : FDecoders) iconv_close(cd);
  }
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;

  // One descriptor for one conversion, returned to the pool afterwards.
  class Lease {
   public:
    Lease(Converters& owner, bool encoder) : FOwner(owner), FEncoder(encoder) {
      FHandle = owner.Acquire(encoder);
    }
    ~Lease() { FOwner.Release(FEncoder, FHandle); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    iconv_t Handle() const { return FHandle; }

   private:
    Converters& FOwner;
    bool FEncoder;
    iconv_t FHandle;
  };

  const std::string& IconvName() const { return FIconvName; }

 private:
  iconv_t Acquire(bool encoder) {
    {
      std::lock_guard lock(FMutex);
      std::vector<iconv_t>& pool = encoder ? FEncoders : FDecoders;
      if (!pool.empty()) {
        iconv_t cd = pool.back();
        pool.pop_back();
        return cd;
      }
    }
    iconv_t cd = encoder ? OpenEncoder(FIconvName.c_str()) : OpenDecoder(FIconvName.c_str());
    if (cd == kNoConverter) throw std::bad_alloc();  // the name opened before: out of resources
    return cd;
  }

  void Release(bool encoder, iconv_t cd) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    std::lock_guard lock(FMutex);
    (encoder ? FEncoders : FDecoders).push_back(cd);
  }

  const std::string FIconvName;
  std::mutex FMutex;
  std::vector<iconv_t> FEncoders;  // guarded by FMutex
  std::vector<iconv_t> FDecoders;  // guarded by FMutex
};

VxMBCSEncoding::VxMBCSEncoding() : VxMBCSEncoding(0) {}

VxMBCSEncoding::VxMBCSEncoding(int codePage) : VxMBCSEncoding(codePage, 0, 0) {}

VxMBCSEncoding::VxMBCSEncoding(int codePage, uint32_t wCharToMBFlags, uint32_t mBToWCharFlags)
    : FWCharToMBFlags(wCharToMBFlags), FMBToWCharFlags(mBToWCharFlags) {
  constexpr int kUsAscii = 20127;
  constexpr int kWestern = 1252;
  constexpr int kOemUnitedStates = 437;

  int tried = codePage == 0 ? core::SystemCodePage() : codePage;
  // US-ASCII falls back to its supersets when the system lacks it.
  std::vector<int> candidates{tried};
  if (tried == kUsAscii) candidates.insert(candidates.end(), {kWestern, kOemUnitedStates});

  for (int candidate : candidates) {
    tried = candidate;
    const char* name = core::IconvNameOfCodePage(candidate);
    if (*name == '\0') continue;
    iconv_t encoder = OpenEncoder(name);
    if (encoder == kNoConverter) continue;
    iconv_t decoder = OpenDecoder(name);
    if (decoder == kNoConverter) {
      iconv_close(encoder);
      continue;
    }
    FCodePage = candidate;
    FConverters = std::make_unique<Converters>(name, encoder, decoder);
    FMaxCharSize = MaxCharSizeOf(candidate, encoder);
    FIsSingleByte = FMaxCharSize == 1;
    // Latin-1 gives one byte per unit (one "?" per pair); UTF-8 three at most
    // (a pair's four bytes come from two units, a lone surrogate's U+FFFD is
    // three).
    if (candidate == kLatin1CodePage) FOnePassBytesPerUnit = 1;
    if (candidate == kUtf8CodePage) FOnePassBytesPerUnit = 3;
    // Unencodable characters become U+FFFD where the code page holds it
    // (the Unicode forms), else a question mark.
    const char16_t replacement = 0xFFFD;
    FReplacementUnit = ProbeCharacterSize(encoder, &replacement, 1) > 0 ? replacement : u'?';
    iconv(encoder, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  VxError::Toss(u"Page de code non valide (" + core::IntToStr(tried) + u")");
}

VxMBCSEncoding::~VxMBCSEncoding() = default;

int VxMBCSEncoding::Encode(const char16_t* chars, int charCount, uint8_t* bytes, int byteCount) {
  if (chars == nullptr || charCount <= 0) return 0;
  const bool counting = bytes == nullptr;
  if (!counting && byteCount <= 0) return 0;
  if (FCodePage == kLatin1CodePage) return EncodeLatin1(chars, charCount, bytes, byteCount);
  if (FCodePage == kUtf8CodePage) return core::EncodeUtf8(chars, charCount, bytes, byteCount);
  return EncodeWithConverter(chars, charCount, bytes, byteCount);
}

// Kept out of Encode: its counting scratch makes a large stack frame, which
// every connection thread would otherwise touch for Latin-1 and UTF-8 too.
__attribute__((noinline)) int VxMBCSEncoding::EncodeWithConverter(const char16_t* chars,
                                                                  int charCount, uint8_t* bytes,
                                                                  int byteCount) {
  Converters::Lease lease(*FConverters, true);
  iconv_t cd = lease.Handle();
  char scratch[kCountingChunk];
  ConverterOutput output(reinterpret_cast<char*>(bytes), static_cast<size_t>(byteCount), scratch,
                         sizeof scratch);

  // glibc answers E2BIG as soon as the room left is below the code page's
  // longest character, before it looks at the next one. Near the end of an
  // exactly sized destination that character is therefore converted aside
  // and copied when its bytes fit, so converting writes every byte that
  // counting found.
  enum class Aside { kCopied, kNotConvertible, kNoRoom };
  auto convertAside = [&](const char16_t* source, size_t units) -> Aside {
    char aside[kProbeRoom];
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(source));
    size_t inLeft = units * sizeof(char16_t);
    char* asideOut = aside;
    size_t asideLeft = sizeof aside;
    if (iconv(cd, &in, &inLeft, &asideOut, &asideLeft) == kIconvFailed) {
      return errno == E2BIG ? Aside::kNoRoom : Aside::kNotConvertible;
    }
    return output.Put(aside, sizeof aside - asideLeft) ? Aside::kCopied : Aside::kNoRoom;
  };

  const char16_t* unit = chars;
  const char16_t* const end = chars + charCount;
  while (unit < end) {
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(unit));
    size_t inLeft = static_cast<size_t>(end - unit) * sizeof(char16_t);
    const size_t result = iconv(cd, &in, &inLeft, &output.Out(), &output.Left());
    const int savedErrno = errno;
    unit = end - inLeft / sizeof(char16_t);
    if (result != kIconvFailed) break;
    // A surrogate pair is one character.
    const bool pair = unit + 1 < end && *unit >= 0xD800 && *unit <= 0xDBFF && unit[1] >= 0xDC00 &&
                      unit[1] <= 0xDFFF;
    const size_t units = pair ? 2 : 1;
    if (savedErrno == E2BIG) {
      if (output.MakeRoom()) continue;
      const Aside step = convertAside(unit, units);
      if (step == Aside::kCopied) {
        unit += units;
        continue;
      }
      if (step == Aside::kNoRoom) break;
    }
    // A character the code page lacks, or a lone surrogate: skip it and put
    // the replacement in its place.
    unit += units;
    char16_t replacement = FReplacementUnit;
    for (;;) {
      char* rin = reinterpret_cast<char*>(&replacement);
      size_t rinLeft = sizeof(char16_t);
      if (iconv(cd, &rin, &rinLeft, &output.Out(), &output.Left()) != kIconvFailed) break;
      if (errno == E2BIG && output.MakeRoom()) continue;
      if (errno != E2BIG || convertAside(&replacement, 1) != Aside::kCopied) {
        unit = end;  // no room left for the replacement
      }
      break;
    }
  }
  return ClampedCount(output.Finish(cd));
}

int VxMBCSEncoding::Decode(const uint8_t* bytes, int byteCount, char16_t* chars, int charCount) {
  if (bytes == nullptr || byteCount <= 0) return 0;
  const bool counting = chars == nullptr;
  if (!counting && charCount <= 0) return 0;
  if (FCodePage == kLatin1CodePage) {
    return counting
               ? byteCount
               : VxSingleByteEncoding::DecodeSingleBytes(bytes, byteCount, chars, charCount, 0xFF);
  }
  if (FCodePage == kUtf8CodePage) return core::DecodeUtf8(bytes, byteCount, chars, charCount);
  return DecodeWithConverter(bytes, byteCount, chars, charCount);
}

// Kept out of Decode for the same reason as EncodeWithConverter.
__attribute__((noinline)) int VxMBCSEncoding::DecodeWithConverter(const uint8_t* bytes,
                                                                  int byteCount, char16_t* chars,
                                                                  int charCount) {
  Converters::Lease lease(*FConverters, false);
  iconv_t cd = lease.Handle();
  char16_t scratch[kCountingChunk / sizeof(char16_t)];
  ConverterOutput output(reinterpret_cast<char*>(chars),
                         static_cast<size_t>(charCount) * sizeof(char16_t),
                         reinterpret_cast<char*>(scratch), sizeof scratch);

  const uint8_t* byte = bytes;
  const uint8_t* const end = bytes + byteCount;
  while (byte < end) {
    char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(byte));
    size_t inLeft = static_cast<size_t>(end - byte);
    const size_t result = iconv(cd, &in, &inLeft, &output.Out(), &output.Left());
    const int savedErrno = errno;
    byte = end - inLeft;
    if (result != kIconvFailed) break;
    if (savedErrno == E2BIG) {
      if (output.MakeRoom()) continue;
      break;
    }
    const char16_t replacement = 0xFFFD;
    if (!output.Put(&replacement, sizeof replacement)) break;
    // An invalid byte is skipped alone; an incomplete sequence at the end
    // gives one replacement for all of it.
    byte = savedErrno == EILSEQ ? byte + 1 : end;
  }
  return ClampedCount(output.Finish(cd) / static_cast<int64_t>(sizeof(char16_t)));
}

int VxMBCSEncoding::GetMaxByteCount(int charCount) {
  return (charCount + 1) * FMaxCharSize;
}

int VxMBCSEncoding::GetMaxCharCount(int byteCount) {
  return byteCount;
}

VxBytes VxMBCSEncoding::GetPreamble() {
  switch (FCodePage) {
    case 1200:
      return {0xFF, 0xFE};
    case 1201:
      return {0xFE, 0xFF};
    case 65001:
      return {0xEF, 0xBB, 0xBF};
    default:
      return {};
  }
}
