// The environment PHP starts with, by either way of running it (php-cgi
// workers and the command-line interpreter): a clean slate, as a web
// server's own variables (HOME, the user's tokens and credentials, ...) are
// no business of the scripts. Only the search path, the temporary folder and
// the locale pass; a request reaches its script through the CGI variables
// of that request alone.
//
// Pure functions over the entries given; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace site {

// Whether the "NAME=value" entry passes to PHP: PATH, TMPDIR, LANG,
// LANGUAGE and every LC_ variable.
bool PassesToPhp(std::string_view entry);

// The entries of `entries` (ended by a null, as environ is) that pass, in
// their order, then the variables the program sets for PHP itself.
std::vector<std::string> PhpEnvironment(const char* const* entries);

// The same of this process's own environment.
std::vector<std::string> PhpEnvironment();

}  // namespace site
