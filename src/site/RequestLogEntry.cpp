#include "site/RequestLogEntry.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "http/HTTPRequestInfo.h"
#include "site/LogText.h"

namespace site {
namespace {

// The value of a hexadecimal digit; -1 for any other character.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The bytes a piece of the query stands for: "+" a blank, %HH its byte.
std::string DecodedBytes(StringView piece) {
  std::string bytes;
  bytes.reserve(piece.size());
  for (size_t i = 0; i < piece.size(); ++i) {
    const char16_t c = piece[i];
    if (c == u'+') {
      bytes += ' ';
    } else if (c == u'%' && i + 2 < piece.size() && HexValue(piece[i + 1]) >= 0 &&
               HexValue(piece[i + 2]) >= 0) {
      bytes += static_cast<char>(HexValue(piece[i + 1]) * 16 + HexValue(piece[i + 2]));
      i += 2;
    } else if (c <= 0xFF) {
      bytes += static_cast<char>(c);
    } else {
      bytes += core::ToUtf8(piece.substr(i, 1));
    }
  }
  return bytes;
}

// Bytes of the request's body: the stream when it is kept, else the form
// text it became (one character per byte).
int64_t BodySize(const VxHTTPRequestInfo& request) {
  if (VxStream* body = request.PostStream()) return body->Size();
  return static_cast<int64_t>(request.FormParams().size());
}

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

String QueryLogText(StringView query) {
  // Each piece decoded on its own: a "&" that a piece decodes to is part of
  // its value, not a separator.
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find(u'&', start);
    if (end == StringView::npos) end = query.size();
    pieces.push_back(DecodedBytes(query.substr(start, end - start)));
    start = end + 1;
  }
  // Blanks off both ends of the whole, pieces left empty by it dropped.
  while (!pieces.empty()) {
    std::string& first = pieces.front();
    size_t blanks = 0;
    while (blanks < first.size() && IsBlank(first[blanks])) ++blanks;
    first.erase(0, blanks);
    if (!first.empty() || pieces.size() == 1) break;
    pieces.erase(pieces.begin());
  }
  while (!pieces.empty()) {
    std::string& last = pieces.back();
    while (!last.empty() && IsBlank(last.back())) last.pop_back();
    if (!last.empty() || pieces.size() == 1) break;
    pieces.pop_back();
  }
  String text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += u'&';
    for (const char16_t c : EscapeBytesForLog(pieces[i])) {
      if (c == u'&') {
        text += u"\\x26";
      } else {
        text += c;
      }
    }
  }
  return text;
}

String RequestLogEntry(const VxHTTPRequestInfo& request) {
  // Built in one text, with room for what it holds when nothing is escaped.
  constexpr StringView kOpening = u"Requete(";
  const String& command = request.Command();
  const String& document = request.Document();
  String entry;
  entry.reserve(kOpening.size() + command.size() + document.size() + 3 +
                request.QueryParams().size());
  entry.append(kOpening);
  AppendEscapedForLog(entry, command);
  entry += u',';
  AppendEscapedForLog(entry, document);
  entry += u',';
  const size_t parametersStart = entry.size();
  if (!request.QueryParams().empty()) entry.append(QueryLogText(request.QueryParams()));
  const int64_t bodySize = BodySize(request);
  if (bodySize > 0) {
    if (entry.size() > parametersStart) entry += u' ';
    entry.append(u"(corps de ").append(core::IntToStr(bodySize)).append(u" octets)");
  }
  entry += u')';
  return entry;
}

}  // namespace site
