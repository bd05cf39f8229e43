#include "site/CommandLine.h"

namespace site {
namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

}  // namespace

std::vector<String> SplitCommandLine(StringView commandLine) {
  std::vector<String> words;
  String word;
  // A word exists once any character or quote has been seen, so that "" gives
  // an empty word while plain blanks give none.
  bool inWord = false;
  size_t i = 0;
  const size_t n = commandLine.size();
  while (i < n) {
    const char16_t c = commandLine[i];
    if (IsBlank(c)) {
      if (inWord) {
        words.push_back(std::move(word));
        word.clear();
        inWord = false;
      }
      ++i;
    } else if (c == u'"') {
      inWord = true;
      ++i;
      while (i < n && commandLine[i] != u'"') {
        if (commandLine[i] == u'\\' && i + 1 < n &&
            (commandLine[i + 1] == u'"' || commandLine[i + 1] == u'\\')) {
          ++i;
        }
        word += commandLine[i];
        ++i;
      }
      if (i < n) ++i;  // the closing quote
    } else if (c == u'\'') {
      inWord = true;
      ++i;
      while (i < n && commandLine[i] != u'\'') word += commandLine[i++];
      if (i < n) ++i;
    } else {
      inWord = true;
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace site
