#include "app/app.h"

namespace launcher {

App::App(Logger& logger, ConfigStore& config, AppSetup setup)
    : settings_(logger, config, setup.parallel),
      installer_(logger, settings_, lastError_,
                 InstallerSetup{std::move(setup.baseUrl), std::move(setup.appDirectory), setup.fileSystem,
                                setup.downloadLimit, std::move(setup.retryPolicy), std::move(setup.trustedKeys)}),
      mapDownloads_(logger, installer_, std::move(setup.mapArchiveUrls)),
      clientLauncher_(logger, installer_, lastError_, setup.launchTimings),
      supportTools_(logger, installer_, clientLauncher_, lastError_, std::move(setup.appName)),
      launcherNotice_(std::move(setup.launcherNotice)) {}

void App::requestClose() {
  installer_.requestClose();
  mapDownloads_.requestClose();
  clientLauncher_.requestClose();
}

}  // namespace launcher
