#include "site/PhpEnvironment.h"

#include <algorithm>
#include <iterator>

extern char** environ;

namespace site {
namespace {

// Names that pass as they are; every name beginning with "LC_" passes too.
constexpr std::string_view kPassingNames[] = {"PATH", "TMPDIR", "LANG", "LANGUAGE"};
constexpr std::string_view kLocalePrefix = "LC_";

}  // namespace

bool PassesToPhp(std::string_view entry) {
  const size_t equals = entry.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  const std::string_view name = entry.substr(0, equals);
  return name.starts_with(kLocalePrefix) ||
         std::find(std::begin(kPassingNames), std::end(kPassingNames), name) !=
             std::end(kPassingNames);
}

std::vector<std::string> PhpEnvironment(const char* const* entries) {
  std::vector<std::string> environment;
  for (const char* const* entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
    if (PassesToPhp(*entry)) environment.emplace_back(*entry);
  }
  // Variables the program sets for PHP itself are added here.
  return environment;
}

std::vector<std::string> PhpEnvironment() {
  return PhpEnvironment(environ);
}

}  // namespace site
