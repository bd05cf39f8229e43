/*
 * Checks date-time values, which count days from 1899-12-30 with the time of day as the fraction,
 * and their conversion to calendar parts, Unix time and GMT. The zone test changes TZ for the
 * whole process, so it calls tzset after each change and removes the variable at the end.
 */
#include "core/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace core;

TEST(DateTime, EncodeDecodeKnownDays) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(1970, 1, 1), 25569.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2000, 2, 29), 36585.0);
  int y, m, d, hh, mm, ss, ms;
  const VxDateTime v = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 250);
  DecodeDate(v, y, m, d);
  DecodeTime(v, hh, mm, ss, ms);
  // Packing the parts lets one comparison cover them all: 1994, 11, 6 becomes 19941106.
  EXPECT_EQ((y * 10000 + m * 100 + d), 19941106);
  EXPECT_EQ((hh * 10000000 + mm * 100000 + ss * 1000 + ms), 84937250);
  EXPECT_EQ(DayOfWeek(EncodeDate(1994, 11, 6)), 1);  // a Sunday
  EXPECT_EQ(DayOfWeek(0), 7);                        // 1899-12-30, a Saturday
}

TEST(DateTime, RejectsInvalidParts) {
  VxDateTime out;
  EXPECT_FALSE(TryEncodeDate(2001, 2, 29, out));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, out));
  EXPECT_FALSE(TryEncodeTime(23, 60, 0, 0, out));
  // Hour 24 is accepted with zero minutes and gives one whole day.
  EXPECT_TRUE(TryEncodeTime(24, 0, 0, 0, out));
  EXPECT_DOUBLE_EQ(out, 1.0);
}

TEST(DateTime, UnixAndZoneConversions) {
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(784111777)), 784111777);
  // POSIX offsets count westwards, so CET-1 is one hour ahead of GMT.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const VxDateTime winter = EncodeDate(2020, 1, 15) + EncodeTime(12, 0, 0, 0);
  const VxDateTime summer = EncodeDate(2020, 7, 15) + EncodeTime(12, 0, 0, 0);
  EXPECT_NEAR(LocalToGMT(winter), winter - 1.0 / 24, 1e-9);
  EXPECT_NEAR(LocalToGMT(summer), summer - 2.0 / 24, 1e-9);
  EXPECT_NEAR(GMTToLocal(summer - 2.0 / 24), summer, 1e-9);
  EXPECT_NEAR(Now() - NowGMT(), 1.0 / 24, 1.5 / 24);  // one or two hours ahead
  unsetenv("TZ");
  tzset();
}
