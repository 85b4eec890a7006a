// The launcher's own window: its options, its page and its App's methods.

#include "ui/launcher_window.h"

#include <utility>

#include "app/bound_methods.h"
#include "app/folders.h"
#include "app/startup_trace.h"

namespace launcher::ui {

WindowOptions launcherWindowOptions(App& app, const std::string& appName, const PackedSite& site) {
  WindowOptions options;
  options.title = appName + " Launcher";
  // A frameless, fixed-size window whose page draws its own frame, the
  // window's corners cut to the page's (its root's border-radius).
  options.frameless = true;
  options.resizable = false;
  options.transparentWebView = true;
  options.cornerRadius = 32;
  options.zoom = 1.0;
  options.site = &site;
  // Beside the log, never beside the executable, which may be read-only.
  if (auto cache = cacheDirectory(appName)) options.dataFolder = *cache / "WebView2";
  if (const PackedFile* icon = launcherIcons().find("/zentarvik-launcher.png")) options.icon = icon->bytes;
  // The start-up check's answer and what the main screen asks next, when
  // the check has ended before the page is served: the first frame can show
  // them. Only into the first document: no page is there yet that could be
  // asking for the same answer meanwhile, and a later document asks.
  options.answerAhead = [&app, first = true]() mutable -> std::vector<std::string> {
    if (!std::exchange(first, false)) return {};
    return methodsAnsweredAhead(app);
  };
  options.onStart = [&app](QuitWindow quit) {
    traceStartupStep("window");
    app.setQuitHook(std::move(quit));
  };
  options.onPageDrawn = [] { traceStartupStep("page-drawn"); };
  options.onClose = [&app] {
    app.setQuitHook({});
    app.requestClose();
  };
  return options;
}

}  // namespace launcher::ui
