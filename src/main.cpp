// The launcher process: start-up, then the window.

#include <cstdio>

#include "app/app.h"
#include "app/bound_methods.h"
#include "app/registry.h"
#include "app/startup.h"

int main() {
  using namespace launcher;
  const StartupOptions options;
  auto base = prepareLauncher(options);
  if (!base) {
    return reportStartupFailure(base.error(), options);
  }

  // The launcher's self-update runs here, before the App exists, so that a
  // launcher that restarts itself never opens a window in the old process.

  App app(*base->logger, *base->config, base->baseUrl, base->appName, base->parallel);
  MethodRegistry registry;
  bindAppMethods(registry, app);

  // This build has no window host yet: report it the way a window that can't
  // be made is reported.
  std::fputs("Error: the launcher window is not available in this build\n", stderr);
  base->logger->closeFile();
  return 0;
}
