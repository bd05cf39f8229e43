/*
 * Checks Base64 in both directions, over byte arrays, text, streams and string lists. Most tests
 * use the one-call static forms of VxEncoderMIME and VxDecoderMIME; the last decoding tests drive
 * a decoder object, which needs DecodeBegin before Decode and DecodeEnd after it. Malformed input
 * is expected to yield defined bytes instead of an error, and the lookup table behind that is
 * checked entry by entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/TextEncoding.h"
#include "http/CoderMIME.h"

namespace {

VxBytes BytesOf(std::string_view s) {
  return VxBytes(s.begin(), s.end());
}

std::string Utf8(StringView s) {
  return core::ToUtf8(s);
}

TEST(Base64Encode, Rfc4648Vectors) {
  struct Case {
    std::string_view plain;
    const char16_t* encoded;
  };
  const Case cases[] = {
      {"", u""},
      {"f", u"Zg=="},
      {"fo", u"Zm8="},
      {"foo", u"Zm9v"},
      {"foob", u"Zm9vYg=="},
      {"fooba", u"Zm9vYmE="},
      {"foobar", u"Zm9vYmFy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plain));
    EXPECT_EQ(VxEncoderMIME::EncodeBytes(BytesOf(c.plain)), c.encoded);
    // FromLatin1 makes one character per byte, so the text forms must agree with the byte forms on
    // the same vectors.
    EXPECT_EQ(VxEncoderMIME::EncodeString(core::FromLatin1(c.plain)), c.encoded);
    EXPECT_EQ(VxDecoderMIME::DecodeBytes(c.encoded), BytesOf(c.plain));
    EXPECT_EQ(VxDecoderMIME::DecodeString(c.encoded), core::FromLatin1(c.plain));
  }
}

TEST(Base64Encode, EveryByteValueRoundTrips) {
  VxBytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  // The lengths leave remainders 1, 2 and 0 when divided by 3, once for short and once for long
  // input, so each padding form is met at both sizes.
  for (size_t length : {size_t{1}, size_t{2}, size_t{3}, size_t{254}, size_t{255}, size_t{256}}) {
    SCOPED_TRACE(length);
    const VxBytes input(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    const String encoded = VxEncoderMIME::EncodeBytes(input);
    // Every started group of three bytes gives four characters: 254 bytes make (254 + 2) / 3 = 85
    // groups, hence 340 characters.
    EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(encoded.find_first_of(u"\r\n"), String::npos);
    EXPECT_EQ(VxDecoderMIME::DecodeBytes(encoded), input);
  }
}

TEST(Base64Encode, TextBecomesBytesThroughTheGivenEncoding) {
  // Without an encoding each character is one byte of the same code.
  EXPECT_EQ(VxEncoderMIME::EncodeString(u"é"), u"6Q==");
  // In UTF-8 the character is the two bytes C3 A9, so the result differs from the single byte E9
  // encoded above.
  EXPECT_EQ(VxEncoderMIME::EncodeString(u"é", EncodingOfKind(tekUTF8)), u"w6k=");
  EXPECT_EQ(VxDecoderMIME::DecodeString(u"w6k=", EncodingOfKind(tekUTF8)), u"é");
}

TEST(Base64Encode, StreamAndListForms) {
  VxMemoryStream source;
  source.WriteBuffer("foobar", 6);
  // From position 1 the next three bytes of "foobar" are "oob", which leaves the position at 4 and
  // "ar" for the second call.
  source.SetPosition(1);
  // Three bytes from the position.
  EXPECT_EQ(VxEncoderMIME::EncodeStream(source, 3), u"b29i");
  EXPECT_EQ(source.Position(), 4);
  // The rest of the stream.
  EXPECT_EQ(VxEncoderMIME::EncodeStream(source), u"YXI=");

  VxMemoryStream dest;
  VxEncoderMIME::EncodeString(u"foo", dest);
  VxEncoderMIME::EncodeBytes(BytesOf("ba"), dest);
  // Each call encodes its own input and appends. The join equals the encoding of "fooba" because
  // "foo" fills a whole group and so ends without padding.
  EXPECT_EQ(dest.Bytes(), BytesOf("Zm9vYmE="));

  VxStringList lines;
  VxEncoderMIME::EncodeString(u"foo", lines);
  VxEncoderMIME::EncodeString(u"", lines);  // empty input adds no line
  VxEncoderMIME::EncodeBytes(BytesOf("foobar"), lines);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines[0], u"Zm9v");
  EXPECT_EQ(lines[1], u"Zm9vYmFy");
}

TEST(Base64Decode, MalformedInputGivesBytesNotErrors) {
  struct Case {
    const char16_t* name;
    // A String and not a pointer, because the "code 0" case holds NUL characters, which would end
    // a pointer-based text at once.
    String encoded;
    VxBytes decoded;
  };
  // Worked cases: "\r\nYm" reads as 63, 63, 24, 38, giving FF F6 26, and the leftover "Fy" is
  // dropped. "Zg=A" reads as 25, 32, 63, 0, giving 66 0F C0. In "====" the last two characters are
  // padding and the first two are 63, so one byte FF remains.
  const Case cases[] = {
      // Only whole groups of four are read.
      {u"one trailing", u"Zm9vY", BytesOf("foo")},
      {u"two trailing", u"Zm9vYg", BytesOf("foo")},
      {u"three trailing", u"Zm9vYg=", BytesOf("foo")},
      {u"short", u"Zm9", {}},
      // Characters outside the alphabet count as '/' (63).
      {u"line break", u"Zm9v\r\nYmFy", {'f', 'o', 'o', 0xFF, 0xF6, 0x26}},
      {u"all slashes", u"////", {0xFF, 0xFF, 0xFF}},
      {u"punctuation", u"@@@@", {0xFF, 0xFF, 0xFF}},
      {u"blanks", u"    ", {0xFF, 0xFF, 0xFF}},
      {u"above 127", u"\u00e9\u00e9\u00e9\u00e9", {0xFF, 0xFF, 0xFF}},
      {u"code 0", String(4, u'\0'), {0xFF, 0xFF, 0xFF}},
      // Padding counts only at the very end; inside it is 63 too.
      {u"fill inside", u"Zg=A", {0x66, 0x0F, 0xC0}},
      {u"fill between groups", u"Zg==Zg==", {0x66, 0x0F, 0xFF, 0x66}},
      {u"only fill", u"====", {0xFF}},
      {u"one fill", u"Zm8=", BytesOf("fo")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    EXPECT_EQ(VxDecoderMIME::DecodeBytes(c.encoded), c.decoded);
  }
}

TEST(Base64Decode, BytesAbove127BecomeCharactersOfTheSameCode) {
  EXPECT_EQ(VxDecoderMIME::DecodeString(u"6Q=="), u"\u00e9");
  EXPECT_EQ(VxDecoderMIME::DecodeString(u"/w=="), u"\u00ff");
}

TEST(Base64Decode, WritesOnlyBetweenBeginAndEnd) {
  VxDecoderMIME decoder;
  VxMemoryStream dest;
  decoder.Decode(u"eHh4");  // no destination yet: nothing is kept
  decoder.DecodeBegin(dest);
  decoder.Decode(u"Zm9v");
  decoder.Decode(u"YmFy");
  decoder.DecodeEnd();
  // This text decodes to "xxx", so a write outside the DecodeBegin and DecodeEnd pair would show
  // up in dest.
  decoder.Decode(u"eHh4");
  EXPECT_EQ(dest.Bytes(), BytesOf("foobar"));
}

TEST(Base64Decode, StreamSourceHonoursTheCount) {
  VxDecoderMIME decoder;
  VxMemoryStream source, dest;
  source.WriteBuffer("Zm9vYmFy", 8);
  source.SetPosition(0);
  decoder.DecodeBegin(dest);
  // The count is in encoded characters, not decoded bytes: 4 of the 8 give "foo", and the source
  // stays positioned for the next call.
  decoder.Decode(source, 4);
  EXPECT_EQ(dest.Bytes(), BytesOf("foo"));
  decoder.Decode(source);  // the rest
  decoder.DecodeEnd();
  EXPECT_EQ(dest.Bytes(), BytesOf("foobar"));

  VxMemoryStream viaClass;
  VxDecoderMIME::DecodeStream(u"Zm9v", viaClass);
  EXPECT_EQ(viaClass.Bytes(), BytesOf("foo"));
}

TEST(Base64Decode, DecodeTableMapsTheAlphabetAndMarksTheRest) {
  const VxDecodeTable& table = http::MIMEDecodeTable();
  const std::string alphabet = http::kBase64Alphabet;
  // The table has no entry for code 0, so code c is found at index c - 1: 'A', code 65, sits at
  // index 64 and holds 0.
  for (int c = 1; c <= 127; ++c) {
    SCOPED_TRACE(c);
    const size_t at = alphabet.find(static_cast<char>(c));
    const uint8_t expected = at == std::string::npos ? kNotInAlphabet : static_cast<uint8_t>(at);
    EXPECT_EQ(table[static_cast<size_t>(c - 1)], expected);
  }

  // A table for another alphabet is built the same way.
  VxDecodeTable custom{};
  ConstructDecodeTable(BytesOf("ab"), custom);
  EXPECT_EQ(custom['a' - 1], 0);
  EXPECT_EQ(custom['b' - 1], 1);
  EXPECT_EQ(custom['A' - 1], kNotInAlphabet);
}

}  // namespace
