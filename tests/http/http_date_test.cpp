/*
 * Checks the routines that write and read dates for HTTP headers and cookies, along with the time
 * zone helpers they are tested with. Date-times are numbers of days, so an offset of two hours is
 * 2/24, and results are compared within a small tolerance. Parsing is tested in two stages: first
 * the date as written, with the zone text left over, then the conversion to local time. The time
 * zone is state of the whole process, so tests that depend on it hold a ScopedTimeZone while they
 * run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/HTTPDate.h"

namespace {

// A hundredth of a millisecond, in days.
constexpr double kTolerance = 1e-10;

std::string Utf8(StringView s) {
  return core::ToUtf8(s);
}

// A date-time from its parts; before 1899-12-30 the time of day counts away
// from zero, as the date-time type defines.
VxDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  const VxDateTime date = core::EncodeDate(y, mo, d);
  const VxDateTime time = core::EncodeTime(h, mi, s, ms);
  // With the day count at -1, six in the morning is -1.25, not -0.75: the whole part names the day
  // and the fraction the time. Adding the time would land on another day for the rows with years
  // 999 and 1601.
  return date < 0 ? date - time : date + time;
}

// Sets TZ for the life of the object and puts the previous value back.
class ScopedTimeZone {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not survive
  // the change. The environment belongs to the whole process, so no other thread should be reading
  // it while such an object is created or destroyed.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) FSaved = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ value; changing the environment variable alone does
    // not guarantee that.
    tzset();
  }
  ~ScopedTimeZone() {
    // A variable that was not set is removed again instead of being set to empty text, since an
    // empty TZ does not mean the same as a missing one.
    if (FSaved)
      setenv("TZ", FSaved->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // A copy would restore the zone a second time when it is destroyed, possibly in the middle of
  // another test.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // Empty when TZ was not set at construction, which differs from TZ being set to empty text.
  std::optional<std::string> FSaved;
};

// Fixed zones written as POSIX TZ rules, so no zone database is needed.
constexpr const char* kUtc = "UTC0";
// POSIX rules give the offset with the opposite sign, as the time to add to local time to reach
// UTC, so "-2" lies two hours ahead of GMT.
constexpr const char* kPlusTwo = "EET-2";                             // GMT+2 all year
// Summer time runs from the last Sunday in March to the last Sunday in October, where "/3" sets
// the hour of the change back.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";  // +1, +2 in summer

TEST(HttpDateFormat, GmtFormsUseEnglishNamesAndFixedWidths) {
  struct Case {
    VxDateTime gmt;
    const char16_t* http;
    const char16_t* cookieDashes;
  };
  const Case cases[] = {
      {At(1994, 11, 6, 8, 49, 37), u"Sun, 06 Nov 1994 08:49:37 GMT",
       u"Sun, 06-Nov-1994 08:49:37 GMT"},
      {At(2015, 4, 1, 10, 0, 0), u"Wed, 01 Apr 2015 10:00:00 GMT",
       u"Wed, 01-Apr-2015 10:00:00 GMT"},
      // Years below 1000 keep four digits.
      {At(999, 1, 2, 23, 5, 9), u"Wed, 02 Jan 0999 23:05:09 GMT", u"Wed, 02-Jan-0999 23:05:09 GMT"},
      {At(2000, 2, 29, 0, 0, 0), u"Tue, 29 Feb 2000 00:00:00 GMT",
       u"Tue, 29-Feb-2000 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.http));
    EXPECT_EQ(GmtDateTimeToHttpText(c.gmt), c.http);
    EXPECT_EQ(GmtDateTimeToCookieText(c.gmt, true), c.cookieDashes);
    // The flag chooses between dashes and spaces in the date. Without dashes the cookie form
    // equals the HTTP form.
    EXPECT_EQ(GmtDateTimeToCookieText(c.gmt, false), c.http);
  }
}

// The text of one second is kept for the next call; calls in another
// second, earlier or later, and from several threads at once still get
// their own second's text.
TEST(HttpDateFormat, TextOfTheSameSecondIsReusedAndNeverStale) {
  struct Case {
    VxDateTime gmt;
    const char16_t* http;
  };
  // The order of the rows matters: they stay in a second, move on, and go back, so a text kept too
  // long would show. The last row is 0.6 ms past .999, which rounds to the next full second and
  // has to print :10, not :09.
  const Case cases[] = {
      {At(2024, 3, 5, 7, 8, 9, 0), u"Tue, 05 Mar 2024 07:08:09 GMT"},
      {At(2024, 3, 5, 7, 8, 9, 998), u"Tue, 05 Mar 2024 07:08:09 GMT"},
      {At(2024, 3, 5, 7, 8, 10, 1), u"Tue, 05 Mar 2024 07:08:10 GMT"},
      {At(2024, 3, 5, 7, 8, 9, 500), u"Tue, 05 Mar 2024 07:08:09 GMT"},
      // Same time of day, another day, month or year.
      {At(2024, 3, 6, 7, 8, 9), u"Wed, 06 Mar 2024 07:08:09 GMT"},
      {At(2024, 4, 6, 7, 8, 9), u"Sat, 06 Apr 2024 07:08:09 GMT"},
      {At(2025, 4, 6, 7, 8, 9), u"Sun, 06 Apr 2025 07:08:09 GMT"},
      {At(2024, 3, 5, 7, 8, 9, 999), u"Tue, 05 Mar 2024 07:08:09 GMT"},
      {At(2024, 3, 5, 7, 8, 9, 999) + 0.6 / core::kMillisecondsPerDay,
       u"Tue, 05 Mar 2024 07:08:10 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.http));
    EXPECT_EQ(GmtDateTimeToHttpText(c.gmt), c.http);
    // The repeated call asks for the second that was just formatted, which is the case where the
    // kept text can be used again.
    EXPECT_EQ(GmtDateTimeToHttpText(c.gmt), c.http);
  }

  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  // The threads just count mismatches, and the check is made once on the main thread after they
  // have ended.
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go away.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Adding the thread number shifts the starting row, so threads in the same round ask for
        // different rows and compete for the kept text.
        const Case& c = cases[static_cast<size_t>((t + round) % std::size(cases))];
        if (GmtDateTimeToHttpText(c.gmt) != c.http) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(HttpDateFormat, LocalFormsShiftByTheCurrentOffset) {
  // This zone has no summer time, so the current offset is two hours on whatever day the test
  // runs.
  ScopedTimeZone zone(kPlusTwo);
  const VxDateTime localNoon = At(2015, 4, 1, 12, 0, 0);
  EXPECT_EQ(LocalDateTimeToHttpText(localNoon), u"Wed, 01 Apr 2015 10:00:00 GMT");
  EXPECT_EQ(LocalDateTimeToCookieText(localNoon, true), u"Wed, 01-Apr-2015 10:00:00 GMT");
  // Shortly after local midnight is still the previous day in GMT.
  EXPECT_EQ(LocalDateTimeToHttpText(At(2015, 4, 1, 1, 30, 0)), u"Tue, 31 Mar 2015 23:30:00 GMT");
}

TEST(LocalOffset, FollowsTheZoneInForce) {
  struct Case {
    const char* zone;
    double hours;
  };
  // Zones behind GMT give negative offsets, and the half-hour and quarter-hour zones show that the
  // minutes are not lost: 5:45 is 5.75 hours. The angle brackets are the POSIX way to write a zone
  // name made of digits and signs.
  const Case cases[] = {
      {kUtc, 0.0}, {kPlusTwo, 2.0}, {"XST5", -5.0}, {"<-0330>3:30", -3.5}, {"<+0545>-5:45", 5.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone zone(c.zone);
    EXPECT_NEAR(LocalOffsetFromGmt(), c.hours / 24.0, kTolerance);
  }
}

TEST(LocalOffset, DaylightTimeCountsAtTheMomentAsked) {
  ScopedTimeZone zone(kCentralEurope);
  const std::time_t winter = 1420113600;  // 2015-01-01 12:00 UTC
  const std::time_t summer = 1435752000;  // 2015-07-01 12:00 UTC
  // The offset is asked for fixed moments, so the result does not depend on the season in which
  // the test runs.
  EXPECT_NEAR(http::LocalOffsetFromGmtAt(winter), 1.0 / 24.0, kTolerance);
  EXPECT_NEAR(http::LocalOffsetFromGmtAt(summer), 2.0 / 24.0, kTolerance);
}

TEST(LocalOffset, UnrepresentableMomentRaisesTheZoneError) {
  ScopedTimeZone zone(kUtc);
  try {
    // With a 64-bit time_t this moment lies in a year that does not fit the int year field of the
    // C library's broken-down time, so it cannot be converted.
    http::LocalOffsetFromGmtAt(std::numeric_limits<std::time_t>::max());
    // Reached when nothing was thrown. An exception of another type is not caught here and fails
    // the test as well.
    FAIL() << "expected VxFailedToRetreiveTimeZoneInfoError";
  } catch (const VxFailedToRetreiveTimeZoneInfoError& e) {
    EXPECT_EQ(e.Message(),
              u"Echec lors de la tentative de récupération des informations de fuseau horaire.");
  }
}

TEST(ParseInternetDateTime, ReadsEveryDateForm) {
  struct Case {
    const char16_t* text;
    VxDateTime gmt;
    const char16_t* zoneLeft;
  };
  // The zone is not applied: the row with "+0100" still gives 08:49:37, and the zone text is left
  // for the caller. Two-digit years turn at 50 (49 is 2049, 50 is 1950), and 115 is counted from
  // 1900. Further digits of a fraction are cut off, so .1239 is 123 ms. A missing ISO month or day
  // counts as 1.
  const Case cases[] = {
      // The three HTTP forms name the same instant.
      {u"Sun, 06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37), u"GMT"},
      {u"Sunday, 06-Nov-94 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37), u"GMT"},
      {u"Sun Nov  6 08:49:37 1994", At(1994, 11, 6, 8, 49, 37), u""},
      {u"  Sun, 06 Nov 1994 08:49:37 GMT  ", At(1994, 11, 6, 8, 49, 37), u"GMT"},
      // No space after the day name's comma.
      {u"Tue,15 Nov 1994 08:12:31 GMT", At(1994, 11, 15, 8, 12, 31), u"GMT"},
      // Month before day, no time.
      {u"Fri, Sep 7 2001", At(2001, 9, 7), u""},
      {u"06 Nov 1994 08:49:37 +0100", At(1994, 11, 6, 8, 49, 37), u"+0100"},
      {u"06 Nov 1994 08:49:37 -05:30 trailing", At(1994, 11, 6, 8, 49, 37), u"-05:30 trailing"},
      // Dots as time separators.
      {u"06 Nov 1994 08.49.37 GMT", At(1994, 11, 6, 8, 49, 37), u"GMT"},
      // Two- and three-digit years.
      {u"01 Jan 49 00:00:00 GMT", At(2049, 1, 1), u"GMT"},
      {u"01 Jan 50 00:00:00 GMT", At(1950, 1, 1), u"GMT"},
      {u"01 Jan 115 00:00:00 GMT", At(2015, 1, 1), u"GMT"},
      // AM and PM.
      {u"01 Apr 2015 10:00 PM", At(2015, 4, 1, 22, 0, 0), u""},
      {u"01 Apr 2015 12:00 AM", At(2015, 4, 1, 0, 0, 0), u""},
      {u"01 Apr 2015 12:00 PM", At(2015, 4, 1, 12, 0, 0), u""},
      {u"01 Apr 2015 09:15:30 AM", At(2015, 4, 1, 9, 15, 30), u""},
      // A time without separator is no time.
      {u"01 Apr 2015 10 PM", At(2015, 4, 1), u"10 "},
      // Month names of other languages.
      {u"01 Avr 2015", At(2015, 4, 1), u""},
      {u"15 Dez 2015", At(2015, 12, 15), u""},
      {u"3 aoûT 2015", At(2015, 8, 3), u""},
      {u"3 FÉVR 2015", At(2015, 2, 3), u""},
      {u"1 AVG 2015", At(2015, 9, 1), u""},
      {u"1 Mrt 2015", At(2015, 3, 1), u""},
      // ISO 8601.
      {u"2015-04-01T10:20:30.123+02:00", At(2015, 4, 1, 10, 20, 30, 123), u"+02:00"},
      {u"2015-04-01T10:20:30Z", At(2015, 4, 1, 10, 20, 30), u"Z"},
      {u"2015-04-01T10:20Z", At(2015, 4, 1, 10, 20, 0), u"Z"},
      {u"2015-04-01T10:20:30.5Z", At(2015, 4, 1, 10, 20, 30, 500), u"Z"},
      {u"2015-04-01T10:20:30.1239Z", At(2015, 4, 1, 10, 20, 30, 123), u"Z"},
      {u"2015-04-01", At(2015, 4, 1), u""},
      {u"2015-04", At(2015, 4, 1), u""},
      {u"2015", At(2015, 1, 1), u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    // The parser shortens its argument to the zone text, so it needs a string of its own.
    String text = c.text;
    // No row expects -1, so a result that was not written would be noticed.
    VxDateTime value = -1;
    ASSERT_TRUE(ParseInternetDateTime(text, value));
    EXPECT_NEAR(value, c.gmt, kTolerance);
    EXPECT_EQ(text, c.zoneLeft);
  }
}

TEST(ParseInternetDateTime, RejectsWithZero) {
  const char16_t* const texts[] = {
      u"",
      u"   ",
      u"31 Feb 2015 10:00:00 GMT",  // no such day
      u"01 Foo 2015 10:00:00 GMT",  // unknown month
      u"06 Nov",                    // no year
      u"06 Nov 10:00:00",           // a time but no year after it
      u"06 Nov 1994 25:00:00 GMT",  // no such hour
      u"2015-04-01T10:20:30",       // an ISO time needs a zone after it
      u"2015-04-01T10:20",
      u"2015-04-01T10:20:30.123",  // nothing after the fraction
      u"2015-13-01",               // no such month
      u"2015-04-31",
      u"2015-04-01T10:20:30.Z",  // empty fraction
      u"Sun,",
  };
  for (const char16_t* t : texts) {
    SCOPED_TRACE(Utf8(t));
    String text = t;
    // Starts away from zero to prove that a failed parse sets the result to 0 itself. What is left
    // in the text after a failure is not checked.
    VxDateTime value = 123.0;
    EXPECT_FALSE(ParseInternetDateTime(text, value));
    EXPECT_EQ(value, 0.0);
  }
}

TEST(HttpDateToLocalDateTime, AppliesTheZoneTextAndTheLocalOffset) {
  ScopedTimeZone zone(kUtc);
  struct Case {
    const char16_t* text;
    VxDateTime local;
  };
  // The written time less its zone offset gives GMT: 08:49:37 at +0100 is 07:49:37, and at -0230
  // it is 11:19:37. With the local zone set to UTC nothing is added after that. Text that cannot
  // be parsed gives 0.
  const Case cases[] = {
      {u"Sun, 06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {u"Sunday, 06-Nov-94 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {u"Sun Nov  6 08:49:37 1994", At(1994, 11, 6, 8, 49, 37)},
      {u"06 Nov 1994 08:49:37 +0100", At(1994, 11, 6, 7, 49, 37)},
      {u"06 Nov 1994 08:49:37 +01:00", At(1994, 11, 6, 7, 49, 37)},
      {u"06 Nov 1994 08:49:37 -0230", At(1994, 11, 6, 11, 19, 37)},
      // The first EST row counts: +1100, not -0500.
      {u"06 Nov 1994 08:49:37 EST", At(1994, 11, 5, 21, 49, 37)},
      {u"06 Nov 1994 08:49:37 pst", At(1994, 11, 6, 16, 49, 37)},
      // Unknown zone names count as GMT.
      {u"06 Nov 1994 08:49:37 XYZ", At(1994, 11, 6, 8, 49, 37)},
      {u"2015-04-01T10:20:30.123+02:00", At(2015, 4, 1, 8, 20, 30, 123)},
      {u"2015-04-01T10:20:30Z", At(2015, 4, 1, 10, 20, 30)},
      {u"2015-04-01T10:20:30", 0},
      {u"", 0},
      {u"31 Feb 2015", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    EXPECT_NEAR(HttpDateToLocalDateTime(c.text), c.local, kTolerance);
  }
}

TEST(HttpDateToLocalDateTime, AddsTheLocalOffset) {
  ScopedTimeZone zone(kPlusTwo);
  // The date is already GMT, so the two hours of the local zone are all that is added: 08:49:37
  // becomes 10:49:37.
  EXPECT_NEAR(HttpDateToLocalDateTime(u"Sun, 06 Nov 1994 08:49:37 GMT"),
              At(1994, 11, 6, 10, 49, 37), kTolerance);
}

TEST(HttpDateRoundTrip, FormattedLocalTimeReadsBack) {
  ScopedTimeZone zone(kPlusTwo);
  // Has no milliseconds, because the text carries whole seconds and a fraction would not come
  // back. The written form is 21:59:58 GMT on the same day.
  const VxDateTime local = At(2023, 12, 31, 23, 59, 58);
  EXPECT_NEAR(HttpDateToLocalDateTime(LocalDateTimeToHttpText(local)), local, kTolerance);
  EXPECT_NEAR(HttpDateToLocalDateTime(LocalDateTimeToCookieText(local, true)), local, kTolerance);
}

TEST(OffsetTextToSpan, ReadsNumericOffsetsAndZoneNames) {
  struct Case {
    const char16_t* text;
    double hours;
  };
  // The sign covers the minutes too, so "-05:30" is -5.5 hours. Hours of 24, minutes of 60 and
  // incomplete or misplaced digits give 0, the same result as GMT, so a caller cannot tell bad
  // text from a zero offset.
  const Case cases[] = {
      {u"+0100", 1.0}, {u"-0500", -5.0}, {u"+01:00", 1.0}, {u"-05:30", -5.5}, {u"  -0200 x", -2.0},
      {u"GMT", 0.0},   {u"EST", 11.0},   {u"cdt", 10.5},   {u"WST", 9.0},     {u"HAT", -2.5},
      {u"Z", 0.0},     {u"XYZ", 0.0},    {u"", 0.0},       {u"+2400", 0.0},   {u"+0160", 0.0},
      {u"+01", 0.0},   {u"+01a0", 0.0},  {u"+010:0", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    EXPECT_NEAR(OffsetTextToSpan(c.text), c.hours / 24.0, kTolerance);
  }
}

TEST(ZoneNameToOffsetText, FirstRowWinsAndUnknownIsMinusZero) {
  struct Case {
    const char16_t* zone;
    const char16_t* offset;
  };
  // The sign sets the two zeros apart: "+0000" is a known zone without an offset, "-0000" an
  // unknown name. As a span both are 0.
  const Case cases[] = {
      {u"CDT", u"+1030"}, {u"CST", u"+1030"}, {u"EDT", u"+1100"},   {u"EST", u"+1100"},
      {u"WST", u"+0900"}, {u"est", u"+1100"}, {u"MEHSZ", u"+0300"}, {u"NFT", u"+1130"},
      {u"Y", u"-1200"},   {u"UTC", u"+0000"}, {u"XYZ", u"-0000"},   {u"", u"-0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.zone));
    EXPECT_EQ(ZoneNameToOffsetText(c.zone), c.offset);
  }
}

TEST(NameTables, DayAndMonthNamesInAnyCase) {
  struct Case {
    const char16_t* text;
    int day;
    int month;
  };
  // Days count from Sunday as 1 and months from January as 1; 0 means not found. Names must match
  // a table entry as a whole, so "Janu" fails although "jan" is known. Case is ignored for
  // accented letters too.
  const Case cases[] = {
      {u"sun", 1, 0}, {u"SAT", 7, 0},  {u"Wed", 4, 0},  {u"Sunday", 0, 0}, {u"", 0, 0},
      {u"jan", 0, 1}, {u"June", 0, 6}, {u"SEPT", 0, 9}, {u"avg", 0, 9},    {u"Mrz", 0, 3},
      {u"féV", 0, 2}, {u"FÉVR", 0, 2}, {u"aoû", 0, 8},  {u"AOÛT", 0, 8},   {u"déc", 0, 12},
      {u"ENO", 0, 1}, {u"ab", 0, 4},   {u"okt", 0, 10}, {u"Juli", 0, 0},   {u"Janu", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    EXPECT_EQ(DayNameToNumber(c.text), c.day);
    EXPECT_EQ(MonthNameToNumber(c.text), c.month);
  }
}

TEST(CookieDate, ReadsTheRfc6265Forms) {
  ScopedTimeZone zone(kUtc);
  struct Case {
    const char16_t* text;
    VxDateTime local;  // 0: invalid
  };
  // The parts may come in any order that keeps the day before the year, with the month as a name
  // or a number. Two-digit years turn at 70: 70 is 1970, 69 is 2069. A day may carry trailing
  // letters, as in "9th", but a year may not. The earliest year accepted is 1601.
  const Case cases[] = {
      {u"Wed, 09 Jun 2021 10:18:14 GMT", At(2021, 6, 9, 10, 18, 14)},
      {u"09-Jun-2021 10:18:14", At(2021, 6, 9, 10, 18, 14)},
      {u"Wednesday, 09-June-21 10:18:14 GMT", At(2021, 6, 9, 10, 18, 14)},
      {u"10:18:14 June 9th, 2021", At(2021, 6, 9, 10, 18, 14)},
      {u"9 jun 2021 1:2:3", At(2021, 6, 9, 1, 2, 3)},
      {u"09 06 2021 10:18:14", At(2021, 6, 9, 10, 18, 14)},
      {u"09 Jun 70 10:18:14", At(1970, 6, 9, 10, 18, 14)},
      {u"09 Jun 69 10:18:14", At(2069, 6, 9, 10, 18, 14)},
      {u"09 Jun 1601 10:18:14", At(1601, 6, 9, 10, 18, 14)},
      {u"09\tJun;2021@10:18:14", At(2021, 6, 9, 10, 18, 14)},
      // The first number is offered as day of month and has three digits.
      {u"2021 Jun 09 10:18:14", 0},
      {u"09 Jun 1600 10:18:14", 0},
      {u"Wed, 09 Jun 2021 GMT", 0},            // no time
      {u"Wed, 09 Jun 10:18:14 GMT", 0},        // no year
      {u"Wed, 09 Jun 2021x 10:18:14 GMT", 0},  // 2021x is no year
      {u"09 Jun 2021 24:00:00", 0},
      {u"09 Jun 2021 10:60:00", 0},
      {u"09 Jun 2021 10:18:145", 0},  // a digit right after the seconds
      {u"32 Jun 2021 10:18:14", 0},
      {u"09 13 2021 10:18:14", 0},
      {u"31 Feb 2021 10:18:14", 0},
      {u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    EXPECT_NEAR(CookieDateToLocalDateTime(c.text), c.local, kTolerance);
  }
}

TEST(CookieDate, ResultIsLocalTime) {
  ScopedTimeZone zone(kPlusTwo);
  // The time in the text is taken as GMT and moved by the local offset, so 10:18:14 becomes
  // 12:18:14.
  EXPECT_NEAR(CookieDateToLocalDateTime(u"Wed, 09 Jun 2021 10:18:14 GMT"),
              At(2021, 6, 9, 12, 18, 14), kTolerance);
}

TEST(CookieDate, DelimiterSetIsTheRfc6265One) {
  for (int c = 0; c < 128; ++c) {
    // The colon at 0x3A is left out of the ranges because it holds the parts of a time together;
    // as a delimiter it would break 10:18:14 into three numbers. Letters and digits are left out
    // as well.
    const bool expected = c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
                          (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    SCOPED_TRACE(c);
    EXPECT_EQ(CookieDateDelimiters.find(static_cast<char16_t>(c)) != StringView::npos, expected);
  }
}

}  // namespace
