#include "site/StaticFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "core/DateTime.h"
#include "core/Stream.h"
#include "core/StringList.h"
#include "http/EntityRange.h"
#include "http/HTTPDate.h"
#include "http/HTTPRequestInfo.h"
#include "http/HTTPResponseInfo.h"
#include "http/HeaderList.h"
#include "site/CompressedTextCache.h"
#include "site/SharedBytesStream.h"
#include "site/TextCharset.h"
#include "site/TextCompression.h"

namespace site {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

void AppendHex(String& text, uint64_t value) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  char16_t digits[16];
  int count = 0;
  do {
    digits[count++] = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  while (count > 0) text += digits[--count];
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// The opaque part of an entity tag (its quoted text, quotes included),
// without a leading "W/".
StringView OpaqueTag(StringView tag) {
  return tag.starts_with(u"W/") ? tag.substr(2) : tag;
}

enum class Comparison {
  kWeak,    // a "W/" before either tag is ignored
  kStrong,  // a weak tag on either side never matches
};

// Whether an If-Match or If-None-Match value is "*" or lists `tag`. Reading
// stops at the first item that is not an entity tag: what follows it is
// not a list of tags.
bool ListsTag(StringView value, StringView tag, Comparison comparison) {
  if (core::Trim(value) == u"*") return true;
  if (comparison == Comparison::kStrong && tag.starts_with(u"W/")) return false;
  const StringView wanted = OpaqueTag(tag);
  size_t at = 0;
  while (at < value.size()) {
    const char16_t c = value[at];
    if (IsBlank(c) || c == u',') {
      ++at;
      continue;
    }
    // One entity tag: an optional "W/", then a quoted text without quotes.
    size_t open = at;
    const bool weak = value.substr(at, 2) == u"W/";
    if (weak) open += 2;
    if (open >= value.size() || value[open] != u'"') return false;
    const size_t close = value.find(u'"', open + 1);
    if (close == StringView::npos) return false;
    const bool comparable = !weak || comparison == Comparison::kWeak;
    if (comparable && value.substr(open, close - open + 1) == wanted) return true;
    at = close + 1;
  }
  return false;
}

// Whether `text` is a Range value of byte ranges: "bytes" (case ignored),
// "=", then items "first-last", "first-" or "-suffix" separated by commas,
// with blanks around items. The engine's reader is lenient about what it
// cannot read; a range that is not well formed is ignored instead.
bool IsByteRangesText(StringView text) {
  const size_t equals = text.find(u'=');
  if (equals == StringView::npos || !core::SameText(core::Trim(text.substr(0, equals)), u"bytes")) {
    return false;
  }
  bool anyItem = false;
  size_t at = equals + 1;
  while (at <= text.size()) {
    size_t end = text.find(u',', at);
    if (end == StringView::npos) end = text.size();
    StringView item = text.substr(at, end - at);
    while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
    if (!item.empty()) {
      const size_t dash = item.find(u'-');
      if (dash == StringView::npos) return false;
      const StringView first = item.substr(0, dash);
      const StringView last = item.substr(dash + 1);
      for (const StringView digits : {first, last}) {
        for (const char16_t c : digits) {
          if (!IsDigit(c)) return false;
        }
      }
      if (first.empty() && last.empty()) return false;
      anyItem = true;
    }
    at = end + 1;
  }
  return anyItem;
}

// The answer to a Range value for a file of `size` bytes.
FileAnswer RangeAnswer(StringView text, int64_t size) {
  const FileAnswer whole;
  if (!IsByteRangesText(text)) return whole;
  VxEntityRanges ranges;
  ranges.SetText(text);
  if (ranges.Count() != 1) return whole;
  const VxEntityRange& range = ranges[0];
  FileAnswer part{FileAnswerKind::kPart, 0, 0};
  if (range.StartPos() >= 0) {
    if (range.EndPos() >= 0 && range.EndPos() < range.StartPos()) return whole;  // not a range
    if (range.StartPos() >= size) return {FileAnswerKind::kUnsatisfiable, 0, 0};
    const int64_t last = range.EndPos() < 0 ? size - 1 : std::min(range.EndPos(), size - 1);
    part.start = range.StartPos();
    part.length = last - part.start + 1;
    return part;
  }
  if (range.SuffixLength() < 0) return whole;  // a number too large to read
  if (range.SuffixLength() == 0) return {FileAnswerKind::kUnsatisfiable, 0, 0};
  if (size == 0) return whole;  // the last bytes of nothing: nothing, as a plain answer
  part.length = std::min(range.SuffixLength(), size);
  part.start = size - part.length;
  return part;
}

// Whether an If-Range value still names this version: the same strong
// entity tag, or exactly its modification date.
bool IfRangeHolds(StringView ifRange, StringView tag, int64_t modifiedSeconds) {
  const String value = core::Trim(ifRange);
  if (!value.empty() && (value.front() == u'"' || value.starts_with(u"W/"))) return value == tag;
  const std::optional<int64_t> date = HttpDateSeconds(value);
  return date && *date == modifiedSeconds;
}

FileVersion VersionOf(const struct stat& status) {
  FileVersion version;
  version.inode = static_cast<uint64_t>(status.st_ino);
  version.size = static_cast<int64_t>(status.st_size);
  version.modifiedSeconds = static_cast<int64_t>(status.st_mtim.tv_sec);
  version.modifiedNanoseconds = version.modifiedSeconds * kNanosecondsPerSecond +
                                static_cast<int64_t>(status.st_mtim.tv_nsec);
  return version;
}

}  // namespace

String EntityTagOf(const FileVersion& version) {
  String tag;
  EntityTagInto(version, tag);
  return tag;
}

void EntityTagInto(const FileVersion& version, String& tag) {
  tag.clear();
  tag.reserve(48);
  tag += u'"';
  AppendHex(tag, version.inode);
  tag += u'-';
  AppendHex(tag, static_cast<uint64_t>(version.size));
  tag += u'-';
  AppendHex(tag, static_cast<uint64_t>(version.modifiedNanoseconds));
  tag += u'"';
}

bool NoneMatchLists(StringView ifNoneMatch, StringView tag) {
  return ListsTag(ifNoneMatch, tag, Comparison::kWeak);
}

bool MatchLists(StringView ifMatch, StringView tag) {
  return ListsTag(ifMatch, tag, Comparison::kStrong);
}

std::optional<int64_t> HttpDateSeconds(StringView text) {
  // Every form of HTTP date holds at most one comma, after the day's name.
  if (std::count(text.begin(), text.end(), u',') > 1) return std::nullopt;
  String rest = core::Trim(text);
  VxDateTime gmt = 0;
  if (rest.empty() || !ParseInternetDateTime(rest, gmt)) return std::nullopt;
  return core::DateTimeToUnix(gmt - OffsetTextToSpan(rest));
}

FileRequest FileRequestOf(const VxHTTPRequestInfo& request) {
  FileRequest fileRequest;
  const VxHTTPCommandType command = request.CommandType();
  fileRequest.conditional = command == hcGET || command == hcHEAD;
  fileRequest.ranged = command == hcGET;
  if (!fileRequest.conditional) return fileRequest;
  const VxHeaderList& headers = request.RawHeaders();
  fileRequest.ifMatch = headers.CombinedValues(u"If-Match");
  fileRequest.ifUnmodifiedSince = headers.CombinedValues(u"If-Unmodified-Since");
  fileRequest.ifNoneMatch = headers.CombinedValues(u"If-None-Match");
  fileRequest.ifModifiedSince = headers.CombinedValues(u"If-Modified-Since");
  fileRequest.acceptEncoding = headers.CombinedValues(u"Accept-Encoding");
  if (fileRequest.ranged) {
    fileRequest.range = headers.Values(u"Range");
    if (!fileRequest.range.empty()) fileRequest.ifRange = headers.Values(u"If-Range");
  }
  return fileRequest;
}

FileAnswer DecideFileAnswer(const FileRequest& request, const FileVersion& version, StringView tag,
                            int64_t now) {
  const FileAnswer whole;
  if (!request.conditional) return whole;
  // Preconditions first; If-Match present: If-Unmodified-Since is not
  // looked at. A date that does not read is no condition.
  if (!request.ifMatch.empty()) {
    if (!MatchLists(request.ifMatch, tag)) return {FileAnswerKind::kPreconditionFailed, 0, 0};
  } else if (!request.ifUnmodifiedSince.empty()) {
    const std::optional<int64_t> since = HttpDateSeconds(request.ifUnmodifiedSince);
    if (since && version.modifiedSeconds > *since) {
      return {FileAnswerKind::kPreconditionFailed, 0, 0};
    }
  }
  // If-None-Match present: If-Modified-Since is not looked at.
  if (!request.ifNoneMatch.empty()) {
    if (NoneMatchLists(request.ifNoneMatch, tag)) return {FileAnswerKind::kNotModified, 0, 0};
  } else if (!request.ifModifiedSince.empty()) {
    const std::optional<int64_t> since = HttpDateSeconds(request.ifModifiedSince);
    if (since && *since <= now && version.modifiedSeconds <= *since) {
      return {FileAnswerKind::kNotModified, 0, 0};
    }
  }
  if (!request.ranged || request.range.empty()) return whole;
  if (!request.ifRange.empty() && !IfRangeHolds(request.ifRange, tag, version.modifiedSeconds)) {
    return whole;
  }
  return RangeAnswer(request.range, version.size);
}

void AnswerWithFile(const VxHTTPRequestInfo& request, std::unique_ptr<VxFileStream> file,
                    const String& mediaType, VxHTTPResponseInfo& response,
                    CompressedTextCache* compressed, const String& path) {
  response.SetCacheControl(kRevalidate);
  // Read as it was opened, a moment ago.
  struct stat status {};
  if (!file->StatusAtOpen(status)) {
    // Nothing to describe it by: the whole file, as it can be read.
    response.SetContentStream(std::move(file));
    response.SetContentType(mediaType);
    response.SetCharSet(String());
    return;
  }
  const FileVersion version = VersionOf(status);
  const FileRequest fileRequest = FileRequestOf(request);
  // Whether the answer depends on Accept-Encoding, and whether it is the
  // gzip form (never for a range: a part is a part of the file's bytes).
  const bool compressible = compressed != nullptr && IsCompressibleType(mediaType) &&
                            version.size > kMinCompressedFileSize &&
                            version.size <= kMaxCompressedFileSize;
  CompressedTextCache::Form form;
  if (compressible && fileRequest.conditional && fileRequest.range.empty() &&
      AcceptsGzip(fileRequest.acceptEncoding)) {
    form = CompressedFormOf(*compressed, path, version, file->Handle());
  }
  // Made in this thread's own memory, kept from one answer to the next.
  static thread_local String strongTag;
  EntityTagInto(version, strongTag);
  const String gzipTag = form ? GzipTagOf(strongTag) : String();
  const String& tag = form ? gzipTag : strongTag;
  FileAnswer answer = DecideFileAnswer(fileRequest, version, tag, std::time(nullptr));

  if (compressible) response.CustomHeaders().SetValues(u"Vary", u"Accept-Encoding");
  response.SetETag(tag);
  // The record's LastModified is a local time that the engine turns back
  // into GMT with the offset in force now, not the one of the file's date:
  // shifted by that same offset, the header carries the file's GMT time.
  response.SetLastModified(core::UnixToDateTime(version.modifiedSeconds) + LocalOffsetFromGmt());
  response.SetAcceptRanges(u"bytes");

  switch (answer.kind) {
    case FileAnswerKind::kNotModified:
      response.SetResponseNo(http::status::kNotModified);
      // What a 200 would declare (RFC 9110 §8.6); no body follows a 304.
      if (form) response.SetContentEncoding(u"gzip");
      response.SetContentLength(form ? static_cast<int64_t>(form->size()) : version.size);
      return;
    case FileAnswerKind::kPreconditionFailed:
      response.SetResponseNo(http::status::kPreconditionFailed);
      return;
    case FileAnswerKind::kUnsatisfiable:
      response.SetResponseNo(http::status::kRangeNotSatisfiable);
      response.SetResponseText(core::ToUtf8Units(kRangeNotSatisfiableText));
      response.SetContentRangeInstanceLength(version.size);
      return;
    case FileAnswerKind::kPart:
      response.SetResponseNo(http::status::kPartialContent);
      response.SetContentRangeStart(answer.start);
      response.SetContentRangeEnd(answer.start + answer.length - 1);
      response.SetContentRangeInstanceLength(version.size);
      break;
    case FileAnswerKind::kWhole:
      break;
  }
  const String charset = Utf8TextCharset(mediaType, file->Handle(), version.size);
  if (form) {
    // Only a whole answer gets here with a form: no range was asked.
    response.SetContentEncoding(u"gzip");
    const auto length = static_cast<int64_t>(form->size());
    file.reset();
    response.SetContentStream(std::make_unique<SharedBytesStream>(std::move(form)));
    response.SetContentStreamPart(0, length);
    response.SetContentType(mediaType);
    response.SetCharSet(charset);
    return;
  }
  response.SetContentStream(std::move(file));
  // The whole file is the part from 0 of the size just read: the header and
  // the writer need not ask the file for it again, and a file that grows
  // meanwhile still sends exactly the length declared.
  if (answer.kind == FileAnswerKind::kWhole) answer = {FileAnswerKind::kWhole, 0, version.size};
  response.SetContentStreamPart(answer.start, answer.length);
  response.SetContentType(mediaType);
  // No charset unless the text shows it: a wrong claim garbles a file.
  response.SetCharSet(charset);
}

}  // namespace site
