/*
 * Checks how a request record becomes the list of CGI variables a script receives, and how raw
 * header lines become the name and value pairs that feed it. Most tests take the record from
 * BaseRequest, change the fields they are about, run BuildCgiParams and look the results up with
 * ValueOf. Requests hold UTF-16 text while variables hold bytes, so the expected values are byte
 * strings. A variable left out is told apart from one set to an empty value.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/Text.h"
#include "http/HeaderList.h"
#include "site/CgiEnvironment.h"

namespace {

// Answers the first entry of that name and nullopt when there is none, so an empty value still
// counts as present. A second entry of the same name goes unnoticed here.
std::optional<std::string> ValueOf(const site::CgiParams& params, const std::string& name) {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// A consistent request: the target is script name plus query, the script file is document root
// plus script name. Headers, path info and content length keep their defaults, and tests rely on
// that when they expect variables to be absent.
site::CgiRequest BaseRequest() {
  site::CgiRequest request;
  request.method = u"GET";
  request.protocol = u"HTTP/1.1";
  request.target = u"/a.php?x=1";
  request.query = u"x=1";
  request.scriptName = u"/a.php";
  request.scriptFile = u"/srv/www/a.php";
  request.documentRoot = u"/srv/www";
  request.serverSoftware = u"VELANOX";
  request.serverAddress = u"192.0.2.1";
  request.serverPort = 8090;
  request.remoteAddress = u"192.0.2.9";
  request.remotePort = 50000;
  return request;
}

TEST(CgiEnvironmentTest, TheRequestLineAndAddressesBecomeVariables) {
  site::CgiRequest request = BaseRequest();
  request.headers = {{u"Host", u"site.test:8090"}};
  const site::CgiParams params = site::BuildCgiParams(request);
  // SERVER_NAME loses the port that HTTP_HOST keeps. REDIRECT_STATUS has to be there because
  // php-cgi, in its default setup, refuses to run without it.
  const std::map<std::string, std::string> want = {
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"SERVER_SOFTWARE", "VELANOX"},
      {"SERVER_NAME", "site.test"},
      {"SERVER_ADDR", "192.0.2.1"},
      {"SERVER_PORT", "8090"},
      {"SERVER_PROTOCOL", "HTTP/1.1"},
      {"REQUEST_METHOD", "GET"},
      {"REQUEST_URI", "/a.php?x=1"},
      {"QUERY_STRING", "x=1"},
      {"SCRIPT_NAME", "/a.php"},
      {"SCRIPT_FILENAME", "/srv/www/a.php"},
      {"DOCUMENT_ROOT", "/srv/www"},
      {"REMOTE_ADDR", "192.0.2.9"},
      {"REMOTE_PORT", "50000"},
      {"REDIRECT_STATUS", "200"},
      {"HTTP_HOST", "site.test:8090"},
  };
  for (const auto& [name, value] : want) {
    EXPECT_EQ(ValueOf(params, name), value) << name;
  }
  // Must be missing altogether, not empty: the request has no path info, no Content-Type and no
  // body length. An empty value would make ValueOf answer a filled optional and fail the check.
  for (const char* absent : {"PATH_INFO", "PATH_TRANSLATED", "CONTENT_TYPE", "CONTENT_LENGTH"}) {
    EXPECT_FALSE(ValueOf(params, absent)) << absent;
  }
}

TEST(CgiEnvironmentTest, ServerNameComesFromTheHostHeader) {
  struct Case {
    const char16_t* host;  // nullptr: no Host header
    const char* want;
  };
  // Only a colon behind the closing bracket starts a port in an IPv6 host, so "[::1]" stays whole.
  // Without a Host header the server's own address stands in.
  const Case cases[] = {
      {u"site.test", "site.test"}, {u"site.test:8080", "site.test"}, {u"[::1]:8080", "[::1]"},
      {u"[::1]", "[::1]"},         {nullptr, "192.0.2.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    site::CgiRequest request = BaseRequest();
    if (c.host != nullptr) request.headers = {{u"Host", c.host}};
    EXPECT_EQ(ValueOf(site::BuildCgiParams(request), "SERVER_NAME"), c.want);
  }
}

TEST(CgiEnvironmentTest, HeadersBecomeHttpVariables) {
  site::CgiRequest request = BaseRequest();
  // Names differing only in case are one field: the two Accept values join with a comma, the
  // Cookie values with a semicolon. X_Forwarded_For would map to the same variable as
  // X-Forwarded-For, and Proxy would become HTTP_PROXY, which many HTTP clients read as their own
  // proxy setting; both are left out, as is the name with a blank.
  request.headers = {
      {u"Accept", u"text/html"},
      {u"X-Forwarded-For", u"10.0.0.1"},
      {u"accept", u"*/*"},
      {u"Cookie", u"a=1"},
      {u"Cookie", u"b=2"},
      {u"Authorization", u"Basic eDp5"},
      {u"Proxy", u"http://evil.test/"},
      {u"X_Forwarded_For", u"10.6.6.6"},
      {u"Content-Type", u"text/plain"},
      {u"Content-Length", u"999"},
      {u"X-Name", core::FromLatin1("caf\xc3\xa9")},
      {u"X-Bytes", core::FromLatin1("\xe9\x80\xff")},
      {u"Bad Name", u"x"},
  };
  // Deliberately unlike the 999 in the header, to show which of the two numbers reaches
  // CONTENT_LENGTH.
  request.contentLength = 4;
  const site::CgiParams params = site::BuildCgiParams(request);
  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"HTTP_ACCEPT", "text/html, */*"},
      {"HTTP_X_FORWARDED_FOR", "10.0.0.1"},  // the underscore twin is not taken
      {"HTTP_COOKIE", "a=1; b=2"},
      {"HTTP_AUTHORIZATION", "Basic eDp5"},
      {"HTTP_PROXY", std::nullopt},
      {"HTTP_CONTENT_TYPE", std::nullopt},
      {"HTTP_CONTENT_LENGTH", std::nullopt},
      {"HTTP_BAD_NAME", std::nullopt},
      {"CONTENT_TYPE", "text/plain"},
      {"CONTENT_LENGTH", "4"},  // the body's own length, not the header's text
      // Header text holds bytes one a unit: the same bytes come out.
      {"HTTP_X_NAME", "caf\xc3\xa9"},
      {"HTTP_X_BYTES", "\xe9\x80\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValueOf(params, c.name), c.want);
  }
  // Counted by hand because ValueOf stops at the first match and would hide a duplicate variable.
  int forwarded = 0;
  for (const auto& [name, value] : params) forwarded += name == "HTTP_X_FORWARDED_FOR";
  EXPECT_EQ(forwarded, 1);
}

