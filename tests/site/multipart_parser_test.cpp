// The multipart/form-data reader: a table of bodies read whole, split at
// every offset and byte by byte (the boundary split across reads, a
// boundary's start inside the data, a missing closing delimiter, quoted
// names with ';' and '"', UTF-8 names), the boundary of a Content-Type, and
// a large part that never piles up in the reader's buffer.
#include "site/MultipartParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using site::MultipartError;
using site::MultipartParser;
using site::PartHeaders;

// What the reader told, as text: "[name|file]data" per part, "[name]"
// without a file name, "+" after a part's end.
class Recorder : public site::MultipartSink {
 public:
  void PartStart(const PartHeaders& headers) override {
    text += "[" + headers.name;
    // An absent file name and an empty one print differently, "[f]" and "[f|]", so the two can't
    // be confused in a comparison.
    if (headers.fileName) text += "|" + *headers.fileName;
    text += "]";
  }
  void PartData(const uint8_t* data, size_t size) override {
    // The reader must not report empty pieces: an empty file gives a start and an end with no data
    // call between them.
    EXPECT_GT(size, 0u);
    // Pieces are joined without a mark, so the text is the same however the reader cuts the data,
    // and outcomes of different splits can be compared directly.
    text.append(reinterpret_cast<const char*>(data), size);
  }
  void PartEnd() override { text += "+"; }
  std::string text;
};

struct Outcome {
  std::string text;
  MultipartError error = MultipartError::kNone;
};

// Reads `body` fed in pieces of `piece` bytes (0: whole).
Outcome Read(const std::string& body, size_t piece, const std::string& boundary = "XyZ") {
  MultipartParser parser(boundary);
  Recorder recorder;
  // A whole read takes the body's size as its step, but at least 1, so the step is never zero even
  // for an empty body.
  const size_t step = piece == 0 ? std::max<size_t>(body.size(), 1) : piece;
  for (size_t at = 0; at < body.size(); at += step) {
    const std::string part = body.substr(at, step);
    // Feed returns false once the reading has failed, and nothing more is given to it.
    if (!parser.Feed(reinterpret_cast<const uint8_t*>(part.data()), part.size(), recorder)) break;
  }
  // Called even after a failed Feed. Its result isn't needed, because Error() tells the outcome;
  // an error found earlier, such as kMalformed, must survive this call.
  parser.Finish();
  return {recorder.text, parser.Error()};
}

// Reads `body` split in two at each offset.
Outcome ReadSplitAt(const std::string& body, size_t at) {
  MultipartParser parser("XyZ");
  Recorder recorder;
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  // At offset 0 the first piece is empty, and at the body's size the second one is, so the reader
  // must also take a feed of no bytes.
  if (parser.Feed(bytes, at, recorder)) parser.Feed(bytes + at, body.size() - at, recorder);
  parser.Finish();
  return {recorder.text, parser.Error()};
}

struct Case {
  const char* name;
  std::string body;
  // What the sink was told, even when the reading ends in an error: parts and data delivered
  // before the failure stay in the text.
  std::string want;
  MultipartError error = MultipartError::kNone;
};

