// Static text sent gzip-encoded: which clients accept it, which files get
// it, the weak tag of the compressed form, and the answers over a real
// server, with curl as a real client.
#include "site/TextCompression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ServedSite.h"
#include "site/StaticFile.h"

namespace fs = std::filesystem;
using test::RawResponse;

namespace {

std::string Gunzip(const std::string& compressed) {
  z_stream stream{};
  // The window size of 15 plus 16 makes zlib accept only the gzip wrapper, so a zlib or raw
  // deflate stream fails here instead of passing as gzip.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out;
  std::vector<char> chunk(65536);
  // zlib declares next_in without const in its default build, hence the cast; inflate only reads
  // the input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  // Each pass empties up to 64 KiB of output. The loop ends at Z_STREAM_END or at an error;
  // truncated input ends it as well, because inflate reports Z_BUF_ERROR once it can make no
  // progress.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&stream, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so the difference is the number of bytes this pass
    // produced.
    out.append(chunk.data(), chunk.size() - stream.avail_out);
  }
  inflateEnd(&stream);
  // Tells a complete stream, with its checksum and length verified, from one that stopped early or
  // was damaged.
  EXPECT_EQ(result, Z_STREAM_END);
  return out;
}

// Text of `size` bytes that compresses, but not to nothing.
std::string Css(size_t size) {
  // The numbered rules make lines differ while they share most of their text. The result depends
  // only on the size, so two calls with the same size give the same bytes.
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += ".rule" + std::to_string(i) + "{color:#" + std::to_string(100000 + i * 7) + "}\n";
  }
  // The loop stops at or past the size, so the last rule is usually cut: size 1 gives just ".",
  // and size 0 adds no rule at all.
  text.resize(size);
  return text;
}

TEST(TextCompressionTest, AcceptEncodingValuesAcceptGzipByTheirQualities) {
  struct Case {
    const char16_t* value;
    bool accepts;
  };
  // A quality of zero refuses and any other accepts, down to 0.001. An entry that names gzip
  // outweighs the wildcard in either order, so "gzip;q=0, *" and "*, gzip;q=0" both refuse. A
  // client that prefers br still accepts gzip. Names are compared whole, which keeps "gzipped"
  // out, and spaces around the parts do not matter.
  const Case cases[] = {
      {u"", false},
      {u"gzip", true},
      {u"GZip", true},
      {u"x-gzip", true},
      {u"gzip, deflate, br", true},
      {u"deflate, br", false},
      {u"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {u"gzip;q=0", false},
      {u"gzip; q=0.000", false},
      {u"gzip;q=0.001", true},
      {u"gzip;Q=0", false},
      {u"*", true},
      {u"*;q=0", false},
      {u"gzip;q=0, *", false},
      {u"*, gzip;q=0", false},
      {u"identity", false},
      {u" gzip ; q=1 ", true},
      {u"gzipped", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.value));
    EXPECT_EQ(site::AcceptsGzip(c.value), c.accepts);
  }
}

TEST(TextCompressionTest, OnlyTextTypesAreCompressible) {
  struct Case {
    const char16_t* type;
    bool compressible;
  };
  // Case and parameters such as a charset do not change the answer. SVG counts as text although
  // its type begins with image/.
  const Case cases[] = {
      {u"text/html", true},
      {u"text/css", true},
      {u"text/javascript", true},
      {u"application/json", true},
      {u"image/svg+xml", true},
      {u"text/plain", true},
      {u"text/markdown", true},
      {u"text/xml", true},
      {u"application/xml", true},
      {u"Text/HTML", true},
      {u"text/html; charset=utf-8", true},
      {u"image/png", false},
      {u"application/zip", false},
      {u"video/mp4", false},
      {u"application/octet-stream", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.type));
    EXPECT_EQ(site::IsCompressibleType(c.type), c.compressible);
  }
}

