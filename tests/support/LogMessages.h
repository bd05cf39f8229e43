// The messages of an activity log file, for the tests that read what the
// program logged.
#pragma once

#include <string>
#include <vector>

namespace test {

// Every entry's message without its "[time stamp]:" start, in order; the
// lines of a message that spans several lines are joined by "\n" (so a
// message ending in a line break ends in "\n"). Empty when the file cannot
// be read.
std::vector<std::string> LogMessages(const std::string& logFile);

}  // namespace test
