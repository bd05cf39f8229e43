/*
 * Keeps headers as plain text lines and works out names and values from them on demand, with
 * nothing cached. A lookup by name scans from the top with IsNamed, then takes the text after the
 * separator; a one-line value is trimmed as a view, and a new string is built only when
 * continuation lines have to be joined. Writing joins name, separator and value in LineOf and
 * passes the result to FoldText if StaysOneLine refuses it. Parameter setters read the unfolded
 * value, edit it as text and write it back through SetValues.
 */
#include "http/HeaderList.h"

#include <algorithm>
#include <utility>

#include "http/HeaderInfo.h"

namespace http {

namespace {

bool IsFoldBreak(char16_t c) {
  return c == u' ' || c == u'\t' || c == u',';
}

// 0-based index of the break character to fold `text` at: the last one
// outside double quotes that keeps the first piece within `foldLength`,
// else the first one after it. A break must leave non-blank text on both
// sides. npos when there is none.
size_t FindFoldBreak(StringView text, size_t foldLength) {
  size_t chosen = StringView::npos;
  bool inQuotes = false;
  bool seenText = false;  // non-blank text before the candidate
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'"') inQuotes = !inQuotes;
    // Requiring text before the break also keeps FoldText's loop finite: the space it puts in
    // front of each further piece would otherwise be chosen again at index 0, and the rest would
    // never get shorter.
    if (!inQuotes && IsFoldBreak(c) && seenText && !core::TrimLeft(text.substr(i + 1)).empty()) {
      // With "aa bb cc" and a length of 5 the blanks are at 2 and 5. Index 2 is taken; index 5
      // would make the first piece 6 characters long with its blank, so it ends the search without
      // being chosen.
      if (i < foldLength || chosen == StringView::npos) chosen = i;
      if (i >= foldLength) break;
    }
    if (c > 0x20) seenText = true;
  }
  return chosen;
}

}  // namespace

std::vector<String> FoldText(StringView text, int foldLength) {
  // Clamped before the cast, since a negative length would become a huge size_t. StaysOneLine
  // applies the same minimum of 1.
  const size_t limit = foldLength < 1 ? 1 : static_cast<size_t>(foldLength);
  std::vector<String> lines;
  String rest(text);
  while (rest.size() > limit) {
    const size_t at = FindFoldBreak(rest, limit);
    // Text without a usable break stays longer than the limit rather than being cut inside a word
    // or a quoted string.
    if (at == StringView::npos) break;
    // The break character stays with the left piece, so a comma is kept while a blank is trimmed
    // off.
    lines.push_back(core::TrimRight(StringView(rest).substr(0, at + 1)));
    rest = String(u" ").append(core::TrimLeft(StringView(rest).substr(at + 1)));
  }
  lines.push_back(lines.empty() ? rest : core::TrimRight(rest));
  return lines;
}

}  // namespace http

VxHeaderList::VxHeaderList(VxHeaderQuotingType quoteType)
    : FFoldLength(quoteType == QuoteHTTP ? kNoFoldLength : kDefaultFoldLength),
      FQuoteType(quoteType) {}

void VxHeaderList::SetNameValueSeparator(const String& value) {
  FNameValueSeparator = value;
  // The default ": " is looked for as ":", so "Host:a" and "Host: a" are both found.
  FReadSeparator = core::TrimRight(FNameValueSeparator);
  // An empty separator would be found at position 0 of every line and make every name empty.
  if (FReadSeparator.empty()) FReadSeparator = u":";
}

// An empty line is no continuation, so it ends the value above it.
bool VxHeaderList::IsContinuation(int index) const {
  const String& line = (*this)[index];
  return !line.empty() && (line[0] == u' ' || line[0] == u'\t');
}

String VxHeaderList::Names(int index) const {
  const String& line = (*this)[index];
  const size_t at = line.find(ReadSeparator());
  return at == String::npos ? String() : line.substr(0, at);
}

bool VxHeaderList::IsNamed(int index, StringView separator, StringView name) const {
  // Names(i) compared in place: the scans run for every lookup, so they make
  // no copy of each line's name. The name can only match where the line
  // has the separator right after as many characters and none starting
  // before: checked in that order, a line of another name is left at once.
  const StringView line = (*this)[index];
  // An empty name matches the lines for which Names gives an empty text: those without a separator
  // and those starting with one.
  if (name.empty()) {
    const size_t at = line.find(separator);
    return at == StringView::npos || at == 0;
  }
  if (line.size() < name.size() + separator.size()) return false;
  if (line.compare(name.size(), separator.size(), separator) != 0) return false;
  if (!core::SameText(line.substr(0, name.size()), name)) return false;
  // Rejects a separator that starts earlier and overlaps the match. With separator "::", the line
  // "a:::b" is named "a", not "a:", although "::" also follows "a:".
  return line.substr(0, name.size() + separator.size() - 1).find(separator) == StringView::npos;
}

