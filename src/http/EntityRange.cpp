/*
 * Converts Range header text to range objects and back. Collection parsing splits off the unit
 * word, cuts the rest at commas and hands each trimmed item to a single range, which reads its
 * numbers through the shared integer parser. Unreadable numbers become -1, and writing leaves out
 * ranges without usable positions.
 */
#include "http/EntityRange.h"

namespace http {

std::optional<int64_t> TryHeaderInt64(StringView text) {
  size_t i = 0;
  while (i < text.size() && text[i] <= u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits too.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    // Tests before multiplying, since signed overflow is undefined. At -922337203685477580 a digit
    // 8 still fits, giving INT64_MIN, while 9 is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so negating it would overflow.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

int64_t HeaderInt64OrAbsent(StringView text) {
  return TryHeaderInt64(text).value_or(-1);
}

}  // namespace http

namespace {

// The text up to the first blank (all of it when none).
StringView UpToSpace(StringView text) {
  const size_t space = text.find(u' ');
  return space == StringView::npos ? text : text.substr(0, space);
}

}  // namespace

String VxEntityRange::Text() const {
  if (FStartPos >= 0 || FEndPos >= 0) {
    String text = FStartPos >= 0 ? core::IntToStr(FStartPos) : String();
    text += u'-';
    if (FEndPos >= 0) text += core::IntToStr(FEndPos);
    return text;
  }
  if (FSuffixLength >= 0) return String(u"-").append(core::IntToStr(FSuffixLength));
  return String();
}

// A dash in first place selects the suffix form: "-50" sets only the suffix length, "200-" only
// the start. Each call resets the fields of the other form.
void VxEntityRange::SetText(StringView text) {
  const size_t dash = text.find(u'-');
  if (dash == 0) {
    FStartPos = -1;
    FEndPos = -1;
    FSuffixLength = http::HeaderInt64OrAbsent(UpToSpace(text.substr(1)));
    return;
  }
  FStartPos = http::HeaderInt64OrAbsent(dash == StringView::npos ? text : text.substr(0, dash));
  FEndPos =
      dash == StringView::npos ? -1 : http::HeaderInt64OrAbsent(UpToSpace(text.substr(dash + 1)));
  FSuffixLength = -1;
}

// The reference is valid only until FRanges next grows or is cleared, as growth may move the
// elements.
VxEntityRange& VxEntityRanges::Add() {
  return FRanges.emplace_back();
}

String VxEntityRanges::Text() const {
  String items;
  for (const VxEntityRange& range : FRanges) {
    const String item = range.Text();
    if (item.empty()) continue;
    if (!items.empty()) items += u',';
    items += item;
  }
  if (items.empty()) return String();
  return FUnits + u"=" + items;
}

void VxEntityRanges::SetText(StringView text) {
  // The views taken below point into this copy, so it must outlive the loop.
  const String trimmed = core::Trim(text);
  FRanges.clear();
  StringView list = trimmed;
  String units;
  const size_t equals = trimmed.find(u'=');
  if (equals != String::npos) {
    units = core::Trim(StringView(trimmed).substr(0, equals));
    list = StringView(trimmed).substr(equals + 1);
  }
  FUnits = units.empty() ? String(kDefaultUnits) : units;
  while (!list.empty()) {
    const size_t comma = list.find(u',');
    const String item = core::Trim(list.substr(0, comma));
    list = comma == StringView::npos ? StringView() : list.substr(comma + 1);
    // Empty items add nothing, but an unreadable one such as "abc" still counts as a range, with
    // every position -1.
    if (!item.empty()) Add().SetText(item);
  }
}
