// Reading what a test script printed.
//
// Pure functions; any thread.
#pragma once

#include <map>
#include <string>

namespace test {

// The lines "name=value" of a script's output as a map (lines without "="
// are left out; a later line of the same name wins).
std::map<std::string, std::string> Variables(const std::string& text);

}  // namespace test
