// The HTTP status codes, named once, beside the table of their French
// reason texts (HTTPStatus.cpp). Code anywhere in the engine or the site
// names a status through these constants, never through its number.
#pragma once

#include "core/Text.h"

namespace http::status {

inline constexpr int kContinue = 100;
inline constexpr int kOk = 200;
inline constexpr int kCreated = 201;
inline constexpr int kAccepted = 202;
inline constexpr int kNonAuthoritative = 203;
inline constexpr int kNoContent = 204;
inline constexpr int kResetContent = 205;
inline constexpr int kPartialContent = 206;
inline constexpr int kMovedPermanently = 301;
inline constexpr int kFound = 302;
inline constexpr int kSeeOther = 303;
inline constexpr int kNotModified = 304;
inline constexpr int kUseProxy = 305;
inline constexpr int kBadRequest = 400;
inline constexpr int kUnauthorized = 401;
inline constexpr int kForbidden = 403;
inline constexpr int kNotFound = 404;
inline constexpr int kMethodNotAllowed = 405;
inline constexpr int kNotAcceptable = 406;
inline constexpr int kProxyAuthenticationRequired = 407;
inline constexpr int kRequestTimeout = 408;
inline constexpr int kConflict = 409;
inline constexpr int kGone = 410;
inline constexpr int kLengthRequired = 411;
inline constexpr int kPreconditionFailed = 412;
inline constexpr int kContentTooLarge = 413;
inline constexpr int kUriTooLong = 414;
inline constexpr int kUnsupportedMediaType = 415;
// Not in the reason table: its text comes with the answer that sets it.
inline constexpr int kRangeNotSatisfiable = 416;
inline constexpr int kExpectationFailed = 417;
inline constexpr int kPreconditionRequired = 428;
inline constexpr int kTooManyRequests = 429;
inline constexpr int kHeaderFieldsTooLarge = 431;
inline constexpr int kInternalServerError = 500;
inline constexpr int kNotImplemented = 501;
inline constexpr int kBadGateway = 502;
inline constexpr int kServiceUnavailable = 503;
inline constexpr int kGatewayTimeout = 504;
inline constexpr int kVersionNotSupported = 505;
inline constexpr int kInsufficientStorage = 507;
inline constexpr int kNetworkAuthenticationRequired = 511;

// The range of a final status a script may set (1xx are interim answers).
inline constexpr int kFirstFinal = kOk;
inline constexpr int kLastValid = 599;

}  // namespace http::status

namespace http {

// The version of every status line this server writes, interim ones included.
inline constexpr StringView kStatusLineVersion = u"HTTP/1.1";

// The French reason text of a status code; "Code de réponse inconnu" for a
// code the table does not list.
StringView ResponseTextOf(int responseNo);

}  // namespace http
