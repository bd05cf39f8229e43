/*
 * Turns the text of a request into the values the loop acts on: method, version and target, then
 * URI, query and document, and the choices about closing, overriding and body length.
 * SplitRequestLineViews yields the target, SplitTargetViews cuts it into URI and query, and
 * DocumentInto decodes a URI. SplitRequestLine, SplitTarget and DocumentOf wrap these for callers
 * that need Strings of their own. No state is kept between calls, and views last only as long as
 * the caller's text.
 */
#include "http/RequestLoopText.h"

#include "core/FileName.h"
#include "http/HTTPServerExceptions.h"
#include "http/HeaderValues.h"
#include "http/URI.h"

namespace {

constexpr StringView kMsgErrorParsingCommand = u"Erreur lors de l'analyse de la commande.";

}  // namespace

namespace http {

int VersionNumberOf(StringView text) {
  const String trimmed = core::Trim(text);
  size_t digits = 0;
  if (!trimmed.empty() && (trimmed[0] == u'+' || trimmed[0] == u'-')) digits = 1;
  // Covers both empty text and a lone sign. A text of "-1" also ends up as -1, so callers cannot
  // tell it from an unreadable number.
  if (digits == trimmed.size()) return -1;
  for (size_t i = digits; i < trimmed.size(); ++i) {
    if (trimmed[i] < u'0' || trimmed[i] > u'9') return -1;
  }
  return core::TryStrToInt(trimmed).value_or(-1);
}

void TossErrorParsingCommand() {
  VxHTTPErrorParsingCommandError::Toss(String(kMsgErrorParsingCommand));
}

RequestLineViews SplitRequestLineViews(StringView line) {
  // Cutting at the last space first leaves inner spaces to the target: "get /a b HTTP/1.1" gives
  // version "HTTP/1.1", method "GET" and target "/a b". With a single space the target stays
  // empty.
  const size_t lastSpace = line.rfind(u' ');
  if (lastSpace == StringView::npos) TossErrorParsingCommand();

  RequestLineViews parts;
  parts.Version = line.substr(lastSpace + 1);
  StringView number = parts.Version;
  const size_t slash = number.find(u'/');
  number = slash == StringView::npos ? StringView() : number.substr(slash + 1);
  const size_t dot = number.find(u'.');
  // Without a dot, substr takes the whole number: "HTTP/2" gives major 2 and minor -1.
  parts.VersionMajor = VersionNumberOf(number.substr(0, dot));
  parts.VersionMinor =
      VersionNumberOf(dot == StringView::npos ? StringView() : number.substr(dot + 1));

  const StringView rest = line.substr(0, lastSpace);
  const size_t firstSpace = rest.find(u' ');
  parts.Method = core::UpperCase(rest.substr(0, firstSpace));
  if (firstSpace != StringView::npos) parts.Target = rest.substr(firstSpace + 1);
  return parts;
}

RequestLineParts SplitRequestLine(StringView line) {
  RequestLineViews views = SplitRequestLineViews(line);
  RequestLineParts parts;
  parts.Version = String(views.Version);
  parts.VersionMajor = views.VersionMajor;
  parts.VersionMinor = views.VersionMinor;
  parts.Method = std::move(views.Method);
  parts.Target = String(views.Target);
  return parts;
}

VxHTTPCommandType CommandTypeOf(StringView command) {
  for (size_t i = 0; i < HTTPRequestStrings.size(); ++i) {
    // The index is cast straight to the enum, so HTTPRequestStrings must keep the order of
    // VxHTTPCommandType.
    if (core::SameText(HTTPRequestStrings[i], command)) return static_cast<VxHTTPCommandType>(i);
  }
  return hcUnknown;
}

bool CloseConnectionFor(bool keepAlive, bool atLeastHTTP11, StringView connection) {
  // "close" is tested first, so it wins over a "keep-alive" in the same list.
  if (!keepAlive || ListHasToken(connection, u"close")) return true;
  return !atLeastHTTP11 && !ListHasToken(connection, u"keep-alive");
}

String CommandOf(StringView method, StringView methodOverride) {
  String command = core::UpperCase(method);
  if (methodOverride.empty() || command == u"HEAD") return command;
  const String overridden = core::UpperCase(methodOverride);
  // POST overridden by "put" becomes PUT, while GET overridden by "head" stays GET.
  return overridden == u"HEAD" ? command : overridden;
}

void SplitTargetViews(StringView target, StringView& uri, StringView& query) {
  // Only the first '?' splits: "/a?b?c" gives "/a" and "b?c". "/a" and "/a?" both give an empty
  // query.
  const size_t question = target.find(u'?');
  uri = target.substr(0, question);
  query = question == StringView::npos ? StringView() : target.substr(question + 1);
}

void SplitTarget(StringView target, String& uri, String& query) {
  StringView uriView;
  StringView queryView;
  SplitTargetViews(target, uriView, queryView);
  uri.assign(uriView);
  query.assign(queryView);
}

namespace {

// A path of printable ASCII with nothing to decode, normalise or split off
// (no '%', '\\', '?', '#', ':'): its document is itself.
bool IsPlainPath(StringView uri) {
  if (uri.empty()) return true;
  if (uri.front() != u'/') return false;
  for (const char16_t c : uri) {
    if (c <= u' ' || c >= 0x7F || c == u'%' || c == u'\\' || c == u'?' || c == u'#' || c == u':') {
      return false;
    }
  }
  return true;
}

}  // namespace

void DocumentInto(StringView uri, String& document, String& authority) {
  // Cleared before the early return, so a reused string cannot keep the host of an earlier URI.
  authority.clear();
  if (uri == u"*" || IsPlainPath(uri)) {
    document.assign(uri);
    return;
  }
  const VxURI parsed{String(uri)};
  if (!parsed.Host().empty()) {
    authority = parsed.IPVersion() == Vx_IPv6 ? u"[" + parsed.Host() + u"]" : parsed.Host();
    if (!parsed.Port().empty()) authority += u":" + parsed.Port();
  }
  // Decoded as a file name, so that bytes which are not UTF-8 still name
  // the file they came from.
  const std::shared_ptr<VxTextEncoding>& bytes = core::FileNameEncoding();
  document = VxURI::URLDecode(parsed.Path(), bytes) + VxURI::URLDecode(parsed.Document(), bytes);
}

String DocumentOf(const String& uri, String& authority) {
  String document;
  DocumentInto(uri, document, authority);
  return document;
}

bool HasNoBodyWithoutLength(VxHTTPCommandType commandType) {
  switch (commandType) {
    case hcGET:
    case hcHEAD:
    case hcDELETE:
    case hcOPTION:
    case hcTRACE:
      return true;
    default:
      return false;
  }
}

std::optional<int64_t> ChunkSizeOf(StringView line) {
  const String sizeText = core::Trim(line.substr(0, line.find(u';')));
  if (sizeText.empty()) return std::nullopt;
  int64_t size = 0;
  for (char16_t c : sizeText) {
    const int digit = core::HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    // The limit is checked after each digit, so size is at most 0x7FFFFFFF before the next
    // multiplication and cannot overflow 64 bits. "1A;x" gives 1 * 16 + 10 = 26.
    size = size * 16 + digit;
    // Refused rather than read: no stream of ours takes a chunk this big.
    if (size > kMaxChunkSize) return std::nullopt;
  }
  return size;
}

String ExceptionMessageOf(const std::exception& error) {
  // Exception carries its message as a String already; what() of other types is read as UTF-8.
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return core::FromUtf8(error.what());
}

}  // namespace http
