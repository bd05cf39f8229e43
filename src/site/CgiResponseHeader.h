// The header block a CGI script writes before its body, and how it becomes
// the header of the HTTP answer.
//
// Pure functions except ApplyCgiHeader, which fills a response record; any
// thread (a record belongs to its connection's thread).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/Text.h"

class VxHTTPResponseInfo;

namespace site {

// Largest header block a script may write, in bytes.
inline constexpr size_t kMaxCgiHeaderSize = 65536;

struct CgiHeaderField {
  String name;
  String value;
};

struct CgiResponseHeader {
  int status = 200;                    // from Status; 302 for a Location without Status
  String reason;                       // the Status line's text after the code, "" when none
  String location;                     // Location, "" when none
  String contentType;                  // Content-Type, "" when none
  int64_t contentLength = -1;          // Content-Length, -1 when none or unreadable
  std::vector<String> cookies;         // each Set-Cookie value, in order
  std::vector<CgiHeaderField> fields;  // every other field passed on, in order
};

// The offset just past the empty line that ends the header block at the
// start of `bytes` (lines end with LF or CR LF), npos while it has not come.
size_t CgiHeaderEnd(std::string_view bytes);

// Reads a header block (its bytes taken one character each). Lines without
// a colon are skipped. A Status outside 200..599 or without a number is
// ignored. Connection, Keep-Alive, Transfer-Encoding, Upgrade and Date are
// left out: the server decides the framing and the date of its answers.
CgiResponseHeader ParseCgiHeader(std::string_view block);

// Fills the response record: the status (the engine's French reason text,
// the script's text for a code the engine does not list; whether the
// connection stays open is not changed by it), Location, Content-Type,
// Server, each Set-Cookie value on a line of its own and the other fields
// as custom lines. The length and framing are left to the caller.
void ApplyCgiHeader(const CgiResponseHeader& header, VxHTTPResponseInfo& response);

}  // namespace site
