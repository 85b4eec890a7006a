// The window's rounded outline as rectangles, for the window system to cut the corners.

#include "ui/window_outline.h"

#include <algorithm>
#include <cmath>

namespace launcher::ui {

namespace {

// How many pixels of row `row` (counted from the outer edge, 0 first) lie
// outside the corner's quarter circle.
int cornerInset(int row, int radius) {
  const double fromCentre = radius - (row + 0.5);
  const double halfChord = std::sqrt(static_cast<double>(radius) * radius - fromCentre * fromCentre);
  return std::max(0, static_cast<int>(std::ceil(radius - halfChord - 0.5)));
}

}  // namespace

std::vector<ScreenRect> roundedOutline(int width, int height, int radius) {
  if (width <= 0 || height <= 0) return {};
  radius = std::clamp(radius, 0, std::min(width, height) / 2);
  std::vector<ScreenRect> rows;
  rows.reserve(2 * static_cast<size_t>(radius) + 1);
  for (int row = 0; row < radius; ++row) {
    const int inset = cornerInset(row, radius);
    rows.push_back({inset, row, width - 2 * inset, 1});
    rows.push_back({inset, height - 1 - row, width - 2 * inset, 1});
  }
  if (height > 2 * radius) rows.push_back({0, radius, width, height - 2 * radius});
  return rows;
}

}  // namespace launcher::ui
