// Errors of the HTTP server component and its request loop.
#pragma once

#include "core/Exception.h"

// Root of the HTTP server's own failures.
VELANOX_DECLARE_EXCEPTION(VxHTTPServerError, VxError);
// SessionState written while the server is active.
VELANOX_DECLARE_EXCEPTION(VxHTTPCannotSwitchSessionStateWhenActiveError, VxHTTPServerError);
// A request line without the space before its version; the connection is
// closed unanswered.
VELANOX_DECLARE_EXCEPTION(VxHTTPErrorParsingCommandError, VxHTTPServerError);
