// File names as text: any bytes a name holds come back unchanged, bytes
// that are not UTF-8 standing as U+DC80..U+DCFF in between; texts without
// those convert as plain UTF-8; the shown form puts U+FFFD in their place.
#include "core/FileName.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/TextEncoding.h"

namespace {

// Each byte that is not part of valid UTF-8 gets its own unit, 0xDC00 plus the byte, so E9 becomes
// U+DCE9 and the cut sequence E2 82 becomes two units. U+10080 is the pair D800 DC80: its low half
// falls in the byte range, but after a high surrogate it must be read as part of a character.
TEST(FileNameTest, NamesReadAsTextAndBackByteForByte) {
  struct Case {
    const char* name;
    std::string bytes;
    String text;
  };
  const Case cases[] = {
      {"ASCII", "a b.txt", u"a b.txt"},
      {"UTF-8", "\xC3\xA9t\xC3\xA9", u"été"},
      {"four-byte sequence", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"pair whose low half looks like a byte", "\xF0\x90\x82\x80", u"\U00010080"},
      {"Latin-1 byte alone", "caf\xE9", u"caf\xDCE9"},
      {"sequence cut short",
       "\xE2\x82"
       "a",
       u"\xDCE2\xDC82"
       "a"},
      {"overlong dots", "\xC0\xAE\xC0\xAE", u"\xDCC0\xDCAE\xDCC0\xDCAE"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"stray continuation and FF", "\x80\xFF", u"\xDC80\xDCFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::FromFileName(c.bytes), c.text);
    EXPECT_EQ(core::ToFileName(c.text), c.bytes);
    // The encoding object has to agree with the two free functions, and its count with the bytes
    // it writes.
    const std::shared_ptr<VxTextEncoding>& encoding = core::FileNameEncoding();
    const VxBytes bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(encoding->GetString(bytes), c.text);
    EXPECT_EQ(encoding->GetBytes(c.text), bytes);
    EXPECT_EQ(encoding->GetByteCount(c.text), static_cast<int>(bytes.size()));
  }
}

// Covers all 256 one-byte and 65536 two-byte names, then random longer ones.
TEST(FileNameTest, EveryShortNameAndRandomOnesComeBackUnchanged) {
  std::vector<std::string> names;
  for (int a = 0; a < 256; ++a) {
    names.emplace_back(1, static_cast<char>(a));
    for (int b = 0; b < 256; ++b) names.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  std::mt19937 random(20261217);  // fixed seed: the same names every run
  const unsigned char kAlphabet[] = {0x2E, 0x2F, 0x41, 0x80, 0x8F, 0x90, 0xA0, 0xBF, 0xC0,
                                     0xC3, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int sample = 0; sample < 50000; ++sample) {
    // Lengths run from 1 to 12. The small alphabet makes lead and continuation bytes meet often.
    std::string name(1 + random() % 12, '\0');
    for (char& b : name) b = static_cast<char>(kAlphabet[random() % std::size(kAlphabet)]);
    names.push_back(name);
  }
  int changed = 0;
  for (const std::string& name : names) {
    // The counter moves only on a mismatch, so every failure is counted but just the first five
    // are printed.
    if (core::ToFileName(core::FromFileName(name)) != name && ++changed <= 5) {
      ADD_FAILURE() << "not kept: " << testing::PrintToString(name);
    }
  }
  EXPECT_EQ(changed, 0);
}

// Lone surrogates outside U+DC80..U+DCFF, such as U+DC00 and U+DD00 on either side of it, do not
// stand for bytes and must convert just as ToUtf8 converts them.
TEST(FileNameTest, TextsWithoutByteUnitsConvertAsUtf8) {
  const String texts[] = {
      u"plain",
      u"été",
      u"\U0001F600",
      String(1, u'\xD800'),
      String(1, u'\xDC00'),
      String(1, u'\xDD00'),
      u"a\xDBFF"
      "b",
  };
  for (const String& text : texts) {
    SCOPED_TRACE(core::ToUtf8(text));
    EXPECT_EQ(core::ToFileName(text), core::ToUtf8(text));
  }
}

// The replacement is put in unit by unit, so two byte units show as two U+FFFD.
TEST(FileNameTest, ShownNamesPutTheReplacementForBytes) {
  struct Case {
    String text;
    String shown;
  };
  const Case cases[] = {
      {u"caf\xDCE9.txt", u"caf\uFFFD.txt"},
      {u"\xDC80\xDCFF", u"\uFFFD\uFFFD"},
      {u"\U00010080", u"\U00010080"},  // a pair stays a character
      {u"été", u"été"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.shown));
    EXPECT_EQ(core::ShownFileName(c.text), c.shown);
  }
}

}  // namespace
