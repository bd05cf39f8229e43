// The ISO-8859-1 code-page encoding (28591), which every default text answer
// is written in, converts without the system converter; these tests hold it
// to the system converter's own results, character by character.
#include <iconv.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TextEncoding.h"

namespace {

constexpr int kLatin1 = 28591;

// What glibc's own ISO-8859-1 converter makes of one character: its byte, or
// nothing when the code page lacks it.
std::string SystemLatin1Of(const std::u16string& character) {
  iconv_t cd = iconv_open("ISO-8859-1", "UTF-16LE");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::u16string input = character;
  char* in = reinterpret_cast<char*>(input.data());
  size_t inLeft = input.size() * sizeof(char16_t);
  char output[8];
  char* out = output;
  size_t outLeft = sizeof output;
  const size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return std::string();
  return std::string(output, sizeof output - outLeft);
}

std::string Text(const VxBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(Latin1Encoding, EveryBasicPlaneCharacterEncodesAsTheSystemConverterDoes) {
  VxMBCSEncoding encoding(kLatin1);
  ASSERT_EQ(encoding.CodePage(), kLatin1);
  std::u16string all;
  std::string expected;
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates: see the next test
    const std::u16string character(1, static_cast<char16_t>(c));
    const std::string system = SystemLatin1Of(character);
    all += character;
    expected += system.empty() ? std::string("?") : system;
  }
  const VxBytes bytes = encoding.GetBytes(all);
  EXPECT_EQ(encoding.GetByteCount(all), static_cast<int>(expected.size()));
  ASSERT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(Text(bytes) == expected);
}

TEST(Latin1Encoding, SurrogatesBecomeOneQuestionMarkPerCharacter) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"pair", u"a\U0001F600b", "a?b"},
      {"two pairs", u"\U0001F600\U00010000", "??"},
      {"lone high then text", std::u16string{u'x', 0xD83D, u'y'}, "x?y"},
      {"lone high at the end", std::u16string{u'x', 0xD83D}, "x?"},
      {"lone low", std::u16string{0xDE00, u'z'}, "?z"},
      {"low then high", std::u16string{0xDE00, 0xD83D}, "??"},
  };
  VxMBCSEncoding encoding(kLatin1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(encoding.GetBytes(c.text)), c.bytes);
    EXPECT_EQ(encoding.GetByteCount(c.text), static_cast<int>(c.bytes.size()));
  }
  // The pair rule is the system converter's: a pair is a character it lacks.
  EXPECT_EQ(SystemLatin1Of(u"\U0001F600"), "");
}

TEST(Latin1Encoding, EveryByteDecodesToItsCodePoint) {
  VxMBCSEncoding encoding(kLatin1);
  VxBytes bytes(256);
  for (int i = 0; i < 256; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  const String text = encoding.GetString(bytes);
  ASSERT_EQ(text.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<int>(text[static_cast<size_t>(i)]), i);
  EXPECT_EQ(encoding.GetCharCount(bytes), 256);
}

TEST(Latin1Encoding, AShortDestinationGetsWhatFits) {
  VxMBCSEncoding encoding(kLatin1);
  const std::u16string text = u"ab\U0001F600c\u00E9";  // encodes to "ab?c\xE9"
  for (int room = 1; room <= 6; ++room) {
    SCOPED_TRACE(room);
    std::vector<uint8_t> out(static_cast<size_t>(room), 0);
    const int written =
        encoding.GetBytes(text.data(), static_cast<int>(text.size()), out.data(), room);
    const std::string want = std::string("ab?c\xE9").substr(0, static_cast<size_t>(room));
    ASSERT_EQ(written, static_cast<int>(want.size()));
    EXPECT_EQ(std::string(out.begin(), out.begin() + written), want);
  }
  char16_t units[3] = {};
  const uint8_t input[] = {'x', 0xE9, 'y', 'z'};
  EXPECT_EQ(encoding.GetChars(input, 4, units, 3), 3);
  EXPECT_EQ(std::u16string(units, 3), u"x\u00E9y");
}

}  // namespace
