// The launcher process: start-up, then the window.

#include <cstdio>

#include "app/app.h"
#include "app/bound_methods.h"
#include "app/registry.h"
#include "app/startup.h"
#include "app/startup_trace.h"
#include "build_settings.h"
#include "platform/platform.h"
#include "self_update/self_update.h"
#include "ui/launcher_window.h"

int main(int argc, char** argv) {
  using namespace launcher;
  platform::restrictLibrarySearch();
  platform::openMissingStandardStreams();
  traceStartupStep("main");
  StartupOptions options;
  options.trustedKeys = build::trustedKeyList();
  auto base = prepareLauncher(options);
  if (!base) {
    return reportStartupFailure(base.error(), options);
  }
  traceStartupStep("settings-and-log");

  // Before the App exists, so that a launcher that restarts itself never
  // opens a window in the old process.
  auto selfUpdate =
      runStartupSelfUpdate(*base->logger, *base->config, base->baseUrl, platform::programArguments(argc, argv),
                           realSelfUpdateSystem(base->trustedKeys, base->configDirectory));
  if (selfUpdate.exitStatus) return *selfUpdate.exitStatus;
  traceStartupStep("self-update-check");

  int status = 0;
  {
    AppSetup setup = appSetupOf(*base);
    setup.launcherNotice = std::move(selfUpdate.playerNotice);
    // The App goes (its tasks stopped and joined) before the log closes.
    App app(*base->logger, *base->config, std::move(setup));
    // The manifests and the files' hashes while the window and its page load.
    app.installer().beginStartupCheck();
    MethodRegistry registry;
    bindAppMethods(registry, app);
    const ui::WindowOptions window = ui::launcherWindowOptions(app, base->appName, ui::launcherPage());
    if (auto shown = ui::runWindow(window, registry); !shown) {
      base->logger->error("The window could not show the launcher: %s", shown.error());
      std::fprintf(stderr, "Error: %s\n", shown.error().text().c_str());
      status = 1;
    }
  }
  base->logger->closeFile();
  return status;
}