// The site's own credentials are withheld: every Authorization field, the
// others untouched.
TEST(CgiEnvironmentTest, TheSitesCredentialsAreWithheld) {
  // Runs both ways, so that the missing variable can be put down to the flag alone.
  for (const bool withhold : {false, true}) {
    SCOPED_TRACE(withhold);
    site::CgiRequest request = BaseRequest();
    request.headers = {{u"authorization", u"Basic eDp5"},
                       {u"Accept", u"*/*"},
                       {u"Authorization", u"Bearer jeton"},
                       {u"Proxy-Authorization", u"Basic cDpx"}};
    request.withholdAuthorization = withhold;
    const site::CgiParams params = site::BuildCgiParams(request);
    // The two fields are spelled in different case, yet both are joined when passed on and both
    // vanish when withheld; leaving either one would fail the test.
    EXPECT_EQ(ValueOf(params, "HTTP_AUTHORIZATION"),
              withhold ? std::nullopt : std::optional<std::string>("Basic eDp5, Bearer jeton"));
    EXPECT_EQ(ValueOf(params, "HTTP_ACCEPT"), "*/*");
    EXPECT_EQ(ValueOf(params, "HTTP_PROXY_AUTHORIZATION"), "Basic cDpx");
  }
}

// What came in the head gets its bytes back unchanged, the paths their file
// names' bytes, a byte that is no UTF-8 included; nothing is re-encoded.
TEST(CgiEnvironmentTest, VariablesAreTheBytesTheyStandFor) {
  site::CgiRequest request = BaseRequest();
  request.method = u"POST";
  // FromLatin1 makes one unit of each byte, so C3 A9 is two units here and comes out as the same
  // two bytes. The script name below holds a single U+00E9 instead and becomes C3 A9 by UTF-8
  // encoding.
  request.target = core::FromLatin1("/caf\xc3\xa9.php/\xe9t\xe9?q=\xc3\xa9");
  request.query = core::FromLatin1("q=\xc3\xa9");
  request.scriptName = u"/caf\u00e9.php";
  // 0xDCE9 is a lone surrogate, 0xDC00 + 0xE9, standing for the byte E9 that is not valid UTF-8 at
  // this place; it must come out as that one byte. The String at the front is needed, as a bare
  // literal plus a char16_t would be pointer arithmetic.
  request.pathInfo = String(u"/") + char16_t(0xDCE9) + u"t" + char16_t(0xDCE9);
  request.scriptFile = u"/srv/www/caf\u00e9.php";
  request.headers = {{u"Host", core::FromLatin1("h\xc3\xb4te")},
                     {u"Content-Type", core::FromLatin1("text/plain; x=\xff")}};
  const site::CgiParams params = site::BuildCgiParams(request);
  // A hex escape runs on as long as hex digits follow: "\xe9t" ends at the t, but a letter from a
  // to f there would be swallowed.
  const std::map<std::string, std::string> want = {
      {"REQUEST_METHOD", "POST"},
      {"REQUEST_URI", "/caf\xc3\xa9.php/\xe9t\xe9?q=\xc3\xa9"},
      {"QUERY_STRING", "q=\xc3\xa9"},
      {"SCRIPT_NAME", "/caf\xc3\xa9.php"},
      {"PATH_INFO", "/\xe9t\xe9"},
      {"PATH_TRANSLATED", "/srv/www/\xe9t\xe9"},
      {"SCRIPT_FILENAME", "/srv/www/caf\xc3\xa9.php"},
      {"SERVER_NAME", "h\xc3\xb4te"},
      {"HTTP_HOST", "h\xc3\xb4te"},
      {"CONTENT_TYPE", "text/plain; x=\xff"},
  };
  for (const auto& [name, value] : want) {
    EXPECT_EQ(ValueOf(params, name), value) << name;
  }
}

