/*
 * Turns a request's plain values into the name and value byte pairs a CGI script receives as its
 * variables. BuildCgiParams walks the headers first, because the host and content type found there
 * feed the fixed variables, then adds those and puts the HTTP_* ones last. Three small lambdas
 * choose how text goes back to bytes. HeaderFieldsOf splits raw header lines into pairs of the
 * form CgiRequest::headers holds.
 */
#include "site/CgiEnvironment.h"

#include "core/FileName.h"
#include "http/HeaderList.h"

namespace site {
namespace {

bool IsNameCharacter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
         c == u'-';
}

// "HTTP_" + the name upper-cased with "-" as "_"; empty for a name that
// cannot be told apart from another once turned into a variable name.
std::string VariableNameOf(StringView headerName) {
  if (headerName.empty()) return {};
  std::string name = "HTTP_";
  for (const char16_t c : headerName) {
    // An underscore is refused too: X_Real-IP and X-Real-IP would both become HTTP_X_REAL_IP.
    if (!IsNameCharacter(c)) return {};
    name += c == u'-' ? '_' : static_cast<char>(core::UpCase(c));
  }
  return name;
}

// The host part of a Host value: "[v6]" kept whole, a ":port" left out.
String HostOf(StringView hostValue) {
  const String host = core::Trim(hostValue);
  if (!host.empty() && host.front() == u'[') {
    const size_t close = host.find(u']');
    // The cut comes after the bracket since an IPv6 address holds colons itself: "[::1]:8080"
    // gives "[::1]". Without a closing bracket the whole text is kept.
    return close == String::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(u':'));
}

}  // namespace

CgiParams BuildCgiParams(const CgiRequest& request) {
  CgiParams params;
  auto add = [&params](const char* name, StringView value) {
    params.emplace_back(name, core::ToUtf8(value));
  };
  // The bytes the request carried, unchanged.
  auto addReceived = [&params](const char* name, StringView value) {
    params.emplace_back(name, core::ToLatin1(value));
  };
  auto addPath = [&params](const char* name, StringView value) {
    params.emplace_back(name, core::ToFileName(value));
  };
  String host;
  String contentType;
  bool hasContentType = false;
  // Variables of the headers in first-seen order, values joined.
  std::vector<std::pair<std::string, std::string>> fromHeaders;
  for (const auto& [name, value] : request.headers) {
    if (core::SameText(name, u"Content-Type")) {
      // A repeated field overwrites the earlier one, and the flag lets an empty value still yield
      // CONTENT_TYPE.
      contentType = value;
      hasContentType = true;
      continue;
    }
    if (core::SameText(name, u"Content-Length") || core::SameText(name, u"Proxy")) continue;
    if (request.withholdAuthorization && core::SameText(name, u"Authorization")) continue;
    // The first Host that yields a name wins; the field still goes on to become HTTP_HOST.
    if (core::SameText(name, u"Host") && host.empty()) host = HostOf(value);
    const std::string variable = VariableNameOf(name);
    if (variable.empty()) continue;
    const std::string text = core::ToLatin1(value);
    bool joined = false;
    for (auto& [seen, seenValue] : fromHeaders) {
      // Compared by variable name, so fields that differ just in letter case join: "Accept: a" and
      // "accept: b" give "a, b".
      if (seen != variable) continue;
      seenValue += variable == "HTTP_COOKIE" ? "; " : ", ";
      seenValue += text;
      joined = true;
      break;
    }
    if (!joined) fromHeaders.emplace_back(variable, text);
  }

  add("GATEWAY_INTERFACE", u"CGI/1.1");
  add("SERVER_SOFTWARE", request.serverSoftware);
  if (host.empty()) {
    add("SERVER_NAME", request.serverAddress);
  } else {
    addReceived("SERVER_NAME", host);
  }
  add("SERVER_ADDR", request.serverAddress);
  add("SERVER_PORT", core::IntToStr(request.serverPort));
  addReceived("SERVER_PROTOCOL", request.protocol);
  add("REQUEST_SCHEME", request.secure ? u"https" : u"http");
  if (request.secure) add("HTTPS", u"on");
  addReceived("REQUEST_METHOD", request.method);
  addReceived("REQUEST_URI", request.target);
  addReceived("QUERY_STRING", request.query);
  addPath("SCRIPT_NAME", request.scriptName);
  addPath("SCRIPT_FILENAME", request.scriptFile);
  if (!request.pathInfo.empty()) {
    addPath("PATH_INFO", request.pathInfo);
    // Plain joining with no separator added: "/site" and "/a/b" give "/site/a/b".
    addPath("PATH_TRANSLATED", request.documentRoot + request.pathInfo);
  }
  addPath("DOCUMENT_ROOT", request.documentRoot);
  add("REMOTE_ADDR", request.remoteAddress);
  add("REMOTE_PORT", core::IntToStr(request.remotePort));
  if (hasContentType) addReceived("CONTENT_TYPE", contentType);
  // An empty body still gets CONTENT_LENGTH "0"; a negative length means no variable.
  if (request.contentLength >= 0) add("CONTENT_LENGTH", core::IntToStr(request.contentLength));
  // php-cgi refuses to run a script without it (cgi.force_redirect), the
  // guard against being called directly as a CGI program.
  add("REDIRECT_STATUS", u"200");
  // The HTTP_ prefix keeps a client's header from repeating the name of a variable set above.
  for (auto& variable : fromHeaders) params.push_back(std::move(variable));
  return params;
}

std::vector<std::pair<String, String>> HeaderFieldsOf(const VxHeaderList& headers) {
  std::vector<std::pair<String, String>> fields;
  for (int i = 0; i < headers.Count(); ++i) {
    const String& line = headers[i];
    if (line.empty()) continue;
    // A line starting with a blank before any field has nothing to join, so it is read as a field
    // itself if it has a colon.
    if ((line.front() == u' ' || line.front() == u'\t') && !fields.empty()) {
      const String more = core::Trim(line);
      if (!more.empty()) fields.back().second += u" " + more;
      continue;
    }
    const size_t colon = line.find(u':');
    if (colon == String::npos) continue;
    fields.emplace_back(core::Trim(StringView(line).substr(0, colon)),
                        core::Trim(StringView(line).substr(colon + 1)));
  }
  return fields;
}

}  // namespace site
