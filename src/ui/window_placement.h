#pragma once

// Placing the window, and telling the page's addresses from others.

#include <optional>
#include <string>
#include <string_view>

namespace launcher::ui {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Where the window goes on a monitor: its size in pixels at the monitor's
// DPI (96 is 100 %), centred in the monitor's work area; a window larger
// than the work area keeps its top-left corner inside it.
ScreenRect centredWindow(const ScreenRect& workArea, int width, int height, unsigned dpi);

// The origin the page is served from where the engine needs a web address
// for it (WebView2): a name that can never resolve, so no request of the
// page ever leaves the machine.
inline constexpr std::string_view kPageOrigin = "https://launcher.invalid";

// The site path of a URL of the page's origin ("/" for the origin itself),
// without query or fragment; nothing for a URL of anywhere else. Each window
// host asks by its own origin: the engines name the page differently.
std::optional<std::string> pagePathOf(std::string_view url, std::string_view origin = kPageOrigin);

}  // namespace launcher::ui
