// Fuzzes what the request loop derives from the text of a request: the
// request line's parts and the refusal its form earns, the target's
// document, the header fields of the request record, the refusal of its
// header lines, the body framing its length and coding lines announce, the
// keep-alive decision and the method override, the Range text, the decoded
// parameters and chunk-size lines.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzSupport.h"
#include "core/StringList.h"
#include "core/TextEncoding.h"
#include "http/EntityRange.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPServerExceptions.h"
#include "http/HeaderList.h"
#include "http/HeaderValues.h"
#include "http/RequestFraming.h"
#include "http/RequestLoopText.h"
#include "http/RequestSyntax.h"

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
  const int refusal = http::RequestLineRefusalOf(line);
  FUZZ_CHECK(refusal == 0 || refusal == http::kMalformedHead ||
             refusal == http::kVersionNotSupported);
  try {
    const http::RequestLineParts parts = http::SplitRequestLine(line);
    if (refusal != http::kMalformedHead) {
      // Three parts after single spaces, the version HTTP/digit.digit.
      FUZZ_CHECK(http::IsHttpVersionText(parts.Version));
      FUZZ_CHECK((refusal == 0) == (parts.VersionMajor == 1));
      FUZZ_CHECK(parts.VersionMinor >= 0 && parts.VersionMinor <= 9);
      FUZZ_CHECK(!parts.Target.empty() && parts.Target.find(u' ') == String::npos);
      FUZZ_CHECK(http::IsToken(parts.Method));
    }
    (void)http::CommandTypeOf(parts.Method);
    String uri, query;
    http::SplitTarget(parts.Target, uri, query);
    FUZZ_CHECK(uri.find(u'?') == String::npos);
    String host;
    (void)http::DocumentOf(uri, host);
  } catch (const VxHTTPErrorParsingCommandError&) {
    // Only a line without a space is refused.
    FUZZ_CHECK(line.find(u' ') == String::npos);
    FUZZ_CHECK(refusal == http::kMalformedHead);
  }
}

// A framing that is not refused has one reading only: a length that every
// Content-Length element spells in digits, or a final chunked coding with
// no Content-Length beside it.
void CheckFraming(const VxHeaderList& headers, bool atLeastHTTP11) {
  const http::RequestFraming framing = http::FramingOf(headers, atLeastHTTP11);
  FUZZ_CHECK(framing.Refusal == 0 || framing.Refusal == 400 || framing.Refusal == 501);
  if (framing.Refusal != 0) {
    FUZZ_CHECK(framing.Kind == http::BodyFraming::kNone);
    return;
  }
  const int lengths = headers.CountOfName(u"Content-Length");
  const int codings = headers.CountOfName(u"Transfer-Encoding");
  FUZZ_CHECK(lengths == 0 || codings == 0);
  switch (framing.Kind) {
    case http::BodyFraming::kLength: {
      FUZZ_CHECK(lengths > 0 && framing.Length >= 0);
      VxStringList values;
      headers.Extract(u"Content-Length", &values);
      for (int i = 0; i < values.Count(); ++i) {
        for (const String& element : http::ListElementsOf(values[i])) {
          for (const char16_t c : element) FUZZ_CHECK(c >= u'0' && c <= u'9');
        }
      }
      break;
    }
    case http::BodyFraming::kChunked: {
      FUZZ_CHECK(atLeastHTTP11 && codings > 0 && framing.Length == -1);
      const std::vector<String> elements =
          http::ListElementsOf(headers.CombinedValues(u"Transfer-Encoding"));
      FUZZ_CHECK(elements.size() == 1 && core::SameText(elements[0], u"chunked"));
      break;
    }
    case http::BodyFraming::kNone:
      FUZZ_CHECK(lengths == 0 && framing.Length == -1);
      break;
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
  const int linesRefusal = http::HeaderLinesRefusalOf(request.RawHeaders());
  FUZZ_CHECK(linesRefusal == 0 || linesRefusal == http::kMalformedHead);
  if (linesRefusal == 0) FUZZ_CHECK(request.RawHeaders().CountOfName(u"Host") <= 1);
  CheckFraming(request.RawHeaders(), true);
  CheckFraming(request.RawHeaders(), false);
  // "close" anywhere in the Connection lines closes.
  if (http::ListHasToken(request.Connection(), u"close")) {
    FUZZ_CHECK(http::CloseConnectionFor(true, true, request.Connection()));
    FUZZ_CHECK(http::CloseConnectionFor(true, false, request.Connection()));
  }
  const String command = http::CommandOf(u"GET", request.MethodOverride());
  FUZZ_CHECK(command != u"HEAD");
  FUZZ_CHECK(http::CommandOf(u"HEAD", request.MethodOverride()) == u"HEAD");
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
