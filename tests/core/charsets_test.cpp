// The charset table: IANA names and aliases with their code pages, and the
// lookup that turns a charset name into a text encoding.
#include "core/Charsets.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/TextEncoding.h"

// The answer 0 means no code page to use: ISO-8859-10, ISO-8859-14, ISO-8859-16 and TIS-620 give
// it just as the made-up x-unknown does. The lower-case utf-8 and upper-case LATIN1 rows hold the
// lookup to ignoring case. UTF-16 and UTF-32 without a byte order mean the little-endian pages
// 1200 and 12000.
TEST(Charsets, TellingRowsHaveTheirCodePages) {
  struct Case {
    const char16_t* name;
    int codePage;
  };
  const Case cases[] = {
      {u"US-ASCII", 20127},    {u"ASCII", 20127},       {u"us", 20127},
      {u"ISO-8859-1", 28591},  {u"latin1", 28591},      {u"l1", 28591},
      {u"ISO-8859-2", 28592},  {u"ISO-8859-3", 28593},  {u"ISO-8859-4", 28594},
      {u"ISO-8859-5", 28595},  {u"ISO-8859-6", 28596},  {u"ISO-8859-7", 28597},
      {u"ISO-8859-8", 28598},  {u"ISO-8859-9", 28599},  {u"ISO-8859-10", 0},
      {u"ISO-8859-14", 0},     {u"ISO-8859-16", 0},     {u"TIS-620", 0},
      {u"ISO-8859-13", 28603}, {u"ISO-8859-15", 28605}, {u"UTF-8", 65001},
      {u"UTF-7", 65000},       {u"UTF-16", 1200},       {u"UTF-16LE", 1200},
      {u"UTF-16BE", 1201},     {u"UTF-32", 12000},      {u"UTF-32LE", 12000},
      {u"UTF-32BE", 12001},    {u"windows-1250", 1250}, {u"windows-1251", 1251},
      {u"windows-1252", 1252}, {u"windows-1253", 1253}, {u"windows-1254", 1254},
      {u"windows-1255", 1255}, {u"windows-1256", 1256}, {u"windows-1257", 1257},
      {u"windows-1258", 1258}, {u"KOI8-R", 20866},      {u"KOI8-U", 21866},
      {u"Shift_JIS", 932},     {u"EUC-JP", 20932},      {u"EUC-KR", 51949},
      {u"ISO-2022-JP", 50220}, {u"GB2312", 936},        {u"GBK", 936},
      {u"GB18030", 54936},     {u"Big5", 950},          {u"IBM437", 437},
      {u"IBM850", 850},        {u"IBM866", 866},        {u"macintosh", 10000},
      {u"utf-8", 65001},       {u"LATIN1", 28591},      {u"x-unknown", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.name));
    EXPECT_EQ(CodePageForCharset(c.name), c.codePage);
  }
}

// Row 0 doubles as the not-found answer of CharsetIndexOf, so real names have to start at row 1
// and the loop skips row 0.
TEST(Charsets, TableStartsWithTheEmptyRowAndNamesAreUnique) {
  ASSERT_FALSE(CharsetNameTable.empty());
  EXPECT_EQ(CharsetNameTable[0].Name, u"");
  EXPECT_EQ(CharsetNameTable[0].CodePage, 0);
  EXPECT_EQ(CharsetIndexOf(u"no-such-charset"), 0);
  for (size_t i = 1; i < CharsetNameTable.size(); ++i) {
    SCOPED_TRACE(core::ToUtf8(CharsetNameTable[i].Name));
    // A second empty name could not be told from row 0, so the test stops here rather than look it
    // up.
    ASSERT_FALSE(CharsetNameTable[i].Name.empty());
    // Every name is found at its own row: no earlier row hides it.
    EXPECT_EQ(CharsetIndexOf(CharsetNameTable[i].Name), static_cast<int>(i));
  }
}

// Comparing shared pointers checks identity, so these names must give the very instance
// EncodingOfKind hands out. Empty, unknown and page-less names all fall back to the 8-bit one.
TEST(Charsets, EncodingForCharsetMapsNamesToConverters) {
  const auto eightBit = EncodingOfKind(tek8Bit);
  EXPECT_EQ(EncodingForCharset(u""), eightBit);
  EXPECT_EQ(EncodingForCharset(u"x-unknown"), eightBit);
  EXPECT_EQ(EncodingForCharset(u"ISO-8859-10"), eightBit);
  EXPECT_EQ(EncodingForCharset(u"utf-8"), EncodingOfKind(tekUTF8));
  EXPECT_EQ(EncodingForCharset(u"us-ascii"), EncodingOfKind(tekASCII));

  const auto latin1 = EncodingForCharset(u"latin1");
  // Latin-1 gets a converter built for its code page, and the cast is what makes CodePage()
  // reachable.
  auto* mbcs = dynamic_cast<VxMBCSEncoding*>(latin1.get());
  ASSERT_NE(mbcs, nullptr);
  EXPECT_EQ(mbcs->CodePage(), 28591);
  EXPECT_EQ(TextToBytes(u"\u00e9", latin1), (VxBytes{0xE9}));

  const auto cyrillic = EncodingForCharset(u"windows-1251");
  EXPECT_EQ(TextToBytes(u"\u0416", cyrillic), (VxBytes{0xC6}));  // Cyrillic capital ZHE
}

TEST(Charsets, HookIsAskedFirstForNonEmptyNames) {
  std::vector<String> asked;
  const auto utf16 = EncodingOfKind(tekUTF16LE);
  // The hook is global and captures a local vector by reference, so it must be cleared before this
  // test returns.
  CharsetEncodingHook = [&](const String& name) -> std::shared_ptr<VxTextEncoding> {
    asked.push_back(name);
    // A null answer declines the name, and the lookup then goes on as if no hook were set.
    return core::SameText(name, u"x-custom") ? utf16 : nullptr;
  };
  EXPECT_EQ(EncodingForCharset(u"x-custom"), utf16);
  EXPECT_EQ(EncodingForCharset(u"UTF-8"), EncodingOfKind(tekUTF8));  // hook declined
  EXPECT_EQ(EncodingForCharset(u""), EncodingOfKind(tek8Bit));
  CharsetEncodingHook = nullptr;
  // Three lookups leave two entries, because the empty name is answered without asking the hook.
  EXPECT_EQ(asked, (std::vector<String>{u"x-custom", u"UTF-8"}));
}
