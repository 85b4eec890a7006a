/*
 * Checks two pure calculations behind the launcher's window: where it sits on a monitor, and which
 * URLs count as its own page. centredWindow gets a work area, a size for 96 dpi and the monitor's
 * dpi, and gives a rectangle in the monitor's coordinates. pagePathOf turns a URL into a file
 * path, or nothing when the origin differs.
 */
#include "ui/window_placement.h"

#include <gtest/gtest.h>

namespace launcher::ui {
namespace {

TEST(CentredWindow, ScalesWithTheMonitorAndCentresInItsWorkArea) {
  const struct {
    ScreenRect workArea;
    unsigned dpi;
    // At 120 dpi 760x440 becomes 950x550, and left is 1920 + (1920 - 950) / 2 = 2405. In the
    // 640x400 area centring would give left -60 and top -20, so both stop at 0.
    ScreenRect expected;
  } cases[] = {
      {{0, 0, 1920, 1040}, 96, {580, 300, 760, 440}},
      {{0, 0, 1920, 1040}, 144, {390, 190, 1140, 660}},
      {{0, 0, 3840, 2100}, 192, {1160, 610, 1520, 880}},
      // A monitor left of the main one, and one whose taskbar is on top.
      {{-1280, 0, 1280, 984}, 96, {-1020, 272, 760, 440}},
      {{1920, 40, 1920, 1040}, 120, {2405, 285, 950, 550}},
      // Smaller than the window: its corner stays on the monitor.
      {{0, 0, 640, 400}, 96, {0, 0, 760, 440}},
  };
  for (const auto& each : cases) {
    const ScreenRect window = centredWindow(each.workArea, 760, 440, each.dpi);
    EXPECT_EQ(window.left, each.expected.left) << each.dpi;
    EXPECT_EQ(window.top, each.expected.top) << each.dpi;
    EXPECT_EQ(window.width, each.expected.width) << each.dpi;
    EXPECT_EQ(window.height, each.expected.height) << each.dpi;
  }
}

// The origin as a plain text prefix is not enough: launcher.invalid.example.com starts with it
// too, yet is another host.
TEST(PagePathOf, OnlyThePagesOwnOriginMapsToItsFiles) {
  const struct {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"https://launcher.invalid/", "/"},
      {"https://launcher.invalid", "/"},
      {"https://launcher.invalid/index.html", "/index.html"},
      {"https://launcher.invalid/assets/app.js?v=2#top", "/assets/app.js"},
      {"https://launcher.invalid?x", "/"},
      {"https://launcher.invalid.example.com/index.html", std::nullopt},
      {"https://launcher.invalidx/", std::nullopt},
      {"http://launcher.invalid/index.html", std::nullopt},
      {"https://example.com/https://launcher.invalid/", std::nullopt},
      {"file:///C:/index.html", std::nullopt},
  };
  for (const auto& each : cases) EXPECT_EQ(pagePathOf(each.url), each.path) << each.url;
}

// An origin passed in replaces the default one, so the https address stops matching here.
TEST(PagePathOf, EachHostAsksByItsOwnOrigin) {
  EXPECT_EQ(pagePathOf("app://localhost/index.html", "app://localhost"), "/index.html");
  EXPECT_EQ(pagePathOf("app://localhost.example.com/", "app://localhost"), std::nullopt);
  EXPECT_EQ(pagePathOf("https://launcher.invalid/index.html", "app://localhost"), std::nullopt);
}

}  // namespace
}  // namespace launcher::ui
