// The App: the one object the page and launcher-cli talk to, built over its owners.

#include "app/app.h"

namespace launcher {

// Builds the owners and ties their ends to one stop signal. Installer, maps and client get a token
// of closing_, so one requestClose reaches all three. Setup's app directory is moved into the
// installer, which is why the maps read it back from there. Quitting goes through a replaceable
// hook guarded by mutex_.
App::App(Logger& logger, ConfigStore& config, AppSetup setup)
    : lastError_(logger),
      settings_(logger, config, setup.parallel),
      installer_(
          logger, settings_, lastError_,
          InstallerSetup{std::move(setup.baseUrl), std::move(setup.appDirectory), setup.fileSystem, setup.downloadLimit,
                         std::move(setup.retryPolicy), std::move(setup.trustedKeys), closing_.get_token()}),
      mapDownloads_(logger, installer_.appDirectory(), installer_.progress(),
                    MapDownloadSetup{std::move(setup.mapArchiveUrls), {}, setup.fileSystem, closing_.get_token()}),
      clientLauncher_(logger, installer_, lastError_, setup.launchTimings, closing_.get_token(), [this] { quit(); }),
      supportTools_(logger, installer_, clientLauncher_, lastError_, *setup.fileSystem, std::move(setup.appName)),
      launcherNotice_(std::move(setup.launcherNotice)) {}

App::~App() { requestClose(); }

void App::requestClose() { closing_.request_stop(); }

void App::setQuitHook(std::function<void()> quit) {
  MutexLock lock(mutex_);
  quitHook_ = std::move(quit);
}

void App::quit() {
  std::function<void()> quit;
  {
    MutexLock lock(mutex_);
    // Copied under the lock but called after it, so a hook that calls setQuitHook or quit again
    // can't deadlock.
    quit = quitHook_;
  }
  if (quit) quit();
}

}  // namespace launcher