TEST(TextCompressionTest, TheGzipTagIsWeakAndDistinctFromTheStrongOne) {
  // The suffix goes inside the closing quote, so the result is still one well-formed quoted tag.
  EXPECT_EQ(site::GzipTagOf(u"\"1a-400-17f\""), u"W/\"1a-400-17f-gzip\"");
  // Under weak comparison too, the identity form's tag is not the gzip one's.
  EXPECT_FALSE(site::NoneMatchLists(u"\"1a-400-17f\"", site::GzipTagOf(u"\"1a-400-17f\"")));
  EXPECT_TRUE(site::NoneMatchLists(u"W/\"1a-400-17f-gzip\"", site::GzipTagOf(u"\"1a-400-17f\"")));
}

TEST(TextCompressionTest, GzipFormsInflateToTheirBytes) {
  // Sizes 0 and 1 check that tiny input still gives a complete stream. 300000 bytes exceed the
  // 65536-byte chunk in Gunzip, so its loop has to run several times.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{1500}, size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string text = Css(size);
    const VxBytes form = site::GzipOf(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_GE(form.size(), 18u);  // gzip header and trailer
    EXPECT_EQ(form[0], 0x1f);
    EXPECT_EQ(form[1], 0x8b);
    EXPECT_EQ(Gunzip(std::string(form.begin(), form.end())), text);
    // Tiny texts are left out of the ratio check: the 18 bytes of header and trailer alone make
    // the form of a one-byte text larger than the text.
    if (size > 1000) {
      EXPECT_LT(form.size(), size / 2);
    }
  }
}

// ---- over a real server ------------------------------------------------------

class CompressedAnswers : public test::ServedSite {
 protected:
  // gtest builds a new fixture for each test, so the files are written afresh and a test may
  // rewrite them without affecting the next. The css member is initialised before this runs.
  void SetUp() override {
    ServedSite::SetUp();
    WriteFile(www / "style.css", css);
    WriteFile(www / "small.css", Css(1024));
    WriteFile(www / "photo.png", css);  // text bytes, but not a text type
    Start();
  }
  const std::string css = Css(100 * 1024);
};

