#pragma once

// The window's rounded outline.

#include <vector>

#include "ui/window_placement.h"

namespace launcher::ui {

// The window's outline for the window system to cut it to: the rectangle
// width×height without what lies outside a quarter circle of `radius` at
// each corner (a pixel belongs when its centre lies inside), as rectangles
// that together cover it: one per row of the corner bands, one for the
// rows between. A radius of 0 gives the whole rectangle; one larger than
// half the shorter side is taken as that half.
std::vector<ScreenRect> roundedOutline(int width, int height, int radius);

}  // namespace launcher::ui
