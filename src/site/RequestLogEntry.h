// The activity log's entry for one request.
// Any thread; reads the request record only.
#pragma once

#include "core/Text.h"

class VxHTTPRequestInfo;

namespace site {

// "Requete(" + method + "," + document + "," + parameters + ")", the whole
// entry escaped by EscapeForLog so that it stays one line whatever the
// client sent. The parameters are the query string's, decoded, one per line
// (each line end written as \r\n), blanks trimmed from both ends; a request
// body shows only as its size, "(corps de N octets)", in place of any form
// fields it carries, so that passwords sent in forms never reach the log.
String RequestLogEntry(const VxHTTPRequestInfo& request);

}  // namespace site
