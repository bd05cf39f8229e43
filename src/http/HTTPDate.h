// Date-times in the text forms HTTP headers and cookies carry, and back.
//
// Free functions over constant tables; every one may run on any thread at
// once. Date-times are days since 1899-12-30 (VxDateTime), local time unless a
// name says GMT. The parsers never raise for bad text; only the local offset
// query can raise (VxFailedToRetreiveTimeZoneInfoError), and the functions that
// use it let that pass.
#pragma once

#include <array>
#include <ctime>

#include "core/DateTime.h"
#include "core/Exception.h"
#include "core/Text.h"

// The local time zone cannot be had from the system.
VELANOX_DECLARE_EXCEPTION(VxFailedToRetreiveTimeZoneInfoError, VxError);

// English day names; HttpDayNames[d - 1] for day of week d (1 = Sunday).
extern const std::array<StringView, 7> HttpDayNames;
// English month names; HttpMonthNames[m - 1] for month m (1 = January).
extern const std::array<StringView, 12> HttpMonthNames;

// Accepted month names in several languages: column k holds the forms of
// month k + 1, an empty cell matches nothing. Matched whole and without
// regard to case.
extern const std::array<std::array<StringView, 12>, 8> MonthNameTable;

// One zone abbreviation with its offset text ("+0100").
struct VxZoneOffset {
  StringView Name;
  StringView Offset;
};
// Zone abbreviations searched from the top; for a name listed twice the
// earlier row is the one that counts.
extern const std::array<VxZoneOffset, 91> ZoneOffsetTable;

// Characters that separate the tokens of a cookie date: tab, 0x20-0x2F,
// 0x3B-0x40, 0x5B-0x60 and 0x7B-0x7E.
extern const StringView CookieDateDelimiters;

// "Sun, 06 Nov 1994 08:49:37 GMT" for a GMT date-time.
String GmtDateTimeToHttpText(VxDateTime gmt);
// "Sun, 06-Nov-1994 08:49:37 GMT" with dashes, the HTTP form without.
String GmtDateTimeToCookieText(VxDateTime gmt, bool AUseDashes);
// The forms above for a local date-time, shifted by the offset in force now.
String LocalDateTimeToHttpText(VxDateTime local);
// The HTTP forms of GmtDateTimeToHttpText and LocalDateTimeToHttpText
// appended to `out`, made on the spot (a header built into memory it keeps).
void AppendGmtHttpText(String& out, VxDateTime gmt);
void AppendLocalHttpText(String& out, VxDateTime local);
String LocalDateTimeToCookieText(VxDateTime local, bool AUseDashes);

// Local time minus GMT, as a span in days, for the offset in force at the
// moment of the call. Raises VxFailedToRetreiveTimeZoneInfoError.
VxDateTime LocalOffsetFromGmt();

// Reads a date and time from the start of `T` (RFC 1123, RFC 850, asctime,
// ISO 8601 and looser forms). True with the GMT date-time, `T` then holds
// what follows the time (the zone part, possibly empty); false with 0 on any
// failure, `T` then undefined.
bool ParseInternetDateTime(String& T, VxDateTime& VDateTime);
// The ISO 8601 prefix reader used by ParseInternetDateTime: false when `T`
// does not start in that form (T unchanged); true with the date-time and the
// rest of `T`. Raises EConvertError when the form fits but the value is
// impossible.
bool ParseIso8601Prefix(String& T, VxDateTime& VDateTime);

// The local date-time of an HTTP date text; 0 when it does not parse. A text
// without zone counts as GMT.
VxDateTime HttpDateToLocalDateTime(StringView T);
// The signed span of a zone text ("+0200", "-05:30", "GMT"); 0 when not
// recognised.
VxDateTime OffsetTextToSpan(StringView Z);
// The offset text of a zone abbreviation; "-0000" when absent.
String ZoneNameToOffsetText(StringView AZone);
// The local date-time of a cookie date (RFC 6265 date rules); 0 when invalid.
VxDateTime CookieDateToLocalDateTime(StringView T);

// 1..7 for SUN..SAT in any case, else 0.
int DayNameToNumber(StringView ADay);
// 1..12 through MonthNameTable, else 0.
int MonthNameToNumber(StringView AMonth);

namespace http {

// Local time minus GMT for the offset in force at `when` (seconds since the
// epoch). Raises VxFailedToRetreiveTimeZoneInfoError when the C library cannot
// break that time down.
VxDateTime LocalOffsetFromGmtAt(std::time_t when);

}  // namespace http