std::vector<Case> Cases() {
  // The line end before a delimiter belongs to the delimiter, so "hello\r\n--XyZ--" yields just
  // "hello". A part ends as soon as its delimiter is complete, before the bytes after it are
  // judged: "A\r\n--XyZ" cut there gives "A+" with kTruncated, and "\r\n--XyZa" still gives the
  // "+" before kMalformed. In a quoted name a backslash escapes a quote, yet the ones in
  // C:\dir\a.txt are kept.
  return {
      {"one file",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
       "Content-Type: text/plain\r\n\r\nhello\r\n--XyZ--\r\n",
       "[f|a.txt]hello+"},
      {"two files and a field",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\nA\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\ntext\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b\"\r\n\r\nBB\r\n"
       "--XyZ--",
       "[f|a]A+[note]text+[f|b]BB+"},
      {"preamble and epilogue skipped",
       "ignored\r\n--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n"
       "x\r\n--XyZ--\r\nignored too --XyZ\r\n",
       "[f|a]x+"},
      {"a delimiter followed by a letter ends the reading",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n"
       "1\r\n--Xy 2\r\n-- 3\r\n--XyZa 4\n--XyZ\r\r\n--XyZ--",
       "[f|a]1\r\n--Xy 2\r\n-- 3+", MultipartError::kMalformed},
      {"data holding CR LF and dashes",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n"
       "\r\n\r\n--\r\n-\r\n--Xy\r\n--XyZ--",
       "[f|a]\r\n\r\n--\r\n-\r\n--Xy+"},
      {"empty file",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"e\"\r\n\r\n\r\n--XyZ--",
       "[f|e]+"},
      {"LF alone ends header lines",
       "--XyZ\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\n\nbody\r\n--XyZ--",
       "[f|a]body+"},
      {"blanks after the delimiter",
       "--XyZ  \t\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\nz\r\n"
       "--XyZ--",
       "[f|a]z+"},
      {"quoted name with ';' and escaped '\"'",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a;b\\\"c.txt\"\r\n\r\n"
       "q\r\n--XyZ--",
       "[f|a;b\"c.txt]q+"},
      {"browser's %22 for '\"'",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"say %22hi%22.txt\"\r\n"
       "\r\nq\r\n--XyZ--",
       "[f|say \"hi\".txt]q+"},
      {"Windows path kept with its backslashes",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"C:\\dir\\a.txt\"\r\n\r\n"
       "w\r\n--XyZ--",
       "[f|C:\\dir\\a.txt]w+"},
      {"UTF-8 name as sent",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\xC3\xA9t\xC3\xA9 "
       "\xE2\x82\xAC.txt\"\r\n\r\nu\r\n--XyZ--",
       "[f|\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt]u+"},
      {"filename* wins",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"plain.txt\"; "
       "filename*=UTF-8''%E2%82%AC%20rate.txt\r\n\r\nv\r\n--XyZ--",
       "[f|\xE2\x82\xAC rate.txt]v+"},
      {"header names in any case, unquoted values",
       "--XyZ\r\ncontent-DISPOSITION: form-data; NAME=f; FileName=b.bin\r\n\r\nv\r\n--XyZ--",
       "[f|b.bin]v+"},
      {"missing closing delimiter",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\ncut", "[f|a]",
       MultipartError::kTruncated},
      {"ends after a delimiter",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\nA\r\n--XyZ",
       "[f|a]A+", MultipartError::kTruncated},
      {"no delimiter at all", "just some bytes", "", MultipartError::kTruncated},
      {"garbage after a delimiter", "--XyZ!\r\n\r\n\r\n--XyZ--", "", MultipartError::kMalformed},
  };
}

TEST(MultipartParserTest, BodiesReadAlikeWholeSplitAnywhereAndByteByByte) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Outcome whole = Read(c.body, 0);
    EXPECT_EQ(whole.text, c.want);
    EXPECT_EQ(whole.error, c.error);
    const Outcome bytes = Read(c.body, 1);
    EXPECT_EQ(bytes.text, c.want);
    EXPECT_EQ(bytes.error, c.error);
    // Both ends are included, so a body of n bytes is read n + 1 times, once for each place a read
    // could stop.
    for (size_t at = 0; at <= c.body.size(); ++at) {
      SCOPED_TRACE(at);
      const Outcome split = ReadSplitAt(c.body, at);
      // Stops at the first wrong offset, since one fault would otherwise be reported again for
      // many of the others.
      ASSERT_EQ(split.text, c.want);
      ASSERT_EQ(split.error, c.error);
    }
  }
}

TEST(MultipartParserTest, HeaderBlockAboveItsLimitIsRefused) {
  // The long value alone is as big as the limit, so with the names and line ends around it the
  // block is surely above it.
  const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\nX-Long: " +
                           std::string(site::kMaxPartHeaderBytes, 'h') + "\r\n\r\nx\r\n--XyZ--";
  EXPECT_EQ(Read(body, 0).error, MultipartError::kHeadersTooLarge);
  // In pieces of 100 bytes no single feed comes near the block's full size, so the limit must
  // apply to what has gathered over several feeds.
  EXPECT_EQ(Read(body, 100).error, MultipartError::kHeadersTooLarge);
  // An endless header line with no line end at all.
  EXPECT_EQ(Read("--XyZ\r\n" + std::string(site::kMaxPartHeaderBytes + 10, 'h'), 1000).error,
            MultipartError::kHeadersTooLarge);
}

// A part of several megabytes passes in pieces: the reader hands each
// piece on, keeping back at most a delimiter's length.
class SizeRecorder : public site::MultipartSink {
 public:
  void PartStart(const PartHeaders&) override {}
  void PartData(const uint8_t*, size_t size) override {
    total += size;
    // The largest single call shows whether the reader passes data on as it comes or gathers it
    // first.
    largest = std::max(largest, size);
  }
  void PartEnd() override { ++ended; }
  size_t total = 0;
  size_t largest = 0;
  int ended = 0;
};

