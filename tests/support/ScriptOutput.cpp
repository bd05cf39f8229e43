/*
 * Scans a script's output once, line by line, into a map.
 */
#include "support/ScriptOutput.h"

namespace test {

std::map<std::string, std::string> Variables(const std::string& text) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Only the first "=" splits: "a=b=c" gives "a" the value "b=c", and "a=" gives an empty value.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return values;
}

}  // namespace test
