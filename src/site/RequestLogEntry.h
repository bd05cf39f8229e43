// The activity log's entry for one request.
// Any thread; reads the request record only.
#pragma once

#include "core/Text.h"

class VxHTTPRequestInfo;

namespace site {

// "Requete(" + method + "," + document + "," + parameters + ")", each part
// escaped by EscapeForLog so that the entry stays one line whatever the
// client sent. The parameters are those of the query string, as sent and
// in their order (QueryLogText); a request body shows only as its size,
// "(corps de N octets)", after them and a blank, in place of any form
// fields it carries, so that passwords sent in forms never reach the log.
String RequestLogEntry(const VxHTTPRequestInfo& request);

// A query string as the log shows it, on one line: its "&"-separated
// parameters in their order, joined by "&", each with "+" read as a blank
// and its %HH escapes decoded to the bytes they name, those bytes read as
// UTF-8 where they are and written \xHH where they are not (EscapeBytesForLog);
// a "&" a parameter holds is written \x26, so the separators stay apart.
// Blanks (U+0000 to U+0020) are trimmed from both ends of the whole. A "%"
// without two hexadecimal digits stays as it is. The query's own
// characters are its bytes (up to U+00FF; any beyond as UTF-8).
String QueryLogText(StringView query);

}  // namespace site