int VxHeaderList::IndexOfName(StringView name) const {
  const String& sep = ReadSeparator();
  for (int i = 0; i < Count(); ++i) {
    if (IsNamed(i, sep, name)) return i;
  }
  return -1;
}

// The result points into the stored line, so it holds only until that line is changed or removed.
StringView VxHeaderList::RawValueAt(int index, StringView separator) const {
  const StringView line = (*this)[index];
  const size_t at = line.find(separator);
  return at == StringView::npos ? line : line.substr(at + separator.size());
}

bool VxHeaderList::IsContinued(int index) const {
  return FUnfoldLines && index + 1 < Count() && IsContinuation(index + 1);
}

// Pieces are trimmed and joined by one space: "X: a" followed by a tab and "b" gives "a b". The
// last trim removes the joining space left when the first or last piece is blank.
String VxHeaderList::ValueFromIndex(int index) const {
  const StringView raw = RawValueAt(index, ReadSeparator());
  if (!IsContinued(index)) return core::Trim(raw);
  String value = core::TrimLeft(raw);
  for (int i = index + 1; i < Count() && IsContinuation(i); ++i)
    value = core::Trim(value) + u" " + core::Trim((*this)[i]);
  return core::Trim(value);
}

void VxHeaderList::ValueFromIndexInto(int index, String& value) const {
  // A value on one line is copied trimmed into the destination's memory.
  if (IsContinued(index)) {
    value = ValueFromIndex(index);
  } else {
    value.assign(http::TrimmedView(RawValueAt(index, ReadSeparator())));
  }
}

String VxHeaderList::Values(StringView name) const {
  const int i = IndexOfName(name);
  return i < 0 ? String() : ValueFromIndex(i);
}

void VxHeaderList::ValuesInto(StringView name, String& value) const {
  const int i = IndexOfName(name);
  if (i < 0) {
    value.clear();
  } else {
    ValueFromIndexInto(i, value);
  }
}

bool VxHeaderList::HasNonEmptyValue(StringView name) const {
  const int i = IndexOfName(name);
  if (i < 0) return false;
  // The first line alone cannot decide: "X:" followed by " b" has the value "b".
  if (IsContinued(i)) return !ValueFromIndex(i).empty();
  return !http::TrimmedView(RawValueAt(i, ReadSeparator())).empty();
}

void VxHeaderList::DeleteContinuations(int index) {
  while (index + 1 < Count() && IsContinuation(index + 1)) Delete(index + 1);
}

String VxHeaderList::LineOf(StringView name, StringView value) {
  String line = SpareLine();
  line.reserve(name.size() + FNameValueSeparator.size() + value.size());
  line.append(name).append(FNameValueSeparator).append(value);
  return line;
}

bool VxHeaderList::StaysOneLine(const String& line) const {
  // Folding leaves a line within the fold length as it is.
  return !FFoldLines || line.size() <= static_cast<size_t>(std::max(FFoldLength, 1));
}

void VxHeaderList::SetValues(StringView name, const String& value) {
  int idx = IndexOfName(name);
  if (value.empty()) {
    if (idx < 0) return;
    // Continuations go first, while `idx` still points at the line they belong to.
    if (FFoldLines) DeleteContinuations(idx);
    Delete(idx);
    return;
  }
  String line = LineOf(name, value);
  if (idx < 0) {
    // Adds an empty placeholder, so that a new header and a replaced one are filled by the same
    // code below.
    idx = Add(String());
  } else if (FFoldLines) {
    DeleteContinuations(idx);
  }
  if (StaysOneLine(line)) {
    (*this)[idx] = std::move(line);
    return;
  }
  // FoldText returns at least one line, so lines[0] exists. The other pieces must follow it
  // directly and in order, or they would be read as part of another header.
  std::vector<String> lines = http::FoldText(line, FFoldLength);
  (*this)[idx] = std::move(lines[0]);
  for (size_t k = 1; k < lines.size(); ++k) Insert(idx + static_cast<int>(k), std::move(lines[k]));
}

void VxHeaderList::AddValue(StringView name, StringView value) {
  if (name.empty() || value.empty()) return;
  String line = LineOf(name, value);
  if (StaysOneLine(line)) {
    Add(std::move(line));
    return;
  }
  for (String& piece : http::FoldText(line, FFoldLength)) Add(std::move(piece));
}

