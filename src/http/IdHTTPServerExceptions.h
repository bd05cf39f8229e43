// Errors of the HTTP server component and its request loop.
#pragma once

#include "core/Exception.h"

// Root of the HTTP server's own failures.
VELANOX_DECLARE_EXCEPTION(EIdHTTPServerError, EIdException);
// A request's Authorization scheme that neither the server nor an
// OnParseAuthentication handler took; the connection is closed unanswered.
VELANOX_DECLARE_EXCEPTION(EIdHTTPUnsupportedAuthorisationScheme, EIdHTTPServerError);
