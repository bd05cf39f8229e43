// The HTTP server component as the window holds it (TIdHTTPServer); declared
// with its base in IdCustomHTTPServer.h.
#pragma once

#include "http/IdCustomHTTPServer.h"
