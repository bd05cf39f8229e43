// The UTF-8 validity check: the same table of well-formed sequences that
// decoding follows, with a sequence cut by the end of a text's start allowed
// on request; and the ASCII prefix read a word at a time.
#include "core/Utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

const uint8_t* Data(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// Decoding then encoding again gives the same bytes exactly when the bytes
// are well-formed: a U+FFFD put in for a bad sequence encodes as EF BF BD,
// which no ill-formed sequence is.
bool RoundTrips(const std::string& bytes) {
  const int count = static_cast<int>(bytes.size());
  std::vector<char16_t> units(bytes.size() + 1);
  const int unitCount = core::DecodeUtf8(Data(bytes), count, units.data(), count + 1);
  std::string again(3 * static_cast<size_t>(unitCount) + 1, '\0');
  const int byteCount =
      core::EncodeUtf8(units.data(), unitCount, reinterpret_cast<uint8_t*>(again.data()),
                       static_cast<int>(again.size()));
  again.resize(static_cast<size_t>(byteCount));
  return again == bytes;
}

TEST(Utf8Test, WellFormedSequencesAreToldApart) {
  struct Case {
    const char* name;
    std::string bytes;
    bool mayEndCutOff;
    bool utf8;
  };
  const Case cases[] = {
      {"empty", "", false, true},
      {"ASCII only", "plain text\n", false, true},
      {"accents", "été", false, true},
      {"four-byte sequence", "\xF0\x9F\x98\x80", false, true},
      {"largest code point", "\xF4\x8F\xBF\xBF", false, true},
      {"largest three-byte", "\xEF\xBF\xBF", false, true},
      {"lone Latin-1 byte", "caf\xE9", false, false},
      {"Latin-1 byte before ASCII", "\xE9t\xE9", false, false},
      {"overlong two-byte", "\xC0\xAF", false, false},
      {"overlong three-byte", "\xE0\x80\xAF", false, false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false, false},
      {"surrogate", "\xED\xA0\x80", false, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"lead byte F5", "\xF5\x80\x80\x80", false, false},
      {"lone continuation", "a\x80", false, false},
      {"bad third byte", "\xE2\x82(", false, false},
      {"cut at the end of the whole text", "ab\xC3", false, false},
      {"cut at the end of a longer text", "ab\xC3", true, true},
      {"cut in a four-byte sequence", "ab\xF0\x9F\x98", true, true},
      {"cut but already wrong", "ab\xE0\x80", true, false},
      {"cut allowed only at the end", "\xC3z", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::IsUtf8(Data(c.bytes), c.bytes.size(), c.mayEndCutOff), c.utf8);
  }
  EXPECT_TRUE(core::IsUtf8(nullptr, 0));
}

TEST(Utf8Test, ValidityAgreesWithDecoding) {
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.emplace_back(1, static_cast<char>(a));
    for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  std::mt19937 random(20261217);  // fixed seed: the same texts every run
  const unsigned char kAlphabet[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                     0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int sample = 0; sample < 50000; ++sample) {
    std::string bytes(1 + random() % 12, '\0');
    for (char& b : bytes) b = static_cast<char>(kAlphabet[random() % std::size(kAlphabet)]);
    inputs.push_back(bytes);
  }
  int mismatches = 0;
  for (const std::string& bytes : inputs) {
    if (core::IsUtf8(Data(bytes), bytes.size()) != RoundTrips(bytes) && ++mismatches <= 5) {
      ADD_FAILURE() << "validity and decoding disagree on " << testing::PrintToString(bytes);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Utf8Test, AsciiPrefixStopsAtTheFirstHighByte) {
  struct Case {
    std::string bytes;
    size_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {std::string(8, 'a'), 8},
      {std::string(17, 'a') + "\xE9" + "abc", 17},
      {std::string(7, 'a') + "\x80" + std::string(8, 'b'), 7},
      {"\xFF" + std::string(16, 'a'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(core::AsciiPrefixLength(Data(c.bytes), c.bytes.size()), c.want);
  }
}

}  // namespace

// ASCII runs are copied several units at a time: a unit that is not ASCII
// is found at whatever place it takes in such a block, one unit in the
// block's top byte (U+0100 and above) as much as in its low byte (U+0080),
// and a destination too short stops the copy where it ends.
TEST(Utf8Test, AsciiRunsEncodeWhereverTheirFirstOtherUnitSits) {
  for (const char16_t other :
       {char16_t{0x80}, char16_t{0xE9}, char16_t{0x100}, char16_t{0x4E2D}, char16_t{0xDC80}}) {
    for (int at = 0; at < 12; ++at) {
      std::u16string text(12, u'a');
      for (int i = 0; i < 12; ++i) text[static_cast<size_t>(i)] = static_cast<char16_t>(u'a' + i);
      text[static_cast<size_t>(at)] = other;
      std::string want;
      for (const char16_t c : text) {
        if (c < 0x80) {
          want += static_cast<char>(c);
        } else if (c < 0x800) {
          want += static_cast<char>(0xC0 | (c >> 6));
          want += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
          want += "\xEF\xBF\xBD";  // a lone surrogate
        } else {
          want += static_cast<char>(0xE0 | (c >> 12));
          want += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          want += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(other) << " at " << at);
      const int count = static_cast<int>(text.size());
      EXPECT_EQ(core::EncodeUtf8(text.data(), count, nullptr, 0), static_cast<int>(want.size()));
      std::string bytes(want.size(), '\0');
      EXPECT_EQ(core::EncodeUtf8(text.data(), count, reinterpret_cast<uint8_t*>(bytes.data()),
                                 static_cast<int>(bytes.size())),
                static_cast<int>(want.size()));
      EXPECT_EQ(bytes, want);
      // Room for the ASCII before it only.
      std::string shortRoom(static_cast<size_t>(at), '\0');
      EXPECT_EQ(
          core::EncodeUtf8(text.data(), count, reinterpret_cast<uint8_t*>(shortRoom.data()), at),
          at);
      EXPECT_EQ(shortRoom, want.substr(0, static_cast<size_t>(at)));
    }
  }
}