// The translation is the document root followed by the path info, "/srv/www" + "/extra/path"; the
// script's name has no part in it.
TEST(CgiEnvironmentTest, PathInfoComesWithItsTranslation) {
  site::CgiRequest request = BaseRequest();
  request.pathInfo = u"/extra/path";
  const site::CgiParams params = site::BuildCgiParams(request);
  EXPECT_EQ(ValueOf(params, "PATH_INFO"), "/extra/path");
  EXPECT_EQ(ValueOf(params, "PATH_TRANSLATED"), "/srv/www/extra/path");
}

// A line starting with a blank or a tab continues the field before it, its leading white space
// replaced by one blank. A line without a colon gives no field, while "Empty:" gives one with an
// empty value.
TEST(CgiEnvironmentTest, HeaderFieldsJoinTheirContinuationLines) {
  VxHeaderList headers(QuoteHTTP);
  headers.Add(u"Host: site.test");
  headers.Add(u"X-Long: first");
  headers.Add(u"  second");
  headers.Add(u"\tthird");
  headers.Add(u"NoColon");
  headers.Add(u"Empty:");
  const auto fields = site::HeaderFieldsOf(headers);
  const std::vector<std::pair<String, String>> want = {
      {u"Host", u"site.test"}, {u"X-Long", u"first second third"}, {u"Empty", u""}};
  EXPECT_EQ(fields, want);
}

}  // namespace
