// The methods the site answers: GET, HEAD and POST serve it, OPTIONS says
// which those are, every other method (PUT, DELETE, PATCH...) is refused
// with 405, since nothing on the site can be changed through it. A script
// receives every method: the handler runs it before asking here.
// Pure functions; any thread.
#pragma once

#include "core/Text.h"
#include "http/HTTPCommandType.h"

namespace site {

// The "Allow" value of the answers to OPTIONS and to a refused method.
inline constexpr StringView kAllowedMethods = u"GET, HEAD, POST, OPTIONS";

// Whether the site itself serves a request of this method.
bool IsServedMethod(VxHTTPCommandType command);

// The status answering a method the site does not serve: 204 for OPTIONS,
// 405 for any other.
int OtherMethodStatus(VxHTTPCommandType command);

}  // namespace site
