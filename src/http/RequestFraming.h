// Where a request's body ends (RFC 9112, 6): after the bytes Content-Length
// counts, after the last chunk of the chunked transfer coding, or at once
// when neither is announced. A head whose framing two readers could take
// two ways (a length beside a transfer coding, lengths that differ or are
// not plain digits, a chunked coding that is not the final one, or any
// transfer coding in an HTTP/1.0 request) is refused rather than guessed
// at. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "core/Text.h"

class VxHeaderList;

namespace http {

// How the body of a request is delimited.
enum class BodyFraming {
  kNone,     // no length and no transfer coding announced
  kLength,   // Content-Length bytes
  kChunked,  // chunks up to the last one and its trailer lines
};

struct RequestFraming {
  BodyFraming Kind = BodyFraming::kNone;
  // kLength: the byte count announced; one too large for 64 bits reads as
  // INT64_MAX, more than any body this server takes.
  int64_t Length = -1;
  // 400 when the framing cannot be trusted, 501 for a transfer coding this
  // server does not decode before the final chunked one; 0 otherwise.
  int Refusal = 0;
};

// The framing the "Content-Length" and "Transfer-Encoding" lines of a
// request head announce, every line of each read (RFC 9110, 5.3). A
// Transfer-Encoding of "identity" alone announces no coding.
RequestFraming FramingOf(const VxHeaderList& headers, bool atLeastHTTP11);

}  // namespace http
