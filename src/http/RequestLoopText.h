// The text steps of the HTTP request loop: reading a request line, the
// keep-alive decision, the request target and chunk size lines. They take
// text and return results; the loop itself (http::RequestLoop,
// HTTPRequestLoop.h) owns the connection. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "core/Text.h"
#include "http/HTTPCommandType.h"

namespace http {

// The largest chunk a chunked request body may announce, in bytes.
inline constexpr int64_t kMaxChunkSize = 0x7FFFFFFF;

// The parts of a request line "METHOD target VERSION".
struct RequestLineParts {
  String Version;         // text after the last space, e.g. "HTTP/1.1"
  int VersionMajor = -1;  // -1 when unreadable
  int VersionMinor = -1;  // -1 when unreadable
  String Method;          // text before the first space, ASCII upper-cased
  String Target;          // text between the first and the last space
};

// Raises VxHTTPErrorParsingCommandError ("Erreur lors de l'analyse de la
// commande."): a request line that cannot be split.
[[noreturn]] void TossErrorParsingCommand();

// Splits a request line. The version loses everything up to its first '/'
// (all of it without one); major and minor are the decimal numbers before
// and after its first '.'. Raises VxHTTPErrorParsingCommandError ("Erreur lors
// de l'analyse de la commande.") when the line has no space.
RequestLineParts SplitRequestLine(StringView line);

// The same parts as views into the line it splits (which outlives them);
// only the upper-cased method is a text of its own.
struct RequestLineViews {
  StringView Version;
  int VersionMajor = -1;
  int VersionMinor = -1;
  String Method;
  StringView Target;
};
RequestLineViews SplitRequestLineViews(StringView line);

// A version number: blanks trimmed, then an optional sign and decimal
// digits fitting 32 signed bits; -1 otherwise.
int VersionNumberOf(StringView text);

// The first method word equal to `command` (case ignored), hcUnknown when none.
VxHTTPCommandType CommandTypeOf(StringView command);

// Whether the connection closes after the answer, `connection` being the
// Connection lines' list of options: always without keep-alive; whenever
// one option is "close"; otherwise for HTTP/1.1 and later never, for older
// versions unless one option is "keep-alive".
bool CloseConnectionFor(bool keepAlive, bool atLeastHTTP11, StringView connection);

// The command a request is served as: its method word, or the method
// override when there is one. HEAD is never put in place of another method
// nor replaced by one: whether an answer carries its body follows the
// method on the wire, and a handler answering another method than that
// would announce one body and send another.
String CommandOf(StringView method, StringView methodOverride);

// Splits a request target at its first '?': the part before is the URI, the
// part after the undecoded query.
void SplitTarget(StringView target, String& uri, String& query);
// The same as views into `target`.
void SplitTargetViews(StringView target, StringView& uri, StringView& query);

// The percent-decoded path of a request URI, its bytes read as a file name
// (core/FileName.h: UTF-8, a byte that is not as U+DC80..U+DCFF): "*" stays
// "*", an empty URI gives "". `authority` receives the authority of an
// absolute URI, its host followed by ':' and the port when one is written,
// an IPv6 address in brackets (empty for any other URI).
String DocumentOf(const String& uri, String& authority);
// DocumentOf into `document`'s own memory.
void DocumentInto(StringView uri, String& document, String& authority);

// Whether a request of this type without Content-Length and
// Transfer-Encoding has no body (GET, HEAD, DELETE, OPTIONS, TRACE; RFC
// 9112, 6.3), so that the bytes after its head are the next request.
bool HasNoBodyWithoutLength(VxHTTPCommandType commandType);

// The size of a chunk-size line: the text before its first ';', blanks
// trimmed, read as hexadecimal. None when that text is empty, holds
// anything but hexadecimal digits, or exceeds kMaxChunkSize: a chunk this
// server does not read.
std::optional<int64_t> ChunkSizeOf(StringView line);

// The message of an exception caught at the handler boundary.
String ExceptionMessageOf(const std::exception& error);

}  // namespace http
