/*
 * Keeps lines in a vector and reads them, on request, as name and value around the first
 * separator. The lookups scan from the front and return the first match, and the value methods
 * build on IndexOfName. A second vector holds emptied strings, which ClearKeepingMemory fills and
 * SpareLine drains.
 */
#include "core/StringList.h"

#include <stdexcept>
#include <utility>

int VxStringList::Add(String line) {
  FLines.push_back(std::move(line));
  return Count() - 1;
}

void VxStringList::Insert(int index, String line) {
  // An index equal to Count() is allowed and appends. The check comes first because iterator
  // arithmetic has none of its own.
  if (index < 0 || index > Count()) throw std::out_of_range("VxStringList::Insert");
  FLines.insert(FLines.begin() + index, std::move(line));
}

void VxStringList::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("VxStringList::Delete");
  FLines.erase(FLines.begin() + index);
}

void VxStringList::ClearKeepingMemory() {
  // Handed out again from the back, first line first: a list filled again
  // with lines of the same lengths finds each one's room the right size.
  for (auto line = FLines.rbegin(); line != FLines.rend(); ++line) {
    // clear empties the text but keeps its capacity, which the move then carries over. Lines A, B,
    // C are stored as C, B, A, so SpareLine, taking from the back, gives A's memory first.
    line->clear();
    FSpareLines.push_back(std::move(*line));
  }
  FLines.clear();
}

String VxStringList::SpareLine() {
  if (FSpareLines.empty()) return String();
  String line = std::move(FSpareLines.back());
  FSpareLines.pop_back();
  return line;
}

void VxStringList::AddStrings(const VxStringList& other) {
  FLines.insert(FLines.end(), other.FLines.begin(), other.FLines.end());
}

int VxStringList::IndexOf(StringView line) const {
  for (int i = 0; i < Count(); ++i)
    if (core::SameText(FLines[static_cast<size_t>(i)], line)) return i;
  return -1;
}

String VxStringList::Names(int index) const {
  const String& line = (*this)[index];
  const size_t at = line.find(FNameValueSeparator);
  return at == String::npos ? String() : line.substr(0, at);
}

String VxStringList::ValueFromIndex(int index) const {
  const String& line = (*this)[index];
  const size_t at = line.find(FNameValueSeparator);
  // Only the first separator splits: "a=b=c" has the name "a" and the value "b=c".
  return at == String::npos ? String() : line.substr(at + 1);
}

int VxStringList::IndexOfName(StringView name) const {
  for (int i = 0; i < Count(); ++i) {
    const String& line = FLines[static_cast<size_t>(i)];
    const size_t at = line.find(FNameValueSeparator);
    // A line without a separator has no name and is passed over, even when its whole text equals
    // the name.
    if (at != String::npos && core::SameText(StringView(line).substr(0, at), name)) return i;
  }
  return -1;
}

String VxStringList::Values(StringView name) const {
  const int i = IndexOfName(name);
  return i < 0 ? String() : ValueFromIndex(i);
}

void VxStringList::SetValues(StringView name, const String& value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    // Only the first match goes: with "Host=a" and "host=b", one removal leaves Values returning
    // "b".
    if (i >= 0) Delete(i);
    return;
  }
  String line = String(name) + FNameValueSeparator + value;
  if (i >= 0)
    FLines[static_cast<size_t>(i)] = std::move(line);
  else
    FLines.push_back(std::move(line));
}

String VxStringList::Text() const {
  String r;
  for (const auto& l : FLines) {
    r += l;
    r += u"\r\n";
  }
  return r;
}

void VxStringList::SetText(StringView text) {
  FLines.clear();
  size_t start = 0, i = 0;
  while (i < text.size()) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      FLines.emplace_back(text.substr(start, i - start));
      // CR LF counts as one break: in "a\r\nb" this steps onto the LF, and the next line sets
      // start to 3, at "b". Two LFs in a row do give an empty line.
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) FLines.emplace_back(text.substr(start));
}
