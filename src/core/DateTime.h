// Date-time values: days since 1899-12-30 00:00 with the time of day as the
// fraction. Local time unless the name says GMT; 0 or less means no date.
#pragma once

#include <cstdint>
#include <ctime>

using VxDateTime = double;

namespace core {

constexpr double kMillisecondsPerDay = 86400000.0;
constexpr double kSecondsPerDay = 86400.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

// Valid ranges: year 1..9999, month 1..12, day 1..days of that month,
// hour 0..23 (24:00:00.000 is accepted), minute and second 0..59, ms 0..999.
bool TryEncodeDate(int year, int month, int day, VxDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, VxDateTime& out);
// Raise EConvertError on an invalid argument.
VxDateTime EncodeDate(int year, int month, int day);
VxDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(VxDateTime value, int& year, int& month, int& day);
void DecodeTime(VxDateTime value, int& hour, int& minute, int& second, int& millisecond);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(VxDateTime value);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

VxDateTime UnixToDateTime(int64_t seconds);  // the date-time of a Unix time, same zone
int64_t DateTimeToUnix(VxDateTime value);    // whole seconds, same zone

// Current time, local and GMT.
VxDateTime Now();
VxDateTime NowGMT();
// Conversions between the local zone and GMT with the offset in force at
// that moment (the C library's zone rules).
VxDateTime LocalToGMT(VxDateTime local);
VxDateTime GMTToLocal(VxDateTime gmt);
// A file modification time (seconds since the epoch, UTC) as local date-time.
VxDateTime FileTimeToLocal(time_t utcSeconds);

// Milliseconds from a steady clock; for time-outs, never for dates.
uint64_t TickCount64();

}  // namespace core