void VxHeaderList::Extract(StringView name, VxStringList* destination) const {
  if (!destination) return;
  const String& sep = ReadSeparator();
  for (int i = 0; i < Count(); ++i) {
    // The inner loop steps over continuation lines even when UnfoldLines is off, so they are never
    // tested as headers themselves.
    if (IsNamed(i, sep, name)) destination->Add(ValueFromIndex(i));
    while (i + 1 < Count() && IsContinuation(i + 1)) ++i;
  }
}

String VxHeaderList::CombinedValues(StringView name) const {
  String combined;
  CombinedValuesInto(name, combined);
  return combined;
}

void VxHeaderList::CombinedValuesInto(StringView name, String& combined) const {
  combined.clear();
  const String& sep = ReadSeparator();
  for (int i = 0; i < Count(); ++i) {
    if (IsNamed(i, sep, name)) {
      // A value on one line is appended from where it lies.
      String unfolded;
      // `unfolded` is declared outside the expression because `value` may be a view of it and is
      // used afterwards.
      const StringView value = IsContinued(i) ? StringView(unfolded = ValueFromIndex(i))
                                              : http::TrimmedView(RawValueAt(i, sep));
      // Values "a", empty and "b" give "a, b", with no stray separator for the empty one.
      if (!value.empty()) combined.append(combined.empty() ? u"" : u", ").append(value);
    }
    while (i + 1 < Count() && IsContinuation(i + 1)) ++i;
  }
}

// Lines with an empty value count too, unlike in CombinedValues.
int VxHeaderList::CountOfName(StringView name) const {
  int count = 0;
  const String& sep = ReadSeparator();
  for (int i = 0; i < Count(); ++i) {
    if (IsNamed(i, sep, name)) ++count;
    while (i + 1 < Count() && IsContinuation(i + 1)) ++i;
  }
  return count;
}

// The two MIME headers and the rest swap between the MIME and RFC822 rules whichever of them the
// list has; a list with another rule, such as QuoteHTTP, uses it for every header.
VxHeaderQuotingType VxHeaderList::ParamRuleFor(StringView name) const {
  const bool mimeHeader =
      core::SameText(name, u"Content-Type") || core::SameText(name, u"Content-Disposition");
  if (FQuoteType == QuoteRFC822 && mimeHeader) return QuoteMIME;
  if (FQuoteType == QuoteMIME && !mimeHeader) return QuoteRFC822;
  return FQuoteType;
}

String VxHeaderList::Params(StringView name, StringView param) const {
  const String value = Values(name);
  if (value.empty()) return String();
  return HeaderParamOf(value, param, ParamRuleFor(name));
}

void VxHeaderList::SetParams(StringView name, StringView param, StringView value) {
  SetValues(name, ReplaceHeaderParam(Values(name), param, value, ParamRuleFor(name)));
}

String VxHeaderList::AllParams(StringView name) const {
  const String value = Values(name);
  const size_t semi = value.find(u';');
  return semi == String::npos ? String() : core::Trim(StringView(value).substr(semi + 1));
}

void VxHeaderList::SetAllParams(StringView name, StringView text) {
  const String value = Values(name);
  if (value.empty()) return;
  String rebuilt = HeaderItemOf(value);
  if (!text.empty()) rebuilt += u"; " + String(text);
  SetValues(name, rebuilt);
}

void VxHeaderList::AddStrings(const VxStringList& list) {
  // Tests the object's real type, so a header list passed as a plain list still keeps its lines
  // unchanged. The qualified base call is needed, as an unqualified one would call this method
  // again.
  if (dynamic_cast<const VxHeaderList*>(&list)) {
    VxStringList::AddStrings(list);
  } else {
    AddStdValues(list);
  }
}

void VxHeaderList::AddStdValues(const VxStringList& list) {
  for (int i = 0; i < list.Count(); ++i) AddValue(list.Names(i), list.ValueFromIndex(i));
}

void VxHeaderList::ConvertToStdValues(VxStringList& destination) const {
  for (int i = 0; i < Count(); ++i) {
    // "Host: a" becomes "Host=a"; a line without a separator, such as "abc", has no name and
    // becomes "=abc".
    destination.Add(Names(i) + u"=" + ValueFromIndex(i));
    while (i + 1 < Count() && IsContinuation(i + 1)) ++i;
  }
}

void VxHeaderList::AssignTo(VxStringList& destination) const {
  // Clearing the destination would otherwise empty the source before it is read.
  if (&destination == this) return;
  destination.Clear();
  if (dynamic_cast<VxHeaderList*>(&destination)) {
    destination.VxStringList::AddStrings(*this);
  } else {
    ConvertToStdValues(destination);
  }
}

// Lines are taken over unchanged even from a plain list, so "a=b" stays "a=b" here, whereas
// AddStrings would turn it into a header line.
void VxHeaderList::Assign(const VxStringList& source) {
  if (&source == this) return;
  Clear();
  VxStringList::AddStrings(source);
}
