// An ordered list of raw header lines ("Name: value"), kept exactly as
// received or as they will be sent, with lookup by name, unfolding of
// continuation lines on read, optional folding on write and access to the
// parameters inside a value.
//
// Contract: a header list belongs to one record and is used by one thread at
// a time. Lookups scan from the top (header blocks are small); values are
// unfolded on every read so the lines always stay as received.
#pragma once

#include <climits>

#include "core/StringList.h"
#include "http/HeaderValues.h"

class VxHeaderList : public VxStringList {
 public:
  // Folding column for QuoteHTTP lists: values are never broken.
  static constexpr int kNoFoldLength = INT_MAX;  // characters
  // Folding column for the other quoting rules.
  static constexpr int kDefaultFoldLength = 78;  // characters

  explicit VxHeaderList(VxHeaderQuotingType quoteType);
  VxHeaderList(const VxHeaderList&) = default;
  VxHeaderList& operator=(const VxHeaderList&) = default;

  // Put between name and value when a line is written; without its trailing
  // blanks it is what separates name and value when a line is read.
  const String& NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(const String& value);
  bool UnfoldLines() const { return FUnfoldLines; }
  void SetUnfoldLines(bool value) { FUnfoldLines = value; }
  bool FoldLines() const { return FFoldLines; }
  void SetFoldLines(bool value) { FFoldLines = value; }
  int FoldLength() const { return FFoldLength; }
  void SetFoldLength(int value) { FFoldLength = value; }
  VxHeaderQuotingType QuoteType() const { return FQuoteType; }
  void SetQuoteType(VxHeaderQuotingType value) { FQuoteType = value; }

  // The text of line `index` before the separator, not trimmed; empty when
  // the line has no separator.
  String Names(int index) const;
  // Index of the first line whose name equals `name` (case ignored), -1 when
  // none. Continuation lines are scanned like any line.
  int IndexOfName(StringView name) const;

  // The value of the first line named `name`, unfolded; empty when absent.
  String Values(StringView name) const;
  // Values into `value`'s own memory.
  void ValuesInto(StringView name, String& value) const;
  // Whether a line named `name` exists with a value that is not empty, as
  // !Values(name).empty() says.
  bool HasNonEmptyValue(StringView name) const;
  // Replaces (in place) or appends the first line named `name`; an empty
  // value deletes it. Other lines of the same name stay.
  void SetValues(StringView name, const String& value);
  // Appends a line even when lines of that name exist; nothing when either
  // text is empty.
  void AddValue(StringView name, StringView value);
  // Appends the unfolded value of every line named `name` to `destination`.
  void Extract(StringView name, VxStringList* destination) const;
  // The unfolded values of every line named `name`, joined by ", " in
  // order: a list-valued field (Connection, If-None-Match...) sent on
  // several lines reads as the one list it is. Lines with an empty value
  // add nothing; empty when there is none.
  String CombinedValues(StringView name) const;
  // CombinedValues into `combined`'s own memory.
  void CombinedValuesInto(StringView name, String& combined) const;
  // How many lines are named `name` (case ignored).
  int CountOfName(StringView name) const;

  // Parameter `param` of the value of `name`; empty when absent.
  String Params(StringView name, StringView param) const;
  // Sets or removes (empty value) one parameter; an absent header stays absent.
  void SetParams(StringView name, StringView param, StringView value);
  // The value's text after its first ';', trimmed.
  String AllParams(StringView name) const;
  // Replaces everything after the value's item; an absent header stays absent.
  void SetAllParams(StringView name, StringView text);

  // Lines of another header list are appended unchanged; lines of a plain
  // list are read as name=value pairs and appended through AddValue.
  void AddStrings(const VxStringList& list);
  // Appends each name=value line of `list` through AddValue.
  void AddStdValues(const VxStringList& list);
  // Appends one "name=value" line per header (continuation lines unfolded
  // into it) to `destination`.
  void ConvertToStdValues(VxStringList& destination) const;
  // A header list receives the lines unchanged; a plain list is emptied and
  // receives the ConvertToStdValues lines.
  void AssignTo(VxStringList& destination) const;
  // Replaces the lines with those of `source` (the settings stay).
  void Assign(const VxStringList& source);

  // The value starting at line `index`: the text after the separator (the
  // whole line without one), with the continuation lines that follow joined
  // to it when UnfoldLines is set.
  String ValueFromIndex(int index) const;
  // ValueFromIndex into `value`'s own memory.
  void ValueFromIndexInto(int index, String& value) const;

 private:
  // A line that starts with a tab or a space continues the line above.
  bool IsContinuation(int index) const;
  // Whether line `index`'s value goes on over the lines that follow (only
  // when UnfoldLines is set).
  bool IsContinued(int index) const;
  // The text of line `index` after `separator` (the whole line without
  // one), not trimmed.
  StringView RawValueAt(int index, StringView separator) const;
  // Whether the text of line `index` before `separator` is `name` (case
  // ignored), as Names(index) would say.
  bool IsNamed(int index, StringView separator, StringView name) const;
  void DeleteContinuations(int index);
  // The separator as it is looked for when reading (no trailing blanks),
  // kept from the last SetNameValueSeparator.
  const String& ReadSeparator() const { return FReadSeparator; }
  // "name<sep>value" as one line, in the memory of a spare line if any.
  String LineOf(StringView name, StringView value);
  // Whether `line` is written unchanged, as one line.
  bool StaysOneLine(const String& line) const;
  VxHeaderQuotingType ParamRuleFor(StringView name) const;

  String FNameValueSeparator = u": ";
  String FReadSeparator = u":";
  bool FUnfoldLines = true;
  bool FFoldLines = true;
  int FFoldLength;
  VxHeaderQuotingType FQuoteType;
};

namespace http {

// The lines a header line longer than `foldLength` is written as: broken at
// tabs, spaces and commas outside double quotes, each piece after the first
// starting with one space so it reads back as a continuation line.
std::vector<String> FoldText(StringView text, int foldLength);

}  // namespace http
