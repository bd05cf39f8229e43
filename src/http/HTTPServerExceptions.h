// Errors of the HTTP server component and its request loop.
#pragma once

#include "core/Exception.h"

// Root of the HTTP server's own failures.
VELANOX_DECLARE_EXCEPTION(VxHTTPServerError, VxError);
// A request's Authorization scheme that neither the server nor an
// OnParseAuthentication handler took; the connection is closed unanswered.
VELANOX_DECLARE_EXCEPTION(VxHTTPUnsupportedAuthorisationSchemeError, VxHTTPServerError);
// SessionState written while the server is active.
VELANOX_DECLARE_EXCEPTION(VxHTTPCannotSwitchSessionStateWhenActiveError, VxHTTPServerError);
// A request line without the space before its version; the connection is
// closed unanswered.
VELANOX_DECLARE_EXCEPTION(VxHTTPErrorParsingCommandError, VxHTTPServerError);
// A chunk of a chunked request body announced at 2 GiB or more; the
// connection is closed unanswered instead of reading it.
VELANOX_DECLARE_EXCEPTION(VxHTTPChunkSizeTooLargeError, VxHTTPServerError);