TEST_F(CompressedAnswers, TextGoesOutGzipEncodedWithAWeakTagAndVary) {
  const RawResponse identity = Get("/style.css");
  // Extra header lines are passed as raw text, each with its own line ending.
  const RawResponse gzip = Get("/style.css", "Accept-Encoding: gzip, deflate\r\n");
  ASSERT_EQ(gzip.Status(), 200);
  EXPECT_EQ(gzip.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(gzip.Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(gzip.Header("Content-Length"), std::to_string(gzip.Body.size()));
  EXPECT_LT(gzip.Body.size(), css.size() / 2);
  EXPECT_EQ(Gunzip(gzip.Body), css);
  const std::string strong = identity.Header("ETag");
  // Drops the closing quote of the strong tag, then adds the suffix and a new quote: "abc" becomes
  // W/"abc-gzip".
  EXPECT_EQ(gzip.Header("ETag"), "W/" + strong.substr(0, strong.size() - 1) + "-gzip\"");
  // The identity answer says that it varies too, and is the file as it is.
  EXPECT_EQ(identity.Header("Vary"), "Accept-Encoding");
  EXPECT_FALSE(identity.HasHeader("Content-Encoding"));
  EXPECT_EQ(identity.Body, css);
  // HEAD: the same header, no body.
  const RawResponse head = Request("HEAD", "/style.css", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(head.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(head.Header("Content-Length"), gzip.Header("Content-Length"));
  EXPECT_EQ(head.Header("ETag"), gzip.Header("ETag"));
  EXPECT_TRUE(head.Body.empty());
}

TEST_F(CompressedAnswers, RangesRefusalsSmallFilesAndOtherTypesGoOutAsTheyAre) {
  struct Case {
    const char* name;
    const char* target;
    std::string headers;
    int status;
    // Whether the answer must carry Vary. It is expected wherever another Accept-Encoding could
    // have brought the gzip form, even if this answer is the plain one, and not for files that are
    // never compressed.
    bool vary;
  };
  // photo.png holds the same bytes as style.css, so only its type keeps it uncompressed. small.css
  // has a text type, so there it is the size: 1024 bytes are still too few.
  const Case cases[] = {
      {"a range", "/style.css", "Accept-Encoding: gzip\r\nRange: bytes=0-99\r\n", 206, true},
      {"gzip;q=0", "/style.css", "Accept-Encoding: gzip;q=0, *\r\n", 200, true},
      {"no Accept-Encoding", "/style.css", "", 200, true},
      {"1 KiB exactly", "/small.css", "Accept-Encoding: gzip\r\n", 200, false},
      {"not a text type", "/photo.png", "Accept-Encoding: gzip\r\n", 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawResponse response = Get(c.target, c.headers);
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_FALSE(response.HasHeader("Content-Encoding"));
    EXPECT_EQ(response.HasHeader("Vary"), c.vary);
    // Searching backwards from position 0 can only match at the start, so this checks that the tag
    // does not begin with W/ and is therefore strong.
    EXPECT_EQ(response.Header("ETag").rfind("W/", 0), std::string::npos);
    if (c.status == 206) {
      // Range ends are inclusive, so 0-99 is 100 bytes, counted in the uncompressed file.
      EXPECT_EQ(response.Body, css.substr(0, 100));
    }
  }
}

TEST_F(CompressedAnswers, TheWeakTagRevalidatesAndAChangedFileIsCompressedAgain) {
  const std::string gzipTag = Get("/style.css", "Accept-Encoding: gzip\r\n").Header("ETag");
  const RawResponse notModified =
      Get("/style.css", "Accept-Encoding: gzip\r\nIf-None-Match: " + gzipTag + "\r\n");
  EXPECT_EQ(notModified.Status(), 304);
  EXPECT_EQ(notModified.Header("ETag"), gzipTag);
  EXPECT_EQ(notModified.Header("Vary"), "Accept-Encoding");
  EXPECT_TRUE(notModified.Body.empty());
  // The identity form's strong tag does not validate the gzip form.
  const std::string strong = Get("/style.css").Header("ETag");
  EXPECT_EQ(
      Get("/style.css", "Accept-Encoding: gzip\r\nIf-None-Match: " + strong + "\r\n").Status(),
      200);

  // Rewritten in place with the same size and a time one second later:
  // the cached form of the old content must not come back.
  std::string changed = css;
  // The text begins with ".rule0", six characters, and the replacement has six too, so the size
  // stays at 102400 bytes.
  changed.replace(0, 6, "/*ok*/");
  WriteFile(www / "style.css", changed);
  // Set explicitly because both versions may be written within the same second; with equal sizes,
  // the time would then not tell them apart.
  SetModified(www / "style.css", std::time(nullptr) + 1);
  const RawResponse after = Get("/style.css", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(Gunzip(after.Body), changed);
  EXPECT_NE(after.Header("ETag"), gzipTag);
  // The tag of the old compressed form must no longer validate, or a client would keep the old
  // content.
  EXPECT_EQ(
      Get("/style.css", "Accept-Encoding: gzip\r\nIf-None-Match: " + gzipTag + "\r\n").Status(),
      200);
}

TEST_F(CompressedAnswers, CurlDecodesTheCompressedAnswerToTheFileBytes) {
  if (!test::HaveCurl()) GTEST_SKIP() << "curl is not installed";
  const fs::path out = folder / "out.css";
  // The body goes to the file, which leaves the size as curl's printed output. curl counts the
  // bytes as transferred, before decoding, so the number matches the compressed Content-Length and
  // shows that gzip really went over the wire.
  EXPECT_EQ(test::RunCurl("--compressed -o " + out.string() + " -w '%{size_download}' " +
                          Url("/style.css")),
            Get("/style.css", "Accept-Encoding: gzip\r\n").Header("Content-Length"));
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), css);
}

}  // namespace
