// Errors of the HTTP server component and its request loop.
#pragma once

#include "core/Exception.h"

// Root of the HTTP server's own failures.
VELANOX_DECLARE_EXCEPTION(EIdHTTPServerError, EIdException);
// A request's Authorization scheme that neither the server nor an
// OnParseAuthentication handler took; the connection is closed unanswered.
VELANOX_DECLARE_EXCEPTION(EIdHTTPUnsupportedAuthorisationScheme, EIdHTTPServerError);
// SessionState written while the server is active.
VELANOX_DECLARE_EXCEPTION(EIdHTTPCannotSwitchSessionStateWhenActive, EIdHTTPServerError);
// A request line without the space before its version; the connection is
// closed unanswered.
VELANOX_DECLARE_EXCEPTION(EIdHTTPErrorParsingCommand, EIdHTTPServerError);
// A chunk of a chunked request body announced at 2 GiB or more; the
// connection is closed unanswered instead of reading it.
VELANOX_DECLARE_EXCEPTION(EIdHTTPChunkSizeTooLarge, EIdHTTPServerError);
