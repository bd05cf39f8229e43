// The pages that answer a PHP request the gateway could not carry out, in
// French, each saying what went wrong and where to look. Pure functions;
// any thread.
#pragma once

#include "core/Text.h"

namespace site {

// 502: no usable PHP; `problem` says why, the page says which setting to fix.
String NoPhpPage(StringView problem);
// 502: the PHP process ended or broke the protocol before its answer was whole.
String WorkerFailedPage();
// 503: the PHP processes are stopped (serving is ending).
String PhpStoppedPage();
// 504: the script ran past the time limit of `seconds`.
String TimeLimitPage(int seconds);

}  // namespace site
