#pragma once

#include <optional>
#include <string>
#include <vector>

// Looking at and driving X windows from outside, as a user's desktop would:
// xdotool, xwininfo, ImageMagick's import.
namespace launcher::test {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The id of the visible window with exactly this title, once it shows.
std::optional<std::string> waitForWindow(const std::string& title, int timeoutMs = 60000);
WindowGeometry geometryOf(const std::string& window);
// Runs xdotool with these arguments and waits for it.
void xdotool(const std::vector<std::string>& arguments);
struct Colour {
  int red = -1, green = -1, blue = -1;
};
// The colour of one pixel of the window as it shows now.
Colour pixelAt(const std::string& window, int x, int y);
// Writes a PNG of the window into the test output folder, for people to look at.
void keepScreenshot(const std::string& window, const std::string& name);

}  // namespace launcher::test
