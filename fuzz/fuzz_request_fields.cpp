// Fuzzes what the request loop derives from the text of a request: the
// request line's parts, the target's document, the header fields of the
// request record, the Range text, the decoded parameters and chunk-size
// lines.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzSupport.h"
#include "core/StringList.h"
#include "core/TextEncoding.h"
#include "http/EntityRange.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPServerExceptions.h"
#include "http/RequestLoopText.h"

namespace {

// The lines of `text` as ReadLn gives them: broken at LF, a CR before the LF
// dropped.
std::vector<String> LinesOf(const String& text) {
  std::vector<String> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == String::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == u'\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

void CheckRequestLine(const String& line) {
  try {
    const http::RequestLineParts parts = http::SplitRequestLine(line);
    (void)http::CommandTypeOf(parts.Method);
    String uri, query;
    http::SplitTarget(parts.Target, uri, query);
    FUZZ_CHECK(uri.find(u'?') == String::npos);
    String host;
    (void)http::DocumentOf(uri, host);
  } catch (const VxHTTPErrorParsingCommandError&) {
    // Only a line without a space is refused.
    FUZZ_CHECK(line.find(u' ') == String::npos);
  }
}

// The number of lines DecodeParams makes of `text`: one per '&'-separated
// piece, a final '&' adding none.
int ExpectedParamCount(const String& text) {
  if (text.empty()) return 0;
  int pieces = 1;
  for (const char16_t c : text) pieces += c == u'&' ? 1 : 0;
  return text.back() == u'&' ? pieces - 1 : pieces;
}

void CheckRanges(const String& text) {
  VxEntityRanges ranges;
  ranges.SetText(text);
  FUZZ_CHECK(!ranges.Units().empty());
  const String written = ranges.Text();
  VxEntityRanges again;
  again.SetText(written);
  FUZZ_CHECK(again.Text() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text = BytesToText(fuzz::BytesOf(data, size), EncodingOfKind(tekASCII));
  const std::vector<String> lines = LinesOf(text);
  if (lines.empty()) return 0;

  CheckRequestLine(lines[0]);

  VxHTTPRequestInfo request(nullptr);
  for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) request.RawHeaders().Add(lines[i]);
  request.ParseRawHeaders();
  FUZZ_CHECK(request.HasContentLength() == (request.ContentLength() >= 0));
  CheckRanges(request.RawHeaders().Values(u"Range"));

  // Query and form parameters, decoded with the charset the headers named.
  const String params = lines.size() > 1 ? lines.back() : lines[0];
  request.DecodeParams(params);
  FUZZ_CHECK(request.Params().Count() == ExpectedParamCount(params));

  for (const String& line : lines) {
    // A size is read only from hexadecimal digits, and never beyond the limit.
    const std::optional<int64_t> chunk = http::ChunkSizeOf(line);
    if (chunk) {
      FUZZ_CHECK(*chunk >= 0 && *chunk <= http::kMaxChunkSize);
      const String sizeText = core::Trim(StringView(line).substr(0, line.find(u';')));
      FUZZ_CHECK(!sizeText.empty());
      for (const char16_t c : sizeText) {
        FUZZ_CHECK((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                   (c >= u'A' && c <= u'F'));
      }
    }
    CheckRanges(line);
  }
  return 0;
}
