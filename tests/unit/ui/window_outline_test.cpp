#include "ui/window_outline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace launcher::ui {
namespace {

// How many of the outline's rectangles hold each pixel, row by row.
std::vector<std::vector<int>> coverage(int width, int height, const std::vector<ScreenRect>& outline) {
  std::vector<std::vector<int>> covered(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width)));
  for (const ScreenRect& rect : outline) {
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
      for (int x = rect.left; x < rect.left + rect.width; ++x) {
        covered.at(static_cast<size_t>(y)).at(static_cast<size_t>(x)) += 1;
      }
    }
  }
  return covered;
}

// Whether a pixel's centre lies inside the rounded rectangle, from the
// distance to the nearest corner's circle centre.
bool insideRounded(int x, int y, int width, int height, int radius) {
  const double cx = std::clamp(x + 0.5, 1.0 * radius, 1.0 * (width - radius));
  const double cy = std::clamp(y + 0.5, 1.0 * radius, 1.0 * (height - radius));
  const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
  return dx * dx + dy * dy <= 1.0 * radius * radius;
}

TEST(RoundedOutline, HoldsEveryPixelInsideTheRoundedRectangleOnceAndNothingElse) {
  const struct {
    int width, height, radius, effectiveRadius;
  } cases[] = {
      {760, 440, 32, 32},  // the launcher's window
      {40, 30, 0, 0},      // square corners: the whole rectangle
      {40, 30, 15, 15},    // the corner bands meet: no middle rows
      {20, 6, 9, 3},       // a radius past half the shorter side
      {7, 7, 3, 3},        // odd sizes
  };
  for (const auto& each : cases) {
    const auto covered = coverage(each.width, each.height, roundedOutline(each.width, each.height, each.radius));
    for (int y = 0; y < each.height; ++y) {
      for (int x = 0; x < each.width; ++x) {
        const int expected = insideRounded(x, y, each.width, each.height, each.effectiveRadius) ? 1 : 0;
        ASSERT_EQ(covered[static_cast<size_t>(y)][static_cast<size_t>(x)], expected)
            << each.width << "x" << each.height << " r" << each.radius << " at " << x << "," << y;
      }
    }
  }
}

TEST(RoundedOutline, TheLaunchersCornersAreCutAndItsEdgesKept) {
  const auto covered = coverage(760, 440, roundedOutline(760, 440, 32));
  EXPECT_EQ(covered[0][0], 0);
  EXPECT_EQ(covered[0][759], 0);
  EXPECT_EQ(covered[439][0], 0);
  EXPECT_EQ(covered[439][759], 0);
  EXPECT_EQ(covered[8][8], 0);    // inside the corner's square, outside its circle
  EXPECT_EQ(covered[9][9], 1);    // just inside the circle
  EXPECT_EQ(covered[0][380], 1);  // the top edge between the corners
  EXPECT_EQ(covered[220][0], 1);  // the left edge between the corners
}

TEST(RoundedOutline, AnEmptyWindowHasNoOutline) {
  EXPECT_TRUE(roundedOutline(0, 440, 32).empty());
  EXPECT_TRUE(roundedOutline(760, 0, 32).empty());
}

}  // namespace
}  // namespace launcher::ui
