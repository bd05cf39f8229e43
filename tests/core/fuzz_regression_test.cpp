// Inputs found by fuzzing the connection engine's decoders and encoders,
// kept so the faults they showed stay fixed.
#include "core/TextEncoding.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// A character the code page lacks, at the very end of the text, must still
// be written as the replacement when converting into a destination sized by
// counting: the multi-byte converters ask for room for their longest
// character before they find that the character does not convert.
TEST(FuzzRegressionTest, UnconvertibleCharacterAtTheEndIsWrittenAsCounted) {
  struct Case {
    const char* name;
    int codePage;
    String text;
    VxBytes want;
  };
  const Case cases[] = {
      // The input that showed it: EUC-JP text decoded from arbitrary bytes,
      // ending in U+FFFD which EUC-JP cannot hold.
      {"euc-jp fuzz input",
       51932,
       u"f\u0000a\uFFFD\u0000c\uFFFD\u0082f\u8FBF \uFFFD"s,
       {0x66, 0x00, 0x61, 0x3F, 0x00, 0x63, 0x3F, 0x82, 0x66, 0xC3, 0xA9, 0x20, 0x3F}},
      {"euc-jp replacement alone", 51932, u"\uFFFD", {0x3F}},
      {"shift-jis two at the end", 932, u"a\uFFFD\uFFFD", {0x61, 0x3F, 0x3F}},
      {"gbk after a wide character", 936, u"\u4E2D\u0E01", {0xD6, 0xD0, 0x3F}},
      {"big5 lone surrogate at the end", 950, u"\u4E2D\xD800", {0xA4, 0xA4, 0x3F}},
      {"korean pair outside the plane", 949, u"\U0001F600", {0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxMBCSEncoding encoding(c.codePage);
    EXPECT_EQ(encoding.GetByteCount(c.text), static_cast<int>(c.want.size()));
    EXPECT_EQ(encoding.GetBytes(c.text), c.want);
  }
}

// Converting into a destination that is really too small still stops at a
// whole character and reports what it wrote.
TEST(FuzzRegressionTest, TooSmallDestinationStopsAtAWholeCharacter) {
  VxMBCSEncoding encoding(51932);
  const String text = u"ab\u3042\uFFFD";  // a, b, HIRAGANA A (2 bytes), replacement
  uint8_t bytes[3] = {0xEE, 0xEE, 0xEE};
  EXPECT_EQ(encoding.GetBytes(text.data(), static_cast<int>(text.size()), bytes, 3), 2);
  EXPECT_EQ(bytes[0], 0x61);
  EXPECT_EQ(bytes[1], 0x62);
  EXPECT_EQ(bytes[2], 0xEE);
}

}  // namespace
