#include "ui/launcher_window.h"

namespace launcher::ui {

WindowOptions launcherWindowOptions(App& app, const std::string& appName, const PackedSite& site) {
  WindowOptions options;
  options.title = appName + " Launcher";
  options.site = &site;
  options.onStart = [&app](QuitWindow quit) { app.setQuitHook(std::move(quit)); };
  options.onClose = [&app] {
    app.setQuitHook({});
    app.requestClose();
  };
  return options;
}

}  // namespace launcher::ui
