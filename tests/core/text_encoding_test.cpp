/*
 * Checks conversion between UTF-16 text and bytes, from the encodings chosen by kind or code page
 * up to the helpers for ranges and streams. Many tests run a table of cases and compare both the
 * converted result and its separately computed count, since the two must agree for a buffer sized
 * by counting. The default kind and the forced system code page are process-wide, so a test that
 * changes either puts it back before it ends. Array and byte indexes start at 0, while positions
 * in text start at 1.
 */
#include "core/TextEncoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "core/Exception.h"

namespace {

using EncodingPtr = std::shared_ptr<VxTextEncoding>;

// Gives byte lists a type, and its parentheses keep their commas from splitting the arguments of
// the test macros.
VxBytes B(std::initializer_list<uint8_t> bytes) {
  return VxBytes(bytes);
}

// U+1F600, held as a surrogate pair.
const String kOutsideBasicPlane = u"\U0001F600";

// Resets the forced system code page however a test ends.
struct ForcedSystemCodePage {
  explicit ForcedSystemCodePage(int codePage) { core::SetSystemCodePageForTests(codePage); }
  // Zero lifts the override, after which the code page comes from the system again.
  ~ForcedSystemCodePage() { core::SetSystemCodePageForTests(0); }
};

// ASCII and 8-bit work on single UTF-16 units, so the pair D83D DE00 becomes two question marks.
// UTF-8 joins the pair into one four-byte sequence and writes a lone surrogate as EF BF BD, the
// bytes of U+FFFD. No kind writes its preamble here.
TEST(TextEncodingTest, EncodesEachKindUnitByUnit) {
  struct Case {
    const char* name;
    VxTextEncodingKind kind;
    String text;
    VxBytes want;
  };
  const Case cases[] = {
      {"ascii keeps 7-bit", tekASCII, u"abc", B({0x61, 0x62, 0x63})},
      {"ascii e-acute", tekASCII, u"é", B({0x3F})},
      {"ascii outside the plane", tekASCII, kOutsideBasicPlane, B({0x3F, 0x3F})},
      {"8-bit e-acute", tek8Bit, u"é", B({0xE9})},
      {"8-bit euro", tek8Bit, u"€", B({0x3F})},
      {"8-bit outside the plane", tek8Bit, kOutsideBasicPlane, B({0x3F, 0x3F})},
      {"utf-16le", tekUTF16LE, u"a€", B({0x61, 0x00, 0xAC, 0x20})},
      {"utf-16be", tekUTF16BE, u"a€", B({0x00, 0x61, 0x20, 0xAC})},
      {"utf-8 no preamble", tekUTF8, u"abc", B({0x61, 0x62, 0x63})},
      {"utf-8 two and three bytes", tekUTF8, u"é€", B({0xC3, 0xA9, 0xE2, 0x82, 0xAC})},
      {"utf-8 outside the plane", tekUTF8, kOutsideBasicPlane, B({0xF0, 0x9F, 0x98, 0x80})},
      {"utf-8 lone surrogate", tekUTF8, String(1, u'\xD800'), B({0xEF, 0xBF, 0xBD})},
      {"utf-7 direct characters", tekUTF7, u"abc", B({0x61, 0x62, 0x63})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodingPtr encoding = EncodingOfKind(c.kind);
    EXPECT_EQ(encoding->GetBytes(c.text), c.want);
    // The count used for Content-Length matches what encoding writes.
    EXPECT_EQ(encoding->GetByteCount(c.text), static_cast<int>(c.want.size()));
  }
}

// Bad input never throws: a UTF-16 byte without its partner is dropped, and the cut sequence E2 82
// gives one U+FFFD, not two. A UTF-8 preamble is not stripped but comes out as U+FEFF. In the
// UTF-7 row, ImIDkQ is base64 for 22 62 03 91, the units U+2262 and U+0391, and the full stop ends
// the run.
TEST(TextEncodingTest, DecodesEachKind) {
  struct Case {
    const char* name;
    VxTextEncodingKind kind;
    VxBytes bytes;
    String want;
  };
  const Case cases[] = {
      {"ascii high byte", tekASCII, B({0x61, 0xE9}), u"a\uFFFD"},
      {"8-bit high byte", tek8Bit, B({0x61, 0xE9}), u"aé"},
      {"utf-16le odd byte ignored", tekUTF16LE, B({0x61, 0x00, 0x62}), u"a"},
      {"utf-16be odd byte ignored", tekUTF16BE, B({0x00, 0x61, 0x62}), u"a"},
      {"utf-16le pair", tekUTF16LE, B({0x3D, 0xD8, 0x00, 0xDE}), kOutsideBasicPlane},
      {"utf-8 invalid byte", tekUTF8, B({0x61, 0xFF, 0x62}), u"a\uFFFDb"},
      {"utf-8 cut sequence", tekUTF8, B({0x61, 0xE2, 0x82}), u"a\uFFFD"},
      {"utf-8 preamble kept", tekUTF8, B({0xEF, 0xBB, 0xBF, 0x61}), u"\uFEFFa"},
      {"utf-7 shifted", tekUTF7, B({'A', '+', 'I', 'm', 'I', 'D', 'k', 'Q', '.'}), u"A≢Α."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodingPtr encoding = EncodingOfKind(c.kind);
    EXPECT_EQ(encoding->GetString(c.bytes), c.want);
    // Characters are counted in UTF-16 units, so the surrogate pair counts as 2.
    EXPECT_EQ(encoding->GetCharCount(c.bytes), static_cast<int>(c.want.size()));
  }
}

// The maximum counts are upper bounds, not exact sizes. For code pages the byte bound fits (count
// + 1) times the longest character: 11 for 1252, 22 for 932 and 44 for 65001. The UTF-8 kind gives
// 33 for the same ten units, so the two ways to UTF-8 differ in their bounds.
TEST(TextEncodingTest, ReportsPreamblesAndSizes) {
  struct Case {
    const char* name;
    EncodingPtr encoding;
    VxBytes preamble;
    bool singleByte;
    int maxBytesFor10;
    int maxCharsFor5;
  };
  const Case cases[] = {
      {"ascii", EncodingOfKind(tekASCII), {}, true, 10, 5},
      {"8-bit", EncodingOfKind(tek8Bit), {}, true, 10, 5},
      {"utf-16le", EncodingOfKind(tekUTF16LE), B({0xFF, 0xFE}), false, 22, 4},
      {"utf-16be", EncodingOfKind(tekUTF16BE), B({0xFE, 0xFF}), false, 22, 4},
      {"utf-7", EncodingOfKind(tekUTF7), {}, false, 32, 5},
      {"utf-8", EncodingOfKind(tekUTF8), B({0xEF, 0xBB, 0xBF}), false, 33, 6},
      {"code page 1252", std::make_shared<VxMBCSEncoding>(1252), {}, true, 11, 5},
      {"code page 932", std::make_shared<VxMBCSEncoding>(932), {}, false, 22, 5},
      {"code page 1200", std::make_shared<VxMBCSEncoding>(1200), B({0xFF, 0xFE}), false, 44, 5},
      {"code page 65001", std::make_shared<VxMBCSEncoding>(65001), B({0xEF, 0xBB, 0xBF}), false, 44,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encoding->GetPreamble(), c.preamble);
    EXPECT_EQ(c.encoding->GetIsSingleByte(), c.singleByte);
    EXPECT_EQ(c.encoding->GetMaxByteCount(10), c.maxBytesFor10);
    EXPECT_EQ(c.encoding->GetMaxCharCount(5), c.maxCharsFor5);
  }
}

// The texts are ones their page can hold, which is why the bytes must decode back to the same
// text.
TEST(TextEncodingTest, ConvertsCodePagesBothWays) {
  struct Case {
    int codePage;
    String text;
    VxBytes bytes;
  };
  const Case cases[] = {
      {1252, u"€", B({0x80})},        {1252, u"aé", B({0x61, 0xE9})},
      {28591, u"é", B({0xE9})},       {28605, u"€", B({0xA4})},
      {1250, u"ő", B({0xF5})},        {1251, u"Ж", B({0xC6})},
      {866, u"Ж", B({0x86})},         {20866, u"Ж", B({0xF6})},
      {437, u"é", B({0x82})},         {850, u"é", B({0x82})},
      {874, u"ก", B({0xA1})},         {932, u"あ", B({0x82, 0xA0})},
      {936, u"中", B({0xD6, 0xD0})},  {949, u"한", B({0xC7, 0xD1})},
      {950, u"中", B({0xA4, 0xA4})},  {51932, u"あ", B({0xA4, 0xA2})},
      {65001, u"é", B({0xC3, 0xA9})}, {1201, u"a", B({0x00, 0x61})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    VxMBCSEncoding encoding(c.codePage);
    EXPECT_EQ(encoding.CodePage(), c.codePage);
    EXPECT_EQ(encoding.GetBytes(c.text), c.bytes);
    EXPECT_EQ(encoding.GetByteCount(c.text), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(encoding.GetString(c.bytes), c.text);
    EXPECT_EQ(encoding.GetCharCount(c.bytes), static_cast<int>(c.text.size()));
  }
}

// A code page replaces whole characters, so a surrogate pair becomes one question mark, where the
// ASCII and 8-bit kinds write two.
TEST(TextEncodingTest, CodePagesReplaceWhatTheyCannotHold) {
  struct Case {
    const char* name;
    int codePage;
    String text;
    VxBytes bytes;
  };
  const Case cases[] = {
      {"cyrillic in 1252", 1252, u"aЖb", B({0x61, 0x3F, 0x62})},
      {"euro in latin-1", 28591, u"€", B({0x3F})},
      {"pair in 1252", 1252, kOutsideBasicPlane, B({0x3F})},
      {"lone surrogate in 1252", 1252, String(1, u'\xDC00'), B({0x3F})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxMBCSEncoding encoding(c.codePage);
    EXPECT_EQ(encoding.GetBytes(c.text), c.bytes);
    EXPECT_EQ(encoding.GetByteCount(c.text), static_cast<int>(c.bytes.size()));
  }
}

// One bad byte costs one U+FFFD and decoding goes on with the next byte. A lead byte with nothing
// after it, such as 82 in page 932, is replaced as well instead of being dropped.
TEST(TextEncodingTest, CodePagesDecodeBadBytesAsReplacement) {
  struct Case {
    const char* name;
    int codePage;
    VxBytes bytes;
    String want;
  };
  const Case cases[] = {
      {"byte 1252 leaves unassigned", 1252, B({0x61, 0x81, 0x62}), u"a\uFFFDb"},
      {"shift-jis lead byte at the end", 932, B({0x61, 0x82}), u"a\uFFFD"},
      {"utf-8 stray continuation", 65001, B({0x80, 0x61}), u"\uFFFDa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxMBCSEncoding encoding(c.codePage);
    EXPECT_EQ(encoding.GetString(c.bytes), c.want);
    EXPECT_EQ(encoding.GetCharCount(c.bytes), static_cast<int>(c.want.size()));
  }
}

// The text ends in a character that needs the shift, so nothing after it closes the run. The count
// must include whatever bytes the encoder adds at the end to close it.
TEST(TextEncodingTest, Utf7ClosesItsShiftAndRoundTrips) {
  const EncodingPtr utf7 = EncodingOfKind(tekUTF7);
  const String text = u"a€b≢";
  const VxBytes bytes = utf7->GetBytes(text);
  EXPECT_EQ(utf7->GetByteCount(text), static_cast<int>(bytes.size()));
  EXPECT_EQ(bytes.front(), 'a');
  EXPECT_EQ(utf7->GetString(bytes), text);
}

// Sizes are in bytes for the longest character, hence 4 for 54936 and 65001.
TEST(TextEncodingTest, CodePageSizesComeFromTheConverter) {
  struct Case {
    int codePage;
    int maxCharSize;
  };
  const Case cases[] = {{1252, 1}, {28591, 1}, {932, 2}, {949, 2}, {54936, 4}, {65001, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    VxMBCSEncoding encoding(c.codePage);
    EXPECT_EQ(encoding.MaxCharSize(), c.maxCharSize);
  }
}

TEST(TextEncodingTest, UnknownCodePageIsAnEngineError) {
  try {
    VxMBCSEncoding encoding(12345);
    // Reached only when the constructor does not throw, and then it ends the test.
    FAIL() << "code page 12345 was accepted";
  } catch (const VxError& e) {
    EXPECT_EQ(e.Message(), u"Page de code non valide (12345)");
  }
  // The factory must refuse an unknown page with the same exception type as the constructor.
  EXPECT_THROW(EncodingOfCodePage(4242), VxError);
}

// Runs `action`, expects the general Exception (not an engine one) with `message`.
void ExpectRangeError(const std::function<void()>& action, const String& message) {
  try {
    action();
    // This records the failure without leaving the test, so the remaining cases still run.
    ADD_FAILURE() << "no exception, wanted " << core::ToUtf8(message);
  } catch (const VxError& e) {
    // Handlers are tried in order, so the engine exception has to be caught ahead of the general
    // one to be told apart from it.
    ADD_FAILURE() << "engine exception " << e.what();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

// The start is checked against the source before the count, and the message names the offending
// value. Array and byte starts equal to the length are refused even with a count of 0, so an empty
// array has no valid index at all. A count fails once it runs past the end: from index 1 of two
// characters, 2 is too many.
TEST(TextEncodingTest, ValidatesRangesWithTheirMessages) {
  const EncodingPtr ascii = EncodingOfKind(tekASCII);
  const VxWideChars noChars;
  const VxWideChars twoChars{u'a', u'b'};
  const String twoUnits = u"ab";
  const VxBytes twoBytes = B({0x61, 0x62});
  struct Case {
    const char* name;
    std::function<void()> action;
    String message;
  };
  // The lambdas capture by reference, so the sources above must outlive the loop that runs them.
  const Case cases[] = {
      {"empty array, index 0", [&] { ascii->GetBytes(noChars, 0, 0); },
       u"Index caractère hors limites (0)"},
      {"array index past the end", [&] { ascii->GetByteCount(twoChars, 2, 0); },
       u"Index caractère hors limites (2)"},
      {"negative array index", [&] { ascii->GetBytes(twoChars, -1, 1); },
       u"Index caractère hors limites (-1)"},
      {"array count past the end", [&] { ascii->GetBytes(twoChars, 1, 2); },
       u"Nombre invalide (2)"},
      {"negative array count", [&] { ascii->GetBytes(twoChars, 0, -1); }, u"Nombre invalide (-1)"},
      {"text position 0", [&] { ascii->GetBytes(twoUnits, 0, 1); },
       u"Index caractère hors limites (0)"},
      {"text count past the end", [&] { ascii->GetByteCount(twoUnits, 2, 2); },
       u"Nombre invalide (2)"},
      {"byte index past the end", [&] { ascii->GetString(twoBytes, 2, 0); },
       u"Index destination invalide (2)"},
      {"byte count past the end", [&] { ascii->GetChars(twoBytes, 1, 2); },
       u"Tableau destination invalide"},
      {"byte destination too short",
       [&] {
         // Three characters need three bytes, and from index 0 there is room for two.
         VxBytes out(2);
         ascii->GetBytes(u"abc", 1, 3, out, 0);
       },
       u"Tableau destination invalide"},
      {"byte destination index past the end",
       [&] {
         // Index 5 in an array of five is refused as an index, before the missing room is
         // reported.
         VxBytes out(5);
         ascii->GetBytes(u"abc", 1, 3, out, 5);
       },
       u"Index destination invalide (5)"},
      {"unit destination too short",
       [&] {
         VxWideChars out(1);
         // Two bytes decode to two units, one more than the destination holds.
         ascii->GetChars(twoBytes, 0, 2, out, 0);
       },
       u"Tableau destination invalide"},
      {"unit destination index past the end",
       [&] {
         VxWideChars out(2);
         ascii->GetChars(twoBytes, 0, 2, out, 3);
       },
       u"Index destination invalide (3)"},
      {"absent source pointer", [&] { ascii->GetBytes(static_cast<const char16_t*>(nullptr), 3); },
       u"Tableau source invalide"},
      {"negative pointer count", [&] { ascii->GetString(twoBytes.data(), -1); },
       u"Nombre invalide (-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRangeError(c.action, c.message);
  }
}

// An empty range is a valid request and not an error, as long as its start is in range.
TEST(TextEncodingTest, EmptyRangesGiveEmptyResults) {
  const EncodingPtr ascii = EncodingOfKind(tekASCII);
  const String text = u"abc";
  // Position length + 1 with count 0 is the empty range at the end.
  EXPECT_TRUE(ascii->GetBytes(text, 4, 0).empty());
  EXPECT_EQ(ascii->GetByteCount(text, 4, 0), 0);
  EXPECT_TRUE(ascii->GetBytes(String()).empty());
  EXPECT_TRUE(ascii->GetString(VxBytes()).empty());
  // Index 0 is in range here because the array holds one byte.
  EXPECT_TRUE(ascii->GetChars(B({0x61}), 0, 0).empty());
}

TEST(TextEncodingTest, InOutFormsWriteInPlaceWithoutGrowing) {
  const EncodingPtr ascii = EncodingOfKind(tekASCII);
  // The filler shows which bytes were left alone. Position 2 with count 2 takes b and c, which
  // land at indexes 3 and 4; the result is the number written, not the new end.
  VxBytes out(6, 0xAA);
  EXPECT_EQ(ascii->GetBytes(u"abc", 2, 2, out, 3), 2);
  EXPECT_EQ(out, B({0xAA, 0xAA, 0xAA, 0x62, 0x63, 0xAA}));

  VxWideChars units(4, u'-');
  // Four bytes make two units, written from index 1, so the dashes at both ends survive.
  EXPECT_EQ(EncodingOfKind(tekUTF16BE)->GetChars(B({0x00, 0x78, 0x00, 0x79}), 0, 4, units, 1), 2);
  EXPECT_EQ(units, (VxWideChars{u'-', u'x', u'y', u'-'}));
}

// Five code pages lead to the shared instances of their kinds. For 28591 each call builds a new
// encoding, so two results may be used alike but must not be compared by pointer.
TEST(TextEncodingTest, CodePageFactorySharesOnlyTheNamedInstances) {
  struct Case {
    int codePage;
    VxTextEncodingKind kind;
  };
  const Case shared[] = {{1200, tekUTF16LE},
                         {1201, tekUTF16BE},
                         {20127, tekASCII},
                         {65000, tekUTF7},
                         {65001, tekUTF8}};
  for (const Case& c : shared) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(EncodingOfCodePage(c.codePage).get(), EncodingOfKind(c.kind).get());
  }
  const EncodingPtr first = EncodingOfCodePage(28591);
  const EncodingPtr second = EncodingOfCodePage(28591);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->GetBytes(u"é"), B({0xE9}));
}

// The default kind names another kind, and every lookup of tekDefault goes through it.
TEST(TextEncodingTest, KindsResolveDefaultAndUnknownValues) {
  EXPECT_EQ(DefaultEncodingKind.load(), tekASCII);
  EXPECT_EQ(EncodingOfKind(tekDefault).get(), EncodingOfKind(tekASCII).get());
  // Kinds are taken modulo 128; unknown values mean the system encoding.
  EXPECT_EQ(EncodingOfKind(static_cast<VxTextEncodingKind>(128 + tekUTF8)).get(),
            EncodingOfKind(tekUTF8).get());
  // The value 50 is below 128, so the modulo leaves it as it is and it counts as unknown.
  EXPECT_EQ(EncodingOfKind(static_cast<VxTextEncodingKind>(50)).get(),
            EncodingOfKind(tekSystem).get());

  // A default that names itself would have no end, so it resolves to ASCII.
  DefaultEncodingKind = tekDefault;
  EXPECT_EQ(EncodingOfKind(tekDefault).get(), EncodingOfKind(tekASCII).get());
  DefaultEncodingKind = tekUTF8;
  EXPECT_EQ(EncodingOfKind(tekDefault).get(), EncodingOfKind(tekUTF8).get());
  // Later tests rely on ASCII when they pass no encoding.
  DefaultEncodingKind = tekASCII;
}

// EnsureEncodingOf fills an empty reference and leaves a set one alone. FirstEncodingOf takes the
// first reference that is set and turns to the kind only when both are null.
TEST(TextEncodingTest, EnsureAndFirstPickTheSetReference) {
  const EncodingPtr utf8 = EncodingOfKind(tekUTF8);
  const EncodingPtr latin = EncodingOfKind(tek8Bit);
  EncodingPtr empty;
  EnsureEncodingOf(empty, tekUTF16LE);
  EXPECT_EQ(empty.get(), EncodingOfKind(tekUTF16LE).get());
  EncodingPtr set = utf8;
  EnsureEncodingOf(set, tekASCII);
  EXPECT_EQ(set.get(), utf8.get());

  EXPECT_EQ(FirstEncodingOf(utf8, latin, tekASCII).get(), utf8.get());
  EXPECT_EQ(FirstEncodingOf(nullptr, latin, tekASCII).get(), latin.get());
  EXPECT_EQ(FirstEncodingOf(nullptr, nullptr, tekASCII).get(), EncodingOfKind(tekASCII).get());
}

TEST(TextEncodingTest, SystemEncodingFollowsTheSystemCodePage) {
  {
    // The inner scope ends the override before the checks on the real system page below.
    ForcedSystemCodePage forced(1252);
    EXPECT_EQ(core::SystemCodePage(), 1252);
    const EncodingPtr system = EncodingOfKind(tekSystem);
    EXPECT_EQ(system->GetBytes(u"€"), B({0x80}));
    // Built without a number, the encoding takes the system code page.
    EXPECT_EQ(VxMBCSEncoding().CodePage(), 1252);
  }
  // The test program never sets a locale: the C locale's ASCII reads as UTF-8.
  EXPECT_EQ(core::SystemCodePage(), 65001);
  // Three bytes for the euro sign show that the instance made under 1252 is not reused once the
  // page has changed.
  EXPECT_EQ(EncodingOfKind(tekSystem)->GetBytes(u"€"), B({0xE2, 0x82, 0xAC}));
}

// This lookup is separate from CodePageForCharset and differs from it in places: EUC-JP is 51932
// here and 20932 there. Spellings with and without the hyphen, such as utf8 and UTF-8, both have
// to be found.
TEST(TextEncodingTest, CharsetNamesMapToCodePages) {
  struct Case {
    const char* name;
    int codePage;
  };
  const Case cases[] = {
      {"ANSI_X3.4-1968", 20127}, {"utf8", 65001},   {"UTF-8", 65001},       {"ISO8859-15", 28605},
      {"iso_8859-1", 28591},     {"KOI8-R", 20866}, {"windows-1252", 1252}, {"EUC-JP", 51932},
      {"no-such-charset", 0},    {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::CodePageOfCharsetName(c.name), c.codePage);
  }
}

TEST(TextEncodingTest, TwoThreadsShareOneNewInstance) {
  // Each round empties the system slot, then two threads ask for it at once.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Alternating between two pages makes each round ask for a different encoding from the one
    // before.
    ForcedSystemCodePage forced(round % 2 == 0 ? 1252 : 28591);
    std::latch start(2);
    EncodingPtr seen[2];
    // Each thread writes only its own element, and the array is read after both joins, so it needs
    // no lock.
    auto ask = [&](int i) {
      start.arrive_and_wait();
      seen[i] = EncodingOfKind(tekSystem);
    };
    std::thread a(ask, 0);
    std::thread b(ask, 1);
    a.join();
    b.join();
    // Two null pointers would compare equal, so the first must be known to be set.
    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(seen[0].get(), seen[1].get());
    EXPECT_EQ(seen[0].get(), EncodingOfKind(tekSystem).get());
  }
}

// The length comes before the position here. Unlike the range forms of GetBytes, this helper cuts
// an overlong range instead of throwing: length 10 from position 5 of six characters gives e and
// f. A length of -1 means up to the end.
TEST(TextEncodingTest, TextRangesToBytes) {
  const EncodingPtr ascii = EncodingOfKind(tekASCII);
  struct Case {
    const char* name;
    int length;
    int position;
    VxBytes want;
  };
  const Case cases[] = {
      {"middle", 3, 2, B({'b', 'c', 'd'})},
      {"to the end", -1, 4, B({'d', 'e', 'f'})},
      {"cut at the end", 10, 5, B({'e', 'f'})},
      {"past the end", 2, 7, {}},
      {"zero length", 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextToBytes(u"abcdef", c.length, c.position, ascii), c.want);
  }
  EXPECT_TRUE(TextToBytes(String()).empty());
  // No encoding given: the process default, 7-bit ASCII.
  EXPECT_EQ(TextToBytes(u"é"), B({0x3F}));
  EXPECT_EQ(CharToBytes(u'A', EncodingOfKind(tekUTF16LE)), B({0x41, 0x00}));
}

// The start counts from 0, unlike the text position above, and overlong ranges are cut in the same
// way.
TEST(TextEncodingTest, ByteRangesToText) {
  const VxBytes hello = B({'h', 'e', 'l', 'l', 'o'});
  struct Case {
    const char* name;
    int start;
    int length;
    String want;
  };
  const Case cases[] = {
      {"middle", 1, 3, u"ell"},  {"to the end", 2, -1, u"llo"}, {"cut", 3, 10, u"lo"},
      {"at the end", 5, 1, u""}, {"nothing", 0, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BytesToText(hello, c.start, c.length), c.want);
  }
  EXPECT_EQ(BytesToText(B({0xC3, 0xA9}), EncodingOfKind(tekUTF8)), u"é");
  // Without an encoding the ASCII default applies, and it has no character for E9.
  EXPECT_EQ(BytesToText(B({0xE9})), u"\uFFFD");
}

TEST(TextEncodingTest, StreamsCarryText) {
  const EncodingPtr utf8 = EncodingOfKind(tekUTF8);
  VxMemoryStream stream;
  // Position 2 skips the x. The five characters left take six bytes, because é needs two.
  WriteTextToStream(stream, u"xhéllo", -1, utf8, 2);
  WriteTextToStream(stream, u"abc", 0, utf8);  // empty range: nothing written
  EXPECT_EQ(stream.Size(), 6);

  stream.SetPosition(1);
  // Offset 1 is the first byte of é. Stream positions count bytes, so starting at 2 would split
  // the character.
  EXPECT_EQ(ReadTextFromStream(stream, -1, utf8), u"éllo");
  stream.SetPosition(0);
  // The length is in bytes too: three bytes give two characters.
  EXPECT_EQ(ReadTextFromStream(stream, 3, utf8), u"hé");
  // More asked for than the stream holds: what was read is decoded.
  stream.SetPosition(4);
  EXPECT_EQ(ReadTextFromStream(stream, 100, utf8), u"lo");
}

TEST(TextEncodingTest, StreamHelperMovesByteArrays) {
  VxMemoryStream stream;
  // Offset 1 and count 3 pick 2, 3 and 4 from the array.
  EXPECT_EQ(VxStreamHelper::Write(stream, B({1, 2, 3, 4, 5}), 1, 3), 3);
  // A count of -1 takes everything after the offset, here just the 7.
  EXPECT_EQ(VxStreamHelper::Write(stream, B({6, 7}), 1, -1), 1);
  // An empty array writes nothing, even when four bytes are asked for.
  EXPECT_EQ(VxStreamHelper::Write(stream, VxBytes(), 0, 4), 0);
  EXPECT_EQ(stream.Bytes(), B({2, 3, 4, 7}));

  EXPECT_EQ(VxStreamHelper::Seek(stream, 1, VxSeekOrigin::soBeginning), 1);
  VxBytes bytes = B({9, 9});
  // A count of 0 must neither read nor resize the array.
  EXPECT_EQ(VxStreamHelper::ReadBytes(stream, bytes, 1, 0), 0);
  EXPECT_EQ(bytes, B({9, 9}));
  // Grown to offset + count even though the stream delivers less.
  EXPECT_EQ(VxStreamHelper::ReadBytes(stream, bytes, 1, 5), 3);
  // Index 0 lies before the offset and keeps its 9, then come the three bytes read, and the two
  // that the stream could not fill are zero.
  EXPECT_EQ(bytes, B({9, 3, 4, 7, 0, 0}));
  stream.SetPosition(0);
  VxBytes rest = B({1, 1, 1, 1, 1, 1, 1});
  // A count of -1 reads what is left in the stream, four bytes from position 0.
  EXPECT_EQ(VxStreamHelper::ReadBytes(stream, rest, 0, -1), 4);
  EXPECT_EQ(rest, B({2, 3, 4, 7, 1, 1, 1}));  // never shrunk
}

}  // namespace
