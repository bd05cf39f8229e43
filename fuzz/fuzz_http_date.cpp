// Fuzzes the date readers: HTTP dates of request headers (If-Modified-Since
// and the like), cookie dates, zone texts and the ISO 8601 prefix.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "core/DateTime.h"
#include "http/HTTPDate.h"

namespace {

constexpr double kOneSecond = 1.0 / 86400.0;  // days

// A GMT date-time of years 1900..9999 written in the HTTP form reads back as
// the same second.
void CheckWrittenFormReadsBack(VxDateTime gmt) {
  if (!(gmt >= 1.0) || gmt >= core::EncodeDate(9999, 12, 31)) return;
  String written = GmtDateTimeToHttpText(gmt);
  VxDateTime reread = 0;
  FUZZ_CHECK(ParseInternetDateTime(written, reread));
  FUZZ_CHECK(std::fabs(reread - gmt) < kOneSecond * 1.01);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text = core::FromUtf8(fuzz::CharsOf(data, size));

  String rest = text;
  VxDateTime gmt = 0;
  if (ParseInternetDateTime(rest, gmt)) {
    CheckWrittenFormReadsBack(gmt);
    (void)OffsetTextToSpan(core::Trim(rest));
  } else {
    FUZZ_CHECK(gmt == 0);
  }

  (void)HttpDateToLocalDateTime(text);
  const VxDateTime cookieDate = CookieDateToLocalDateTime(text);
  FUZZ_CHECK(std::isfinite(cookieDate));
  (void)OffsetTextToSpan(text);
  (void)ZoneNameToOffsetText(text);
  (void)DayNameToNumber(text);
  const int month = MonthNameToNumber(text);
  FUZZ_CHECK(month >= 0 && month <= 12);

  String iso = text;
  VxDateTime isoDate = 0;
  try {
    if (!ParseIso8601Prefix(iso, isoDate)) FUZZ_CHECK(iso == text);
  } catch (const EConvertError&) {
    // The form fits but the value is impossible.
  }
  return 0;
}
