/*
 * Converts between calendar fields, Unix times and VxDateTime by way of whole-day counts. Encoding
 * goes through DaysFromCivil; decoding goes through Split and then CivilFromDays, with
 * kUnixEpochDays shifting between the 1970 and 1899 origins. The clock and zone functions take the
 * C library's broken-down time and rebuild a value with FromTm, so local results depend on the
 * process's time zone.
 */
#include "core/DateTime.h"

#include <chrono>
#include <cmath>

#include "core/Exception.h"

namespace core {

bool IsLeapYear(int year) {
  return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last and January and February belong to
  // the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days; subtracting 399 makes the division round down for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month, with March as 0: April gives (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Leap days come out before the division, so a leap year's last day stays in its year: doe 1460
  // gives 1459 / 365 = 3, not 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Splits a value into whole days and the milliseconds of the day. Negative
// values carry the time of day as a positive fraction after the date, as the
// platform does (-1.25 is 1899-12-29 06:00); rounding may carry into the day.
void Split(VxDateTime value, int64_t& days, int64_t& msOfDay) {
  days = static_cast<int64_t>(std::trunc(value));
  // Rounded, because a double may hold a fraction slightly below its exact millisecond.
  msOfDay = std::llround(std::fabs(value - std::trunc(value)) * kMillisecondsPerDay);
  if (msOfDay >= 86400000LL) {
    msOfDay -= 86400000LL;
    days += value < 0 ? -1 : 1;
  }
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, VxDateTime& out) {
  // The month is checked before the casts to unsigned below; on failure `out` is left untouched.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  out = static_cast<double>(
            DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) +
        kUnixEpochDays;
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, VxDateTime& out) {
  // 24:00 is one whole day, so adding it to a date gives the next midnight.
  if (hour == 24 && minute == 0 && second == 0 && millisecond == 0) {
    out = 1.0;
    return true;
  }
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    return false;
  out = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / kMillisecondsPerDay;
  return true;
}

VxDateTime EncodeDate(int year, int month, int day) {
  VxDateTime r;
  // Toss does not return, so r is set whenever the return is reached.
  if (!TryEncodeDate(year, month, day, r)) EConvertError::Toss(u"Argument de date incorrect");
  return r;
}

VxDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  VxDateTime r;
  if (!TryEncodeTime(hour, minute, second, millisecond, r))
    EConvertError::Toss(u"Argument d'heure incorrect");
  return r;
}

void DecodeDate(VxDateTime value, int& year, int& month, int& day) {
  int64_t days, ms;
  Split(value, days, ms);
  CivilFromDays(days - static_cast<int64_t>(kUnixEpochDays), year, month, day);
}

void DecodeTime(VxDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  int64_t days, ms;
  Split(value, days, ms);
  hour = static_cast<int>(ms / 3600000);
  // For example, 45296789 ms is 754 whole minutes, and 754 % 60 = 34, giving 12:34:56.789.
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

int DayOfWeek(VxDateTime value) {
  int64_t days, ms;
  Split(value, days, ms);
  // 1899-12-30 was a Saturday (7).
  int64_t r = (days + 6) % 7;
  // The remainder of a negative number is negative in C++: day -7 gives -1, then 6, and so 7, a
  // Saturday.
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

VxDateTime UnixToDateTime(int64_t seconds) {
  return kUnixEpochDays + static_cast<double>(seconds) / kSecondsPerDay;
}

int64_t DateTimeToUnix(VxDateTime value) {
  return static_cast<int64_t>(std::llround((value - kUnixEpochDays) * kSecondsPerDay));
}

namespace {

VxDateTime FromTm(const struct tm& t, int ms) {
  VxDateTime d = 0, tt = 0;
  TryEncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, d);
  // A leap second (60) is held at 59; TryEncodeTime would refuse it and leave the time at
  // midnight.
  TryEncodeTime(t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, ms, tt);
  return d + tt;
}

}  // namespace

VxDateTime NowGMT() {
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return kUnixEpochDays + static_cast<double>(ms) / kMillisecondsPerDay;
}

VxDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm t {};
  localtime_r(&secs, &t);
  return FromTm(t, static_cast<int>(ms % 1000));
}

VxDateTime FileTimeToLocal(time_t utcSeconds) {
  struct tm t {};
  localtime_r(&utcSeconds, &t);
  return FromTm(t, 0);
}

VxDateTime LocalToGMT(VxDateTime local) {
  // Find the UTC instant whose local reading is `local` (mktime applies the
  // zone rules in force at that moment).
  int y, m, d, hh, mm, ss, ms;
  DecodeDate(local, y, m, d);
  DecodeTime(local, hh, mm, ss, ms);
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = hh;
  t.tm_min = mm;
  t.tm_sec = ss;
  // A negative value lets mktime work out whether summer time applies.
  t.tm_isdst = -1;
  const time_t utc = mktime(&t);
  if (utc == static_cast<time_t>(-1)) return local;
  // struct tm holds whole seconds only, so the milliseconds are added back here.
  return UnixToDateTime(utc) + ms / kMillisecondsPerDay;
}

VxDateTime GMTToLocal(VxDateTime gmt) {
  // Half a millisecond is added so that a value just under a whole second is not floored to the
  // one before.
  const double secs = std::floor((gmt - kUnixEpochDays) * kSecondsPerDay + 0.0005);
  const double rest = gmt - (kUnixEpochDays + secs / kSecondsPerDay);
  const time_t t = static_cast<time_t>(secs);
  // The zone lookup takes whole seconds; the remainder is carried over unchanged.
  return FileTimeToLocal(t) + rest;
}

uint64_t TickCount64() {
  // The steady clock does not jump when the system time is set; only differences between readings
  // have meaning.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace core
