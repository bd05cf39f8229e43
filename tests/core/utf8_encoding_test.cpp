// The UTF-8 encoding (code page 65001: documents, scripts, the log) and the
// UTF-8 bridges of core/Text.h convert through one converter. Decoding is
// held to Unicode's maximal-subpart rule, written out below from the table
// of well-formed byte sequences, over every one- and two-byte input, wide
// samples of longer ones and seeded random texts; well-formed input and all
// encoding are also held to what glibc's own converter gives.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Text.h"
#include "core/TextEncoding.h"

namespace {

constexpr int kUtf8 = 65001;
constexpr char16_t kReplacement = 0xFFFD;

// The conversion as glibc's converter drives it, the way the engine's
// converter path uses it for other code pages: an invalid byte gives U+FFFD
// and is skipped alone, an incomplete sequence at the end gives one U+FFFD
// for all of it; a lone surrogate encodes as U+FFFD. On well-formed input it
// is the reference for decoding; on ill-formed input it differs from the
// maximal-subpart rule (E2 82 "a" gives two U+FFFD there, not one).
class SystemUtf8 {
 public:
  SystemUtf8()
      : FDecoder(iconv_open("UTF-16LE", "UTF-8")), FEncoder(iconv_open("UTF-8", "UTF-16LE")) {}
  ~SystemUtf8() {
    iconv_close(FDecoder);
    iconv_close(FEncoder);
  }

  std::u16string Decode(const std::string& bytes) {
    iconv(FDecoder, nullptr, nullptr, nullptr, nullptr);
    std::u16string out(bytes.size() + 4, u'\0');
    std::string input = bytes;
    char* in = input.data();
    size_t inLeft = input.size();
    char* to = reinterpret_cast<char*>(out.data());
    size_t toLeft = out.size() * sizeof(char16_t);
    std::u16string result;
    while (inLeft > 0) {
      const size_t r = iconv(FDecoder, &in, &inLeft, &to, &toLeft);
      if (r != static_cast<size_t>(-1)) break;
      const int error = errno;
      result.append(out.data(), static_cast<size_t>(reinterpret_cast<char16_t*>(to) - out.data()));
      to = reinterpret_cast<char*>(out.data());
      toLeft = out.size() * sizeof(char16_t);
      result += kReplacement;
      if (error == EILSEQ) {
        ++in;
        --inLeft;
      } else {
        inLeft = 0;  // incomplete at the end
      }
    }
    result.append(out.data(), static_cast<size_t>(reinterpret_cast<char16_t*>(to) - out.data()));
    return result;
  }

  std::string Encode(const std::u16string& text) {
    std::string result;
    for (size_t i = 0; i < text.size();) {
      // One character at a time: a unit, or a pair when it is one.
      size_t units = 1;
      if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        units = 2;
      }
      std::string piece = EncodeCharacter(text.substr(i, units));
      if (piece.empty()) piece = EncodeCharacter(std::u16string(1, kReplacement));
      result += piece;
      i += units;
    }
    return result;
  }

