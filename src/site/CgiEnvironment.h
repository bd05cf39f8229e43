// The CGI/1.1 variables (RFC 3875) a PHP script receives for a request, as
// web servers give them: the request line, the server and client addresses,
// the script's paths, the body's type and length, and every request header
// as HTTP_*.
//
// Pure functions over plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/Text.h"

class VxHeaderList;

namespace site {

// What the variables are made of, every text as the engine holds it: what
// comes from the request's head as head text (each unit one byte received,
// http/HeadText.h), the paths as file names (core/FileName.h), the rest as
// plain text. Each variable gets back the bytes its text stands for.
struct CgiRequest {
  String method;          // REQUEST_METHOD: the request line's method, upper case (head text)
  String protocol;        // SERVER_PROTOCOL, e.g. "HTTP/1.1" (head text)
  String target;          // REQUEST_URI: the request target as received (head text)
  String query;           // QUERY_STRING: the text after "?", undecoded (head text)
  String scriptName;      // SCRIPT_NAME: the decoded document's part naming the script
  String pathInfo;        // PATH_INFO: the rest of the decoded document, "" when none
  String scriptFile;      // SCRIPT_FILENAME: the script's resolved path
  String documentRoot;    // DOCUMENT_ROOT: the site folder, resolved
  String serverSoftware;  // SERVER_SOFTWARE
  String serverAddress;   // SERVER_ADDR: the address the connection came in on
  uint16_t serverPort = 0;
  // The connection speaks TLS: REQUEST_SCHEME "https" and HTTPS "on".
  bool secure = false;
  String remoteAddress;  // REMOTE_ADDR
  uint16_t remotePort = 0;
  // The request's header fields in the order received (name, value), head text.
  std::vector<std::pair<String, String>> headers;
  int64_t contentLength = -1;  // CONTENT_LENGTH: the body's bytes; -1 when none
  // The Authorization header carries the site's own password: every
  // Authorization field is left out, so the script gets neither
  // HTTP_AUTHORIZATION nor the PHP_AUTH_* PHP would make of it.
  bool withholdAuthorization = false;
};

using CgiParams = std::vector<std::pair<std::string, std::string>>;

// The variables as bytes: head text byte for byte, paths as the file
// names' bytes, other text UTF-8 encoded. Content-Type and Content-Length become
// CONTENT_TYPE and CONTENT_LENGTH; each other header becomes HTTP_ + its name
// upper-cased with "-" turned into "_" (fields of one name joined by ", ",
// cookies by "; "). A "Proxy" header is left out (it would become
// HTTP_PROXY, which programs take for their proxy setting), and so is any
// name holding a character other than a letter, a digit or "-", which could
// otherwise pass for another header once turned into a variable name.
// REQUEST_SCHEME is "https" over TLS, where HTTPS is "on" as well, else "http".
// Authorization is left out when `withholdAuthorization` says so.
// SERVER_NAME is the Host header's host, else the server address.
// PATH_TRANSLATED (the document root followed by PATH_INFO) comes only with
// a PATH_INFO.
CgiParams BuildCgiParams(const CgiRequest& request);

// The fields of a received header block as (name, value) pairs: names and
// values trimmed, a continuation line joined to its field with one blank.
std::vector<std::pair<String, String>> HeaderFieldsOf(const VxHeaderList& headers);

}  // namespace site
