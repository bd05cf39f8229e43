// An ordered list of text lines with the "name=value" conveniences used for
// parameters, captured lines and program output.
//
// Names compare without regard to ASCII case, as line lookups do.
#pragma once

#include <vector>

#include "core/Text.h"

class VxStringList {
 public:
  VxStringList() = default;
  VxStringList(std::initializer_list<String> lines) : FLines(lines) {}
  virtual ~VxStringList() = default;
  // The lines and the separator; the memory ClearKeepingMemory kept stays
  // with each list.
  VxStringList(const VxStringList& other)
      : FLines(other.FLines), FNameValueSeparator(other.FNameValueSeparator) {}
  VxStringList& operator=(const VxStringList& other) {
    FLines = other.FLines;
    FNameValueSeparator = other.FNameValueSeparator;
    return *this;
  }

  int Count() const { return static_cast<int>(FLines.size()); }
  const String& operator[](int index) const { return FLines.at(static_cast<size_t>(index)); }
  String& operator[](int index) { return FLines.at(static_cast<size_t>(index)); }
  const std::vector<String>& Lines() const { return FLines; }

  int Add(String line);
  void Insert(int index, String line);
  void Delete(int index);
  void Clear() { FLines.clear(); }
  // Empties the list as Clear does, keeping the memory of its lines for
  // the lines made next from SpareLine: a list filled again and again (a
  // record's header lines, request after request) stops allocating.
  void ClearKeepingMemory();
  // An empty text, holding the memory of a line ClearKeepingMemory let go
  // when there is one left; the line built in it is then added as any other.
  String SpareLine();
  void AddStrings(const VxStringList& other);
  // Index of the first line equal to `line` without regard to case; -1 when absent.
  int IndexOf(StringView line) const;

  // "name=value" lines: the separator is the first NameValueSeparator.
  char16_t NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char16_t c) { FNameValueSeparator = c; }
  // The part before the separator; empty when the line has none.
  String Names(int index) const;
  // The part after the separator; empty when the line has none.
  String ValueFromIndex(int index) const;
  int IndexOfName(StringView name) const;
  // The value of the first line with that name; empty when absent.
  String Values(StringView name) const;
  // Replaces the first line with that name, adds one when absent; an empty
  // value removes the line.
  void SetValues(StringView name, const String& value);

  // Lines joined, each followed by CR LF.
  String Text() const;
  // Splits at CR LF, CR or LF; a final break adds no empty line.
  void SetText(StringView text);

 private:
  std::vector<String> FLines;
  char16_t FNameValueSeparator = u'=';
  // Emptied lines whose memory SpareLine hands out again.
  std::vector<String> FSpareLines;
};
