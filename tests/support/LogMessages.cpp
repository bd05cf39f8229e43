/*
 * Cuts the log at each CRLF and tells from a line's start whether it opens an entry or continues
 * the last.
 */
#include "support/LogMessages.h"

#include "support/TempFolder.h"

namespace test {

std::vector<std::string> LogMessages(const std::string& logFile) {
  std::vector<std::string> messages;
  const std::string text = ReadFileBytes(logFile);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end - start);
    if (line.size() > 2 && line[0] == '[') {
      messages.push_back(line.substr(line.find("]:") + 2));
    } else if (!messages.empty()) {
      messages.back() += "\n" + line;  // a line of a multi-line entry
    }
    // Without a final CRLF the last line runs to the end of the text.
    start = end == std::string::npos ? text.size() : end + 2;
  }
  return messages;
}

}  // namespace test
