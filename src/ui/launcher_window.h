#pragma once

// Opening the launcher's window over an App.

#include <string>

#include "app/app.h"
#include "ui/window.h"

namespace launcher::ui {

// The launcher's own window around `app`: its title, size and look, the
// start hook that lets the App quit the window, and the close that cancels
// the App's running update.
WindowOptions launcherWindowOptions(App& app, const std::string& appName, const PackedSite& site);

// The page built from frontend/, packed into the executable.
const PackedSite& launcherPage();

// The launcher's icon (packaging/icons, 256 px PNG), packed into the executable.
const PackedSite& launcherIcons();

}  // namespace launcher::ui
