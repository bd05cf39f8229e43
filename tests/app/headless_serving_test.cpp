/*
 * Checks when a display counts as available and what the banner says when serving without a
 * window; both functions take plain values, so no test touches the environment.
 */
#include "app/HeadlessServing.h"

#include <gtest/gtest.h>

namespace {

// One non-empty value of the three is enough, and null and empty both count as not set.
// "offscreen" alone passes because a chosen platform needs no display.
TEST(HeadlessServing, ADisplayIsAPlatformChosenOrAnXOrWaylandDisplay) {
  struct Case {
    const char* name;
    const char* qtPlatform;
    const char* xDisplay;
    const char* waylandDisplay;
    bool available;
  };
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, nullptr, false},
      {"all empty", "", "", "", false},
      {"X display", nullptr, ":0", nullptr, true},
      {"Wayland display", nullptr, nullptr, "wayland-0", true},
      {"platform chosen without a display", "offscreen", nullptr, nullptr, true},
      {"empty X display beside a Wayland one", nullptr, "", "wayland-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::DisplayAvailable(c.qtPlatform, c.xDisplay, c.waylandDisplay), c.available);
  }
}

TEST(HeadlessServing, BannerNamesTheLocalAddressAndHowToStop) {
  EXPECT_EQ(app::HeadlessBanner(8090),
            u"VELANOX sert http://localhost:8090/ (Ctrl+C pour arrêter)");
  EXPECT_EQ(app::HeadlessBanner(41234),
            u"VELANOX sert http://localhost:41234/ (Ctrl+C pour arrêter)");
}

}  // namespace