TEST(MultipartParserTest, LargePartPassesThroughInPieces) {
  MultipartParser parser("XyZ");
  SizeRecorder recorder;
  const std::string head =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big\"\r\n\r\n";
  // Fed apart from the data, so that the totals below count the part's body alone.
  ASSERT_TRUE(parser.Feed(reinterpret_cast<const uint8_t*>(head.data()), head.size(), recorder));
  const std::string piece(64 * 1024, '\r');  // every byte may begin a delimiter
  constexpr int kPieces = 64;
  // The delimiter here is 7 bytes, CR LF, two dashes and XyZ, so the 9 allowed below leaves a
  // little room. After the first piece of 65536 bytes, at least 65527 must have reached the sink.
  for (int i = 0; i < kPieces; ++i) {
    ASSERT_TRUE(
        parser.Feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), recorder));
    // Only the delimiter's length minus one byte is held back.
    EXPECT_GE(recorder.total + 9, static_cast<size_t>(i + 1) * piece.size());
  }
  // Follows a run of CRs, so the reader must take only the last CR as the delimiter's start and
  // give back those before it as data.
  const std::string tail = "\r\n--XyZ--";
  ASSERT_TRUE(parser.Feed(reinterpret_cast<const uint8_t*>(tail.data()), tail.size(), recorder));
  EXPECT_TRUE(parser.Finish());
  // 64 pieces of 65536 bytes make 4194304: each held-back byte must come out in the end, and none
  // of the delimiter's may be counted.
  EXPECT_EQ(recorder.total, kPieces * piece.size());
  // A call may join bytes held back earlier to a new piece, but never several pieces together.
  EXPECT_LE(recorder.largest, piece.size() + 9);
  EXPECT_EQ(recorder.ended, 1);
}

TEST(MultipartParserTest, BoundaryOfContentType) {
  struct BoundaryCase {
    const char16_t* contentType;
    std::optional<std::string> want;
  };
  // The type is matched whatever its case and must be multipart/form-data. Quotes let the boundary
  // hold blanks and ';', and other parameters may come before it. An empty boundary counts as
  // none.
  const BoundaryCase cases[] = {
      {u"multipart/form-data; boundary=abc", "abc"},
      {u"Multipart/Form-Data;boundary=\"a b;c\"", "a b;c"},
      {u"multipart/form-data; charset=utf-8; boundary=----x", "----x"},
      {u"multipart/form-data", std::nullopt},
      {u"multipart/form-data; boundary=", std::nullopt},
      {u"multipart/mixed; boundary=abc", std::nullopt},
      {u"application/x-www-form-urlencoded", std::nullopt},
      {u"", std::nullopt},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(core::ToUtf8(c.contentType));
    EXPECT_EQ(site::BoundaryOf(c.contentType), c.want);
  }
  // A boundary of exactly the limit is accepted; one byte more gives no boundary at all, not a
  // shortened one.
  const std::string longest(site::kMaxBoundaryLength, 'b');
  EXPECT_EQ(site::BoundaryOf(u"multipart/form-data; boundary=" + core::FromUtf8(longest)), longest);
  EXPECT_EQ(site::BoundaryOf(u"multipart/form-data; boundary=" + core::FromUtf8(longest + "b")),
            std::nullopt);
}

TEST(MultipartParserTest, PartHeadersOfFormFields) {
  const PartHeaders field = site::PartHeadersOf("Content-Disposition: form-data; name=\"note\"\n");
  EXPECT_EQ(field.name, "note");
  // No file name at all marks a plain field, unlike the empty name of a file input checked below.
  EXPECT_FALSE(field.fileName.has_value());
  // A folded line continues the one before; an empty file input names "".
  const PartHeaders folded = site::PartHeadersOf(
      "Content-Disposition: form-data;\n name=\"f\"; filename=\"\"\nContent-Type: a/b\n");
  EXPECT_EQ(folded.name, "f");
  // Must hold before the name is read, as dereferencing an empty optional is undefined.
  ASSERT_TRUE(folded.fileName.has_value());
  EXPECT_EQ(*folded.fileName, "");
  EXPECT_EQ(folded.contentType, "a/b");
  // Another charset than UTF-8 in filename* leaves filename.
  const PartHeaders latin = site::PartHeadersOf(
      "Content-Disposition: form-data; name=f; filename=\"a.txt\"; filename*=ISO-8859-1''%E9\n");
  EXPECT_EQ(latin.fileName, "a.txt");
}

}  // namespace
