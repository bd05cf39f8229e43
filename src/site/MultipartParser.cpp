/*
 * Splits a multipart/form-data body into parts as it arrives, in pieces of whatever size. Feed
 * adds bytes to FBuffer and Run drives the stages over them: preamble, delimiter, headers, data,
 * back to delimiter, until the closing delimiter or an error. Each stage consumes what it
 * understood and leaves the rest in FBuffer for the next call, so a delimiter or header line may
 * straddle two pieces. The sink gets PartStart, PartData zero or more times, then PartEnd; a part
 * cut short gets no PartEnd. BoundaryOf reads the boundary from the request's content type, and
 * Finish tells whether the body was whole.
 */
#include "site/MultipartParser.h"

#include <algorithm>
#include <vector>

#include "core/Text.h"

namespace site {
namespace {

// Blanks allowed between a delimiter and its line end ("transport
// padding"); more is no delimiter line.
constexpr size_t kMaxPadding = 256;  // bytes

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Every "%XY" decoded.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" cut short, or not followed by two hex digits, is kept as it is: "50%" stays "50%".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The three escapes browsers write in form names: '"', CR and LF.
std::string FormEscapesDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Other escapes stay untouched, since browsers do not escape a plain "%" here: "a%22b%41"
    // becomes a"b%41, where PercentDecoded would give a"bA.
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string_view code = text.substr(i + 1, 2);
      const char decoded = SameAscii(code, "22")   ? '"'
                           : SameAscii(code, "0D") ? '\r'
                           : SameAscii(code, "0A") ? '\n'
                                                   : '\0';
      if (decoded != '\0') {
        out += decoded;
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

struct Parameter {
  std::string name;  // lower-cased
  std::string value;
  bool quoted = false;
};

// The parameters after the first ';' of a header value.
std::vector<Parameter> ParametersOf(std::string_view value) {
  // The value form-data; name="f"; filename="a;b.txt" gives name = f and filename = a;b.txt: a ";"
  // inside quotes does not end the parameter.
  std::vector<Parameter> parameters;
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // the ';'
    const size_t equals = value.find_first_of("=;", i);
    // A piece without "=" is skipped; `i` is then at the next ";", or at npos, which ends the
    // loop.
    if (equals == std::string_view::npos || value[equals] == ';') {
      i = equals;
      continue;
    }
    Parameter parameter;
    for (char c : Trim(value.substr(i, equals - i))) parameter.name += Lower(c);
    i = equals + 1;
    while (i < value.size() && IsBlank(value[i])) ++i;
    if (i < value.size() && value[i] == '"') {
      parameter.quoted = true;
      ++i;
      while (i < value.size() && value[i] != '"') {
        if (value[i] == '\\' && i + 1 < value.size() &&
            (value[i + 1] == '"' || value[i + 1] == '\\')) {
          ++i;
        }
        parameter.value += value[i++];
      }
      // The closing quote (or the end of a value cut short), then up to ';'.
      i = value.find(';', i);
    } else {
      const size_t end = value.find(';', i);
      parameter.value = std::string(
          Trim(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
      i = end;
    }
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

// "UTF-8''%E2%82%AC.txt" (RFC 8187): the decoded bytes; none for another
// charset than UTF-8 or US-ASCII.
std::optional<std::string> ExtendedValue(std::string_view value) {
  const size_t firstQuote = value.find('\'');
  if (firstQuote == std::string_view::npos) return std::nullopt;
  const size_t secondQuote = value.find('\'', firstQuote + 1);
  if (secondQuote == std::string_view::npos) return std::nullopt;
  const std::string_view charset = value.substr(0, firstQuote);
  if (!SameAscii(charset, "utf-8") && !SameAscii(charset, "us-ascii")) return std::nullopt;
  return PercentDecoded(value.substr(secondQuote + 1));
}

}  // namespace

MultipartParser::MultipartParser(std::string_view boundary)
    // The body's first delimiter may open it without a line end before it:
    // one is supposed, so every delimiter reads alike.
    : FDelimiter("\r\n--" + std::string(boundary)), FBuffer("\r\n") {}

// After the closing delimiter further bytes are dropped and the answer stays true; after a failure
// it stays false. Either way the sink is not called again.
bool MultipartParser::Feed(const uint8_t* data, size_t size, MultipartSink& sink) {
  if (FStage == Stage::kFailed) return false;
  if (FStage == Stage::kDone) return true;
  FBuffer.append(reinterpret_cast<const char*>(data), size);
  Run(sink);
  return FStage != Stage::kFailed;
}

// To be called after the last Feed: only the closing delimiter makes a body whole, so input that
// stops in another stage becomes kTruncated. An earlier error is kept.
bool MultipartParser::Finish() {
  if (FStage == Stage::kDone) return true;
  if (FStage != Stage::kFailed) Fail(MultipartError::kTruncated);
  return false;
}

// A stage function must return false right after calling this, since the buffer it was reading is
// gone. The first error is final: no stage leads out of kFailed.
void MultipartParser::Fail(MultipartError error) {
  FStage = Stage::kFailed;
  FError = error;
  FBuffer.clear();
  FBuffer.shrink_to_fit();
}

void MultipartParser::Run(MultipartSink& sink) {
  for (;;) {
    // True when a stage has finished and FBuffer may already hold input for the next one; false
    // means wait for the next Feed, or stop after Fail.
    bool more = false;
    switch (FStage) {
      case Stage::kPreamble:
        more = RunPreamble();
        break;
      case Stage::kAfterDelimiter:
        more = RunAfterDelimiter();
        break;
      case Stage::kHeaders:
        more = RunHeaders(sink);
        break;
      case Stage::kData:
        more = RunData(sink);
        break;
      case Stage::kDone:
        FBuffer.clear();  // the epilogue
        return;
      case Stage::kFailed:
        return;
    }
    if (!more) return;
  }
}

bool MultipartParser::RunPreamble() {
  const size_t found = FBuffer.find(FDelimiter);
  if (found == std::string::npos) {
    // Only what may begin a delimiter is kept.
    const size_t keep = std::min(FBuffer.size(), FDelimiter.size() - 1);
    // With the boundary "AB" the delimiter is 6 bytes long and the last 5 bytes are kept: a whole
    // delimiter would have been found above, so at most 5 bytes of one can be waiting here.
    FBuffer.erase(0, FBuffer.size() - keep);
    return false;
  }
  FBuffer.erase(0, found + FDelimiter.size());
  FStage = Stage::kAfterDelimiter;
  return true;
}

bool MultipartParser::RunAfterDelimiter() {
  // One byte cannot tell the "--" of the closing delimiter from a malformed "-x".
  if (FBuffer.size() < 2) return false;
  if (FBuffer[0] == '-' && FBuffer[1] == '-') {
    FStage = Stage::kDone;
    return true;
  }
  size_t i = 0;
  while (i < FBuffer.size() && (IsBlank(FBuffer[i]) || FBuffer[i] == '\r')) ++i;
  if (i == FBuffer.size()) {
    // Nothing but padding so far: the line end may come with the next piece, but the wait is
    // capped so that blanks cannot pile up in FBuffer.
    if (i > kMaxPadding) Fail(MultipartError::kMalformed);
    return false;
  }
  // Blanks, then CR LF or LF alone, and nothing else.
  if (FBuffer[i] != '\n' || i > kMaxPadding) {
    Fail(MultipartError::kMalformed);
    return false;
  }
  FBuffer.erase(0, i + 1);
  FHeaderBlock.clear();
  FStage = Stage::kHeaders;
  return true;
}

bool MultipartParser::RunHeaders(MultipartSink& sink) {
  for (;;) {
    const size_t lineEnd = FBuffer.find('\n');
    if (lineEnd == std::string::npos) {
      // The unfinished line counts too, so a header line that never ends fails instead of filling
      // memory. FHeaderBlock starts empty for each part, which makes the limit one per part.
      if (FHeaderBlock.size() + FBuffer.size() > kMaxPartHeaderBytes) {
        Fail(MultipartError::kHeadersTooLarge);
      }
      return false;
    }
    if (FHeaderBlock.size() + lineEnd + 1 > kMaxPartHeaderBytes) {
      Fail(MultipartError::kHeadersTooLarge);
      return false;
    }
    std::string_view line(FBuffer.data(), lineEnd);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      FBuffer.erase(0, lineEnd + 1);
      const PartHeaders headers = PartHeadersOf(FHeaderBlock);
      FHeaderBlock.clear();
      FStage = Stage::kData;
      sink.PartStart(headers);
      return true;
    }
    // Copied before the erase, because `line` is a view into FBuffer. Its CR is already gone, so
    // PartHeadersOf can split on LF alone.
    FHeaderBlock.append(line);
    FHeaderBlock += '\n';
    FBuffer.erase(0, lineEnd + 1);
  }
}

bool MultipartParser::RunData(MultipartSink& sink) {
  // The delimiter begins with CR LF, so the line end before it is not part of the content: "abc",
  // CR LF, "--AB" delivers just "abc".
  const size_t found = FBuffer.find(FDelimiter);
  if (found == std::string::npos) {
    // The tail that may begin a delimiter waits for the next bytes.
    const size_t keep = std::min(FBuffer.size(), FDelimiter.size() - 1);
    const size_t ready = FBuffer.size() - keep;
    if (ready > 0) {
      // With 100 bytes in FBuffer and a 6-byte delimiter, 95 go to the sink now and 5 wait.
      sink.PartData(reinterpret_cast<const uint8_t*>(FBuffer.data()), ready);
      FBuffer.erase(0, ready);
    }
    return false;
  }
  if (found > 0) sink.PartData(reinterpret_cast<const uint8_t*>(FBuffer.data()), found);
  FBuffer.erase(0, found + FDelimiter.size());
  FStage = Stage::kAfterDelimiter;
  sink.PartEnd();
  return true;
}

std::optional<std::string> BoundaryOf(StringView contentType) {
  const std::string value = core::ToUtf8(contentType);
  const std::string_view type = Trim(std::string_view(value).substr(0, value.find(';')));
  if (!SameAscii(type, "multipart/form-data")) return std::nullopt;
  for (const Parameter& parameter : ParametersOf(value)) {
    if (parameter.name != "boundary") continue;
    // An empty or overlong boundary ends the search with nothing; a second one is not looked for.
    if (parameter.value.empty() || parameter.value.size() > kMaxBoundaryLength) return std::nullopt;
    return parameter.value;
  }
  return std::nullopt;
}

PartHeaders PartHeadersOf(std::string_view headerBlock) {
  PartHeaders headers;
  // Lines joined: one beginning with a blank continues the one before.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < headerBlock.size()) {
    size_t end = headerBlock.find('\n', start);
    if (end == std::string_view::npos) end = headerBlock.size();
    const std::string_view line = headerBlock.substr(start, end - start);
    if (!line.empty() && IsBlank(line.front()) && !lines.empty()) {
      lines.back() += ' ';
      lines.back() += Trim(line);
    } else {
      lines.emplace_back(line);
    }
    start = end + 1;
  }
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name = Trim(std::string_view(line).substr(0, colon));
    const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
    if (SameAscii(name, "content-type")) {
      headers.contentType = std::string(value);
      continue;
    }
    if (!SameAscii(name, "content-disposition")) continue;
    // Held apart until the parameters are all read, so that filename* wins over filename whichever
    // comes first: filename="e.txt"; filename*=UTF-8''%C3%A9.txt gives the UTF-8 bytes of "é.txt".
    std::optional<std::string> extended;
    for (const Parameter& parameter : ParametersOf(value)) {
      if (parameter.name == "name") {
        headers.name = FormEscapesDecoded(parameter.value);
      } else if (parameter.name == "filename") {
        headers.fileName = FormEscapesDecoded(parameter.value);
      } else if (parameter.name == "filename*" && !parameter.quoted) {
        if (std::optional<std::string> decoded = ExtendedValue(parameter.value)) {
          extended = std::move(decoded);
        }
      }
    }
    if (extended) headers.fileName = std::move(extended);
  }
  return headers;
}

}  // namespace site
