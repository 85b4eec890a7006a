// Where a window goes on a monitor, and which addresses are the page's.

#include "ui/window_placement.h"

#include <algorithm>

namespace launcher::ui {

namespace {

// Scales sizes given for 96 DPI to the monitor's, rounding to the nearest pixel (441 at 144 DPI
// gives 662), centres the window with them, and separately reduces the page's URLs to site paths.
int scaled(int size, unsigned dpi) { return static_cast<int>((static_cast<long long>(size) * dpi + 48) / 96); }

}  // namespace

ScreenRect centredWindow(const ScreenRect& workArea, int width, int height, unsigned dpi) {
  ScreenRect window{0, 0, scaled(width, dpi), scaled(height, dpi)};
  window.left = workArea.left + std::max(0, (workArea.width - window.width) / 2);
  window.top = workArea.top + std::max(0, (workArea.height - window.height) / 2);
  return window;
}

std::optional<std::string> pagePathOf(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return std::nullopt;
  std::string_view rest = url.substr(origin.size());
  // The origin must end here: a host `launcher.invalid.example` passes the prefix test but leaves
  // `.example`, which is refused.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

}  // namespace launcher::ui
