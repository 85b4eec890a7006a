#pragma once

// The window host interface: one portable core, a backend per system.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/registry.h"
#include "base/error.h"
#include "ui/packed_files.h"

namespace launcher::ui {

struct Colour {
  Colour(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) : red(red), green(green), blue(blue), alpha(alpha) {}
  uint8_t red, green, blue, alpha;
};

// Ends the window from any thread; the window host does the rest on its own
// thread. Calling it after the window has gone does nothing.
using QuitWindow = std::function<void()>;

struct WindowOptions {
  std::string title;
  int width = 760;
  int height = 440;
  bool resizable = false;
  bool frameless = true;
  Colour background{13, 25, 51, 0};
  // WebView2 only: the view lets the window's colour show through the page's
  // transparent pixels. WebKitGTK's view is always opaque in `background`.
  bool transparentWebView = true;
  // Corners of this radius cut from the window by the window system (the
  // X shape on Linux); 0 keeps them square. Not applied by WebView2's host.
  int cornerRadius = 0;
  double zoom = 1.0;
  const PackedSite* site = nullptr;
  std::string_view icon;  // PNG bytes of the window's icon; none when empty
  // Where the web engine keeps its own files (WebView2's user data); empty:
  // the engine keeps nothing (WebKitGTK) or chooses (WebView2).
  std::filesystem::path dataFolder;
  // The App methods (taking no arguments) whose answers are ready before the
  // page asks, named as the page's document is served, on the window's
  // thread. The host answers them then, into that one document, and the
  // page's first call of each takes its answer there instead of crossing the
  // bridge, so that its first frame, drawn before a crossing could return,
  // already shows them.
  std::function<std::vector<std::string>()> answerAhead;
  // Runs once the window exists, before the page loads, on the window's thread.
  std::function<void(QuitWindow)> onStart;
  // The page has drawn its first frame, fonts and pictures included; on the window's thread.
  std::function<void()> onPageDrawn;
  // The window is closing (its close button, Quit, or a quit from
  // elsewhere); runs on the window's thread before pending calls are awaited.
  std::function<void()> onClose;
};

// Shows the page of options.site in a window and serves the page's calls to
// `methods` until the window closes. An error means the window could not
// be made (no display, for example). Calls still running when the window
// closes are awaited here; their answers go nowhere.
Result<void> runWindow(const WindowOptions& options, const MethodRegistry& methods);

}  // namespace launcher::ui
