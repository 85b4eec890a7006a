#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/run_process.h"

// Looking at and driving X windows from outside, as a user's desktop would:
// xdotool, xwininfo, ImageMagick's import.
namespace launcher::test {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The id of the visible window with exactly this title, once it shows;
// nothing at the timeout, or as soon as `givenUp` says waiting is pointless.
std::optional<std::string> waitForWindow(const std::string& title, int timeoutMs = 60000,
                                         const std::function<bool()>& givenUp = {});

// Starts a program that opens a window with this title and waits for it;
// `window` is empty when none showed (at the timeout, or at once when the
// program ended first).
std::unique_ptr<BackgroundProcess> launchWithWindow(
    const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& environment,
    const std::string& title, std::optional<std::string>& window);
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
