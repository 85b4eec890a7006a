// The launcher process: start-up, then the window.

#include <cstdio>

#include "app/app.h"
#include "app/bound_methods.h"
#include "app/registry.h"
#include "app/startup.h"
#include "self_update.h"

int main(int argc, char** argv) {
  using namespace launcher;
  const StartupOptions options;
  auto base = prepareLauncher(options);
  if (!base) {
    return reportStartupFailure(base.error(), options);
  }

  // Before the App exists, so that a launcher that restarts itself never
  // opens a window in the old process.
  if (auto status = runStartupSelfUpdate(*base->logger, *base->config, base->baseUrl,
                                         std::vector<std::string>(argv + 1, argv + argc), realSelfUpdateSystem())) {
    return *status;
  }

  App app(*base->logger, *base->config, base->baseUrl, base->appName, base->parallel);
  MethodRegistry registry;
  bindAppMethods(registry, app);

  // This build has no window host yet: report it the way a window that can't
  // be made is reported.
  std::fputs("Error: the launcher window is not available in this build\n", stderr);
  base->logger->closeFile();
  return 0;
}
