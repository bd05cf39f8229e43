// Static text sent gzip-encoded: which answers may be compressed, whether a
// client accepts gzip, the weak entity tag of a compressed form, and the
// compression itself (zlib, gzip wrapper).
//
// Pure functions. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Bytes.h"
#include "core/Text.h"

namespace site {

// Files of at most this many bytes go out as they are: the gzip wrapper and
// the round trip would save nothing worth the work.
inline constexpr int64_t kMinCompressedFileSize = 1024;  // bytes
// Files above this go out as they are: compressing them whole would hold
// too much memory per request.
inline constexpr int64_t kMaxCompressedFileSize = int64_t{8} * 1024 * 1024;  // bytes
// zlib's compression level: most of level 9's gain at a fraction of its cost.
inline constexpr int kCompressionLevel = 6;

// Whether a file of `mediaType` (the MIME table's type, without parameters)
// is text worth compressing: HTML, CSS, JavaScript, JSON, SVG, plain text,
// Markdown and XML.
bool IsCompressibleType(StringView mediaType);

// Whether an Accept-Encoding value accepts gzip: "gzip" (or "x-gzip"), else
// "*", listed with a quality above 0 (a missing q is 1). "gzip;q=0"
// refuses it even when "*" is listed. Codings are compared without case.
bool AcceptsGzip(StringView acceptEncoding);

// The weak entity tag of the gzip form of the version whose strong tag is
// `strongTag`: "abc" gives W/"abc-gzip". Distinct from the identity form's
// tag, so a cache never takes one form's validator for the other's.
String GzipTagOf(StringView strongTag);

// `data` compressed in the gzip format (RFC 1952) at kCompressionLevel.
VxBytes GzipOf(const uint8_t* data, size_t length);

}  // namespace site