 private:
  std::string EncodeCharacter(std::u16string character) {
    iconv(FEncoder, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(character.data());
    size_t inLeft = character.size() * sizeof(char16_t);
    char out[8];
    char* to = out;
    size_t toLeft = sizeof out;
    if (iconv(FEncoder, &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1))
      return std::string();
    return std::string(out, sizeof out - toLeft);
  }

  iconv_t FDecoder;
  iconv_t FEncoder;
};

std::string Text(const VxBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
VxBytes Bytes(const std::string& text) {
  return VxBytes(text.begin(), text.end());
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
    hex += ' ';
  }
  return hex;
}

// Unicode's well-formed UTF-8 byte sequences (Table 3-7): the range each
// byte of a sequence may take, row by row.
struct ByteRange {
  unsigned char low;
  unsigned char high;
};
struct WellFormedRow {
  size_t length;
  ByteRange bytes[4];
};
constexpr WellFormedRow kWellFormed[] = {
    {1, {{0x00, 0x7F}}},
    {2, {{0xC2, 0xDF}, {0x80, 0xBF}}},
    {3, {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}}},
    {3, {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {3, {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}}},
    {3, {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {4, {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

struct RuleDecoding {
  std::u16string text;
  bool wellFormed = true;
};

// Decoding by the maximal-subpart rule, straight from the table: a
// well-formed sequence gives its character; otherwise the longest start of
// one found at this place (at least one byte) gives one U+FFFD.
RuleDecoding DecodeByTheRule(const std::string& input) {
  RuleDecoding out;
  size_t i = 0;
  while (i < input.size()) {
    size_t longestStart = 1;
    const WellFormedRow* whole = nullptr;
    for (const WellFormedRow& row : kWellFormed) {
      size_t k = 0;
      while (k < row.length && i + k < input.size()) {
        const auto b = static_cast<unsigned char>(input[i + k]);
        if (b < row.bytes[k].low || b > row.bytes[k].high) break;
        ++k;
      }
      if (k == row.length) whole = &row;
      longestStart = std::max(longestStart, k);
    }
    if (whole == nullptr) {
      out.text += kReplacement;
      out.wellFormed = false;
      i += longestStart;
      continue;
    }
    constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = static_cast<unsigned char>(input[i]) & kLeadBits[whole->length];
    for (size_t k = 1; k < whole->length; ++k) c = (c << 6) | (input[i + k] & 0x3F);
    if (c < 0x10000) {
      out.text += static_cast<char16_t>(c);
    } else {
      out.text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out.text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    i += whole->length;
  }
  return out;
}

class Utf8Encoding : public ::testing::Test {
 protected:
  // Decodes by the rule, and well-formed input as the system does; counts
  // the mismatches and reports the first few.
  void ExpectDecodesByTheRule(const std::string& bytes) {
    const RuleDecoding want = DecodeByTheRule(bytes);
    const String got = FEncoding.GetString(Bytes(bytes));
    const int count = FEncoding.GetCharCount(Bytes(bytes));
    const bool systemAgrees = !want.wellFormed || FSystem.Decode(bytes) == want.text;
    if (got != want.text || count != static_cast<int>(want.text.size()) || !systemAgrees) {
      if (++FMismatches <= 5) ADD_FAILURE() << "decoding " << Hex(bytes);
    }
  }

  VxMBCSEncoding FEncoding{kUtf8};
  SystemUtf8 FSystem;
  int FMismatches = 0;
};

TEST_F(Utf8Encoding, EveryOneAndTwoByteInputDecodesByTheRule) {
  for (int a = 0; a < 256; ++a) {
    ExpectDecodesByTheRule(std::string(1, static_cast<char>(a)));
    ExpectDecodesByTheRule(std::string(1, static_cast<char>(a)) + "a");
    for (int b = 0; b < 256; ++b) {
      ExpectDecodesByTheRule(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
  }
  EXPECT_EQ(FMismatches, 0);
}

TEST_F(Utf8Encoding, LongerSequencesDecodeByTheRule) {
  // Values at and around every boundary the decoding rules know.
  const unsigned char kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0,
                                  0xBF, 0xC0, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF};
  for (int lead = 0xC0; lead < 0x100; ++lead) {
    for (int second = 0; second < 256; ++second) {
      for (unsigned char third : kEdges) {
        std::string bytes{static_cast<char>(lead), static_cast<char>(second),
                          static_cast<char>(third)};
        ExpectDecodesByTheRule(bytes);
        if (lead < 0xF0) continue;
        for (unsigned char fourth : {0x41, 0x80, 0xBF, 0xC0}) {
          ExpectDecodesByTheRule(bytes + static_cast<char>(fourth));
          ExpectDecodesByTheRule(bytes + static_cast<char>(fourth) + "z");
        }
      }
    }
  }
  EXPECT_EQ(FMismatches, 0);
}

TEST_F(Utf8Encoding, RandomInputsDecodeByTheRule) {
  std::mt19937 random(20261215);  // fixed seed: the same texts every run
  const unsigned char kAlphabet[] = {0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC3, 0xDF,
                                     0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  for (int sample = 0; sample < 50000; ++sample) {
    std::string bytes(1 + random() % 12, '\0');
    for (char& b : bytes) b = static_cast<char>(kAlphabet[random() % std::size(kAlphabet)]);
    ExpectDecodesByTheRule(bytes);
  }
  EXPECT_EQ(FMismatches, 0);
}

TEST_F(Utf8Encoding, EveryUnitAndPairEncodesLikeTheSystem) {
  std::u16string all;
  for (char32_t c = 0; c < 0x10000; ++c) all += static_cast<char16_t>(c);  // lone surrogates too
  for (const std::u16string& text :
       {all, std::u16string(u"a\U0001F600b\U0010FFFF"), std::u16string{0xDBFF, 0xDFFF, 0xDC00},
        std::u16string{u'x', 0xD800}, std::u16string{0xDC00, 0xD800, u'y'}}) {
    const std::string want = FSystem.Encode(text);
    EXPECT_TRUE(Text(FEncoding.GetBytes(text)) == want);
    EXPECT_EQ(FEncoding.GetByteCount(text), static_cast<int>(want.size()));
  }
}

TEST_F(Utf8Encoding, AShortDestinationGetsTheWholeCharactersThatFit) {
  const std::u16string text = u"a\u00E9\u20AC\U0001F600z";  // 1 + 2 + 3 + 4 + 1 bytes
  const std::string full = FSystem.Encode(text);
  const size_t characterEnds[] = {1, 3, 6, 10, 11};
  for (int room = 1; room <= 11; ++room) {
    SCOPED_TRACE(room);
    size_t fits = 0;
    for (size_t end : characterEnds) {
      if (end <= static_cast<size_t>(room)) fits = end;
    }
    std::vector<uint8_t> out(static_cast<size_t>(room));
    const int written =
        FEncoding.GetBytes(text.data(), static_cast<int>(text.size()), out.data(), room);
    ASSERT_EQ(written, static_cast<int>(fits));
    EXPECT_EQ(std::string(out.begin(), out.begin() + written), full.substr(0, fits));
  }
  // Decoding: the pair needs two units of room.
  const VxBytes bytes = Bytes(full);
  const size_t unitEnds[] = {1, 2, 3, 5, 6};
  for (int room = 1; room <= 6; ++room) {
    SCOPED_TRACE(room);
    size_t fits = 0;
    for (size_t end : unitEnds) {
      if (end <= static_cast<size_t>(room)) fits = end;
    }
    std::vector<char16_t> units(static_cast<size_t>(room));
    const int got =
        FEncoding.GetChars(bytes.data(), static_cast<int>(bytes.size()), units.data(), room);
    ASSERT_EQ(got, static_cast<int>(fits));
    EXPECT_EQ(std::u16string(units.begin(), units.begin() + got), text.substr(0, fits));
  }
}

// One U+FFFD per maximal subpart, the same through every way text is
// decoded from UTF-8: the encoding of code page 65001, the shared UTF-8
// instance and core::FromUtf8.
TEST(Utf8Decoding, OneReplacementPerMaximalSubpart) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string want;
  };
  const Case cases[] = {
      {"cut off at the end", "a\xE2\x82", u"a\uFFFD"},
      {"cut off before a letter",
       "a\xE2\x82"
       "b",
       u"a\uFFFDb"},
      {"cut off before a lead", "\xF0\x9F\x98\xC3\xA9", u"\uFFFD\u00E9"},
      {"four-byte start cut off at the end", "\xF0\x90\x80", u"\uFFFD"},
      {"overlong two-byte form", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong start at the end", "\xE0\x80", u"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"old five-byte form", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lone continuation bytes", "\x80\xBF", u"\uFFFD\uFFFD"},
      {"bytes that lead nothing", "\xC1\xF5\xFE\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      // The example the Unicode Standard gives for the rule.
      {"standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {"well-formed", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
       u"\u00E9\u20AC\U0001F600\uFFFD"},
  };
  VxMBCSEncoding codePage(kUtf8);
  const auto shared = EncodingOfKind(tekUTF8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeByTheRule(c.bytes).text, c.want);
    EXPECT_EQ(codePage.GetString(Bytes(c.bytes)), c.want);
    EXPECT_EQ(codePage.GetCharCount(Bytes(c.bytes)), static_cast<int>(c.want.size()));
    EXPECT_EQ(shared->GetString(Bytes(c.bytes)), c.want);
    EXPECT_EQ(core::FromUtf8(c.bytes), c.want);
  }
}

// The bridge to char strings encodes as the encoding does.
TEST(Utf8Decoding, ToUtf8EncodesAsTheEncoding) {
  const auto shared = EncodingOfKind(tekUTF8);
  for (const std::u16string& text :
       {std::u16string(u"plain"), std::u16string(u"\u00E9t\u00E9 \u20AC \U0001F600"),
        std::u16string{u'x', 0xD800, u'y', 0xDC00}, std::u16string()}) {
    EXPECT_EQ(core::ToUtf8(text), Text(shared->GetBytes(text)));
  }
}

TEST(Utf8SharedEncoding, TheUtf8KindTakesTheSameRules) {
  const auto encoding = EncodingOfKind(tekUTF8);
  EXPECT_EQ(encoding->GetString(Bytes("\xC3\xA9\xE2\x82")), u"\u00E9\uFFFD");
  EXPECT_EQ(Text(encoding->GetBytes(std::u16string{u'a', 0xDC00})), "a\xEF\xBF\xBD");
}

}  // namespace
