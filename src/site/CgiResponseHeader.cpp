/*
 * Finds, reads and applies the header block at the start of a CGI script's output. CgiHeaderEnd
 * tells where the block stops, ParseCgiHeader turns its lines into a CgiResponseHeader, and
 * ApplyCgiHeader copies that into the response record. StatusOf and LengthOf return -1 for text
 * they cannot read. The content length is parsed but not applied here; it stays in the struct for
 * the caller.
 */
#include "site/CgiResponseHeader.h"

#include "http/HTTPResponseInfo.h"

namespace site {
namespace {

// Fields the server itself decides for its answers.
constexpr StringView kLeftOut[] = {u"Connection", u"Keep-Alive", u"Transfer-Encoding",
                                   u"Upgrade",    u"Date",       u"Proxy-Connection"};

bool IsLeftOut(StringView name) {
  for (const StringView leftOut : kLeftOut) {
    if (core::SameText(name, leftOut)) return true;
  }
  return false;
}

int StatusOf(StringView value, String& reason) {
  const String text = core::Trim(value);
  size_t digits = 0;
  while (digits < text.size() && digits < 3 && text[digits] >= u'0' && text[digits] <= u'9')
    ++digits;
  // Exactly three digits, then the end or a blank: "404 Not Found" gives 404 and "Not Found",
  // while "2000" and "99" are refused.
  if (digits != 3 || (text.size() > 3 && text[3] != u' ')) return -1;
  const int code = (text[0] - u'0') * 100 + (text[1] - u'0') * 10 + (text[2] - u'0');
  if (code < http::status::kFirstFinal || code > http::status::kLastValid) return -1;
  reason = core::Trim(StringView(text).substr(3));
  return code;
}

int64_t LengthOf(StringView value) {
  const String text = core::Trim(value);
  // At most 18 digits, so the sum below stays under 10^18 and cannot overflow int64_t.
  if (text.empty() || text.size() > 18) return -1;
  int64_t length = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return -1;
    length = length * 10 + (c - u'0');
  }
  return length;
}

}  // namespace

size_t CgiHeaderEnd(std::string_view bytes) {
  size_t lineStart = 0;
  for (;;) {
    // With "A: b\r\n\r\nX" the first newline is at 5, the next line starts at 6 with CR LF, and
    // the result is 8, the offset of X.
    if (bytes.substr(lineStart, 1) == "\n") return lineStart + 1;
    if (bytes.substr(lineStart, 2) == "\r\n") return lineStart + 2;
    const size_t lineEnd = bytes.find('\n', lineStart);
    // A lone CR at the end also lands here: its LF may still come with the next bytes.
    if (lineEnd == std::string_view::npos) return std::string_view::npos;
    lineStart = lineEnd + 1;
  }
}

CgiResponseHeader ParseCgiHeader(std::string_view block) {
  CgiResponseHeader header;
  bool hasStatus = false;
  size_t lineStart = 0;
  while (lineStart < block.size()) {
    size_t lineEnd = block.find('\n', lineStart);
    // A last line without a newline runs to the end of the block.
    if (lineEnd == std::string_view::npos) lineEnd = block.size();
    const String line = core::FromLatin1(block.substr(lineStart, lineEnd - lineStart));
    lineStart = lineEnd + 1;
    const size_t colon = line.find(u':');
    if (colon == String::npos) continue;
    const String name = core::Trim(StringView(line).substr(0, colon));
    const String value = core::Trim(StringView(line).substr(colon + 1));
    if (name.empty()) continue;
    if (core::SameText(name, u"Status")) {
      String reason;
      const int code = StatusOf(value, reason);
      // An unusable Status changes nothing, so a Location can still make the answer a 302.
      if (code > 0) {
        header.status = code;
        header.reason = reason;
        hasStatus = true;
      }
    } else if (core::SameText(name, u"Location")) {
      header.location = value;
    } else if (core::SameText(name, u"Content-Type")) {
      header.contentType = value;
    } else if (core::SameText(name, u"Content-Length")) {
      header.contentLength = LengthOf(value);
    } else if (core::SameText(name, u"Set-Cookie")) {
      if (!value.empty()) header.cookies.push_back(value);
    } else if (!IsLeftOut(name)) {
      header.fields.push_back({name, value});
    }
  }
  // Decided after the loop because Location and Status may come in either order; "Status: 201"
  // with a Location stays 201.
  if (!hasStatus && !header.location.empty()) header.status = http::status::kFound;
  return header;
}

void ApplyCgiHeader(const CgiResponseHeader& header, VxHTTPResponseInfo& response) {
  response.SetResponseNo(header.status);
  // A status the engine does not list keeps the script's own text.
  if (http::ResponseTextOf(header.status) == http::ResponseTextOf(0) && !header.reason.empty()) {
    response.SetResponseText(header.reason);
  }
  if (!header.location.empty()) response.SetLocation(header.location);
  response.SetContentType(header.contentType);
  // The type stands as the script wrote it: the engine would otherwise add
  // its default charset to a text type that names none.
  if (core::PosText(u"charset=", header.contentType) == 0) response.SetCharSet(String());
  VxHeaderList& custom = response.CustomHeaders();
  for (const String& cookie : header.cookies) custom.AddValue(u"Set-Cookie", cookie);
  for (const CgiHeaderField& field : header.fields) {
    // Server has its own setter in the record, so it is not added to the custom lines.
    if (core::SameText(field.name, u"Server")) {
      response.SetServer(field.value);
    } else {
      custom.AddValue(field.name, field.value);
    }
  }
}

}  // namespace site
