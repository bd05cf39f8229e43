#include "site/UploadName.h"

namespace site {
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// The longest start of `text` of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
std::string_view CutAtCharacter(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  // Continuation bytes (10xxxxxx) belong to the character before them.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string CleanUploadName(std::string_view sent) {
  const size_t separator = sent.find_last_of("/\\");
  if (separator != std::string_view::npos) sent.remove_prefix(separator + 1);
  std::string name;
  name.reserve(sent.size());
  for (char c : sent) {
    if (!IsControl(static_cast<unsigned char>(c)) && !IsSeparator(c)) name += c;
  }
  size_t start = 0;
  while (start < name.size() && (name[start] == '.' || name[start] == ' ')) ++start;
  name.erase(0, start);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  name = std::string(CutAtCharacter(name, kMaxUploadNameBytes));
  // A cut may leave a blank at the end.
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::string NumberedUploadName(std::string_view name, int attempt) {
  if (attempt <= 1) return std::string(name);
  const size_t dot = name.rfind('.');
  // A dot at the start begins no extension (none is left after cleaning).
  const bool hasExtension = dot != std::string_view::npos && dot > 0;
  std::string_view stem = hasExtension ? name.substr(0, dot) : name;
  std::string_view extension = hasExtension ? name.substr(dot) : std::string_view();
  const std::string number = " (" + std::to_string(attempt) + ")";
  // An extension too long to leave room for a stem counts as part of it.
  if (number.size() + extension.size() >= kMaxUploadNameBytes) {
    stem = name;
    extension = {};
  }
  stem = CutAtCharacter(stem, kMaxUploadNameBytes - number.size() - extension.size());
  std::string numbered(stem);
  numbered += number;
  numbered += extension;
  return numbered;
}

}  // namespace site
