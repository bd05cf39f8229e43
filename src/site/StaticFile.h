// A file of the site as the answer to a request, beyond its bytes: the
// validators a client caches it by (Last-Modified and a strong ETag), the
// preconditions that refuse it with 412 (If-Match, which takes precedence,
// and If-Unmodified-Since), the conditions under which it answers "not
// modified" (If-None-Match, which takes precedence, and If-Modified-Since),
// one byte range of it (Range, under If-Range) and the charset of UTF-8
// text (TextCharset.h). They are evaluated in the order of RFC 9110, 13.2.2.
//
// Conditions apply to GET and HEAD, ranges to GET only (HEAD gives the same
// header as a plain GET); a POST gets the whole file as before. Several
// ranges in one request get the whole file, as RFC 9110 allows.
//
// Text files above kMinCompressedFileSize go out gzip-encoded to a GET or
// HEAD without Range whose Accept-Encoding accepts gzip
// (TextCompression.h), with the weak tag of that form; every answer about
// such a file says "Vary: Accept-Encoding".
//
// Pure functions except AnswerWithFile, which asks the open file for its
// status and start. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/Text.h"

class VxFileStream;
class VxHTTPRequestInfo;
class VxHTTPResponseInfo;

namespace site {

class CompressedTextCache;

// The Cache-Control of the site's files and listings: a cache may keep them
// but asks again before each use, so an edited file shows at the next load
// and an unchanged one costs a 304 (by its ETag and Last-Modified).
inline constexpr StringView kRevalidate = u"no-cache";

// The reason text of 416, which the engine's status table lacks.
inline constexpr StringView kRangeNotSatisfiableText = u"Plage non satisfaisable";

// The version of a file the validators describe.
struct FileVersion {
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedSeconds = 0;      // since the epoch, UTC
  int64_t modifiedNanoseconds = 0;  // the same instant in nanoseconds
};

// The strong entity tag of a version: inode, size and modification time in
// nanoseconds, in hexadecimal, between double quotes ("1a2b-400-17f...").
// Any change of content that the file system records changes it.
String EntityTagOf(const FileVersion& version);
// EntityTagOf into `tag`'s own memory.
void EntityTagInto(const FileVersion& version, String& tag);

// Whether an If-None-Match value is "*" or lists `tag`, comparing weakly
// (a "W/" before either side is ignored).
bool NoneMatchLists(StringView ifNoneMatch, StringView tag);
// Whether an If-Match value is "*" or lists `tag`, comparing strongly: a
// weak tag on either side never matches. A value that is not a list of
// entity tags lists nothing.
bool MatchLists(StringView ifMatch, StringView tag);

// Seconds since the epoch of an HTTP date (any form the engine reads, its
// zone applied); nothing when it does not read, or when the text holds
// more than one date (more than one comma).
std::optional<int64_t> HttpDateSeconds(StringView text);

// What a request asks of a file, taken from its method and header fields.
struct FileRequest {
  bool conditional = false;  // GET or HEAD: the conditions apply
  bool ranged = false;       // GET: a range applies
  String ifMatch;
  String ifUnmodifiedSince;
  String ifNoneMatch;
  String ifModifiedSince;
  String range;
  String ifRange;
  String acceptEncoding;  // GET and HEAD
};
FileRequest FileRequestOf(const VxHTTPRequestInfo& request);

enum class FileAnswerKind {
  kWhole,               // 200, the whole file
  kPreconditionFailed,  // 412, validators only
  kNotModified,         // 304, validators only
  kPart,                // 206, one range
  kUnsatisfiable,       // 416, "Content-Range: bytes */size"
};
struct FileAnswer {
  FileAnswerKind kind = FileAnswerKind::kWhole;
  int64_t start = 0;   // kPart: the first byte sent
  int64_t length = 0;  // kPart: bytes sent, at least 1
};

// The answer a request gets from a file of that version, whose entity tag
// is `tag` (EntityTagOf), at `now` (seconds since the epoch; an
// If-Modified-Since later than it is ignored).
FileAnswer DecideFileAnswer(const FileRequest& request, const FileVersion& version, StringView tag,
                            int64_t now);

// Makes `file` (open, at its start) the response to `request`: validators,
// "Cache-Control: no-cache" (kRevalidate) and "Accept-Ranges: bytes"
// always, then what DecideFileAnswer says. The body, whole or a part, is
// the file itself, sent by the engine (through sendfile when large); a 304,
// 412 or 416 answer closes the file at once.
// `mediaType` is the MIME table's type for the file; the charset is
// "utf-8" for UTF-8 text (TextCharset.h), else none.
// With `compressed` (borrowed for the call), a text file's gzip form is the
// body when the request accepts it: taken from that cache under `path`, or
// made and kept there; null: every file goes out as it is.
void AnswerWithFile(const VxHTTPRequestInfo& request, std::unique_ptr<VxFileStream> file,
                    const String& mediaType, VxHTTPResponseInfo& response,
                    CompressedTextCache* compressed = nullptr, const String& path = String());

}  // namespace site
