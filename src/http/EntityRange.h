// Byte ranges of a "Range" header: one range (VxEntityRange) and the
// collection a request owns (VxEntityRanges), both readable and writable as
// header text ("bytes=0-99,200-,-50").
//
// Contract: plain values owned by one request record, used by one thread.
// Reading text never raises: numbers that do not read become -1.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/Text.h"

class VxEntityRange {
 public:
  // Every position is -1 (absent) on creation.
  VxEntityRange() = default;

  int64_t StartPos() const { return FStartPos; }
  void SetStartPos(int64_t value) { FStartPos = value; }
  int64_t EndPos() const { return FEndPos; }
  void SetEndPos(int64_t value) { FEndPos = value; }
  // The length of a suffix range ("-50": the last 50 bytes).
  int64_t SuffixLength() const { return FSuffixLength; }
  void SetSuffixLength(int64_t value) { FSuffixLength = value; }

  // "start-end" (end left out when negative) when start or end is 0 or more,
  // "-suffix" when only the suffix length is, else empty.
  String Text() const;
  // Reads one trimmed range item: "start-end", "start-", "start" or "-suffix".
  void SetText(StringView text);

 private:
  int64_t FStartPos = -1;
  int64_t FEndPos = -1;
  int64_t FSuffixLength = -1;
};

class VxEntityRanges {
 public:
  // Unit word used when a text names none.
  static constexpr StringView kDefaultUnits = u"bytes";

  VxEntityRanges() = default;

  const String& Units() const { return FUnits; }
  void SetUnits(const String& value) { FUnits = value; }

  int Count() const { return static_cast<int>(FRanges.size()); }
  VxEntityRange& Ranges(int index) { return FRanges.at(static_cast<size_t>(index)); }
  const VxEntityRange& Ranges(int index) const { return FRanges.at(static_cast<size_t>(index)); }
  VxEntityRange& operator[](int index) { return Ranges(index); }
  const VxEntityRange& operator[](int index) const { return Ranges(index); }
  // Appends a range with every position absent and returns it.
  VxEntityRange& Add();
  // Removes every range (the units stay).
  void Clear() { FRanges.clear(); }

  // Units "=" the non-empty range texts joined by ","; empty when no range
  // has text.
  String Text() const;
  // Replaces the ranges and the units with those of a "Range" value; an
  // empty text leaves no range and the units "bytes".
  void SetText(StringView text);

 private:
  String FUnits{kDefaultUnits};
  std::vector<VxEntityRange> FRanges;
};

namespace http {

// A header number: optional blanks, an optional sign and decimal digits that
// fit 64 signed bits; empty for anything else (empty text included).
std::optional<int64_t> TryHeaderInt64(StringView text);
// The same with -1 for a text that is not such a number.
int64_t HeaderInt64OrAbsent(StringView text);

}  // namespace http
