// The form a request head must have before its fields are read (RFC 9112,
// 3 and 5): a request line of a method, a target and a version, each
// separated by one space; the version HTTP/1.x; header lines of a name, a
// colon and a value that holds no control character; a single Host line.
// A head of any other form is refused whole rather than read in part, so
// that no two readers of the same bytes can disagree on what they say.
// Pure functions; any thread.
#pragma once

#include "core/Text.h"
#include "http/HTTPStatus.h"

class VxHeaderList;

namespace http {

// The statuses a head is refused with for its form.
inline constexpr int kMalformedHead = status::kBadRequest;
inline constexpr int kVersionNotSupported = status::kVersionNotSupported;

// Whether `version` is written "HTTP/" digit "." digit, case kept.
bool IsHttpVersionText(StringView version);

// The refusal a request line earns: kMalformedHead when it is not
// method SP target SP version (a method that is no token, an empty target,
// a control character or a second blank anywhere, a version not written as
// IsHttpVersionText asks), kVersionNotSupported for a well-written version
// whose major number is not 1, and 0 when it may be served. HTTP/1.2 to 1.9
// are served as HTTP/1.1 (RFC 9110, 2.5).
int RequestLineRefusalOf(StringView line);

// The refusal the header lines of a head earn (kMalformedHead) or 0: a
// line whose name is no token (a blank before the colon, no colon at all),
// a control character other than a tab in a line, a continuation line
// with no line above it, or more than one Host line.
int HeaderLinesRefusalOf(const VxHeaderList& headers);

}  // namespace http
