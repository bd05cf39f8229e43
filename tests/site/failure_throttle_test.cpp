// Who got the password wrong lately, on a clock the test moves: the limit
// per address, the window, attempts under way counted, success forgetting,
// and the table's bound.
#include "site/FailureThrottle.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Outcome = site::FailureThrottle::Outcome;

class FailureThrottleTest : public ::testing::Test {
 protected:
  site::ThrottleLimits limits;  // 5 failures within 60 s by default
  uint64_t now = 1'000'000;     // ms
  site::FailureThrottle Make() {
    return site::FailureThrottle(limits, [this] { return now; });
  }
  // One attempt that fails; answers whether it began throttled.
  static bool Fail(site::FailureThrottle& throttle, const String& address) {
    const bool throttled = throttle.BeginAttempt(address);
    (void)throttle.EndAttempt(address, Outcome::kRefused);
    return throttled;
  }
};

TEST_F(FailureThrottleTest, FiveFailuresWithinAMinuteThrottleThatAddressOnly) {
  site::FailureThrottle throttle = Make();
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(throttle.BeginAttempt(u"10.0.0.1"));
    EXPECT_FALSE(throttle.EndAttempt(u"10.0.0.1", Outcome::kRefused));
    now += 10'000;
  }
  EXPECT_FALSE(throttle.BeginAttempt(u"10.0.0.1"));
  // The fifth failure is the one that throttles, said once.
  EXPECT_TRUE(throttle.EndAttempt(u"10.0.0.1", Outcome::kRefused));
  EXPECT_TRUE(Fail(throttle, u"10.0.0.1"));
  EXPECT_TRUE(Fail(throttle, u"10.0.0.1"));
  EXPECT_FALSE(Fail(throttle, u"10.0.0.2"));
  EXPECT_FALSE(Fail(throttle, u"::1"));
}

TEST_F(FailureThrottleTest, TheThrottleEndsAWindowAfterTheLastFailure) {
  site::FailureThrottle throttle = Make();
  for (int i = 0; i < 5; ++i) (void)Fail(throttle, u"a");
  now += 59'000;
  // Failing again while throttled keeps it throttled a window longer.
  EXPECT_TRUE(Fail(throttle, u"a"));
  now += 59'000;
  EXPECT_TRUE(throttle.BeginAttempt(u"a"));
  (void)throttle.EndAttempt(u"a", Outcome::kNotChecked);
  now += 1'000;
  EXPECT_FALSE(throttle.BeginAttempt(u"a"));
  (void)throttle.EndAttempt(u"a", Outcome::kNotChecked);
  EXPECT_EQ(throttle.Size(), 0u);
}

TEST_F(FailureThrottleTest, FailuresSpreadOverMoreThanAWindowDoNotAddUp) {
  site::FailureThrottle throttle = Make();
  for (int i = 0; i < 4; ++i) (void)Fail(throttle, u"a");
  now += 60'000;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Fail(throttle, u"a"));
}

TEST_F(FailureThrottleTest, AttemptsUnderWayCountAsFailuresUntilTheyEnd) {
  site::FailureThrottle throttle = Make();
  // A burst of parallel guesses meets the limit as a sequence would.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(throttle.BeginAttempt(u"a"));
  EXPECT_TRUE(throttle.BeginAttempt(u"a"));
  for (int i = 0; i < 6; ++i) (void)throttle.EndAttempt(u"a", Outcome::kNotChecked);
  EXPECT_FALSE(throttle.BeginAttempt(u"a"));
  (void)throttle.EndAttempt(u"a", Outcome::kNotChecked);
}

TEST_F(FailureThrottleTest, TheRightPasswordForgetsTheAddressFailures) {
  site::FailureThrottle throttle = Make();
  for (int i = 0; i < 5; ++i) (void)Fail(throttle, u"a");
  EXPECT_TRUE(throttle.BeginAttempt(u"a"));
  EXPECT_FALSE(throttle.EndAttempt(u"a", Outcome::kAccepted));
  EXPECT_EQ(throttle.Size(), 0u);
  EXPECT_FALSE(Fail(throttle, u"a"));
}

TEST_F(FailureThrottleTest, TheTableKeepsToItsBoundAndToTheAddressesThatMatter) {
  limits.addresses = 3;
  site::FailureThrottle throttle = Make();
  // "busy" has an attempt under way, "late" is throttled: a flood of new
  // addresses does not free them.
  EXPECT_FALSE(throttle.BeginAttempt(u"busy"));
  for (int i = 0; i < 5; ++i) (void)Fail(throttle, u"late");
  for (int i = 0; i < 100; ++i) {
    now += 10;
    (void)Fail(throttle, u"10.1.0." + core::IntToStr(i));
    EXPECT_LE(throttle.Size(), 3u);
  }
  EXPECT_TRUE(Fail(throttle, u"late"));
  // The failure of the attempt under way is counted: four more throttle.
  EXPECT_FALSE(throttle.EndAttempt(u"busy", Outcome::kRefused));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Fail(throttle, u"busy"));
  EXPECT_FALSE(throttle.BeginAttempt(u"busy"));
  EXPECT_TRUE(throttle.EndAttempt(u"busy", Outcome::kRefused));
  // Quiet entries are swept when room is needed.
  now += 120'000;
  for (const char16_t* address : {u"x", u"y", u"z"}) (void)Fail(throttle, address);
  EXPECT_FALSE(Fail(throttle, u"late"));
  EXPECT_LE(throttle.Size(), 3u);
}

}  // namespace
