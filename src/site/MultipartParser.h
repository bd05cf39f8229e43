// The reading of a multipart/form-data body (RFC 7578 over RFC 2046) as its
// bytes arrive, in pieces of any size: each part's headers, then its data
// handed on in pieces, so a part of any size passes through a bounded
// buffer (the delimiter's length plus the piece fed, or the part's
// headers, at most kMaxPartHeaderBytes).
//
// Tolerant where senders differ: part header lines may end with LF alone,
// blanks may follow a delimiter, a preamble before the first delimiter and
// an epilogue after the last are skipped. The delimiter itself is CR LF
// "--" boundary, as everyone sends it.
//
// Pure: bytes in, calls out. One owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Text.h"

namespace site {

// Largest header block of one part, line ends included.
inline constexpr size_t kMaxPartHeaderBytes = size_t{16} * 1024;  // bytes
// Longest boundary RFC 2046 allows.
inline constexpr size_t kMaxBoundaryLength = 70;  // characters

// What a part's headers say of it; texts as the bytes sent.
struct PartHeaders {
  // The form field's name (Content-Disposition "name").
  std::string name;
  // The file's name: "filename*" (UTF-8 or ASCII, percent-decoded) when
  // given, else "filename"; none for a field that is not a file.
  std::optional<std::string> fileName;
  // The part's Content-Type, empty when not given.
  std::string contentType;
};

// What the parser tells, in the order of the body.
class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  virtual void PartStart(const PartHeaders& headers) = 0;
  // The next bytes of the current part's data (never empty).
  virtual void PartData(const uint8_t* data, size_t size) = 0;
  // The current part's data is whole.
  virtual void PartEnd() = 0;
};

enum class MultipartError {
  kNone,
  kMalformed,        // a delimiter followed by anything but "--" or a line end
  kHeadersTooLarge,  // a part's header block above kMaxPartHeaderBytes
  kTruncated,        // the body ended before the closing delimiter
};

class MultipartParser {
 public:
  // `boundary`: the Content-Type's boundary parameter (BoundaryOf).
  explicit MultipartParser(std::string_view boundary);

  // Reads the next `size` bytes of the body, calling `sink` for what they
  // complete. False once an error was met (then and on every later call);
  // bytes after the closing delimiter are ignored.
  bool Feed(const uint8_t* data, size_t size, MultipartSink& sink);
  // The body ended: false (kTruncated) unless the closing delimiter was
  // read. A part cut short gets no PartEnd.
  bool Finish();

  // Whether the closing delimiter was read.
  bool Done() const { return FStage == Stage::kDone; }
  MultipartError Error() const { return FError; }

 private:
  enum class Stage { kPreamble, kAfterDelimiter, kHeaders, kData, kDone, kFailed };

  // Runs the stages over FBuffer as far as its bytes allow.
  void Run(MultipartSink& sink);
  bool RunPreamble();
  bool RunAfterDelimiter();
  bool RunHeaders(MultipartSink& sink);
  bool RunData(MultipartSink& sink);
  void Fail(MultipartError error);

  std::string FDelimiter;    // CR LF "--" boundary
  std::string FBuffer;       // bytes received and not yet consumed
  std::string FHeaderBlock;  // the current part's header lines so far, LF-separated
  Stage FStage = Stage::kPreamble;
  MultipartError FError = MultipartError::kNone;
};

// The boundary of a Content-Type value "multipart/form-data; boundary=...",
// unquoted; none when the type is another, the parameter is missing, or
// its value is empty or longer than kMaxBoundaryLength.
std::optional<std::string> BoundaryOf(StringView contentType);

// The parameters of a part's Content-Disposition value ("form-data;
// name=\"f\"; filename=\"a.txt\""): parameters split at ';' outside quotes,
// quoted values with "\\\"" and "\\\\" escapes (any other backslash kept,
// as old browsers sent Windows paths), then "%22", "%0D" and "%0A" decoded
// as browsers write those three characters. "filename*=UTF-8''%E2%82%AC"
// wins over "filename". Headers without a Content-Disposition give a part
// with an empty name and no file name.
PartHeaders PartHeadersOf(std::string_view headerBlock);

}  // namespace site
