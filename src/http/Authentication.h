// HTTP authentication: the server's reading of a request's Authorization
// header (the Basic scheme decoded by the engine itself, any other scheme
// left to a handler).
#pragma once

#include <functional>

#include "core/Text.h"
#include "http/HTTPServerExceptions.h"

class VxContext;

// Server event for an Authorization scheme: the handler may fill the user
// name and password and sets VHandled (false on entry) when it took the
// scheme. Called on the connection's thread.
using VxHTTPParseAuthenticationEvent =
    std::function<void(VxContext* AContext, const String& AAuthType, const String& AAuthData,
                       String& VUsername, String& VPassword, bool& VHandled)>;

namespace http {

// Splits an Authorization value at its first space: the scheme word before
// it (the whole value when there is none) and the data after it, untrimmed
// (empty when there is no space).
void SplitAuthorization(StringView AValue, String& VAuthType, String& VAuthData);

// The server's parsing step: the handler first (when set), then the Basic
// scheme (any case): the data's Base64 text decoded byte for byte, the user
// name before its first ':', the password after it (empty without ':').
// True when the scheme was handled. Any thread; exceptions of the handler
// pass through.
bool ParseAuthorization(const VxHTTPParseAuthenticationEvent& AOnParseAuthentication,
                        VxContext* AContext, const String& AAuthType, const String& AAuthData,
                        String& VUsername, String& VPassword);

// The request loop's reading of an Authorization header value into a
// request's credentials. Answers AuthExists: true when a scheme was read;
// false for an empty value or a scheme nobody handled (the request is then
// served as one without credentials).
bool ReadAuthorization(StringView AValue,
                       const VxHTTPParseAuthenticationEvent& AOnParseAuthentication,
                       VxContext* AContext, String& VUsername, String& VPassword);

}  // namespace http
