/*
 * Builds an App on a temporary home, in dependency order: folders, configuration file, log, setup,
 * App. The App works with the logger, configuration and file system switch held here, so it is
 * declared after them and destroyed first.
 */
#include "support/test_app.h"

namespace launcher::test {

TestApp::TestApp(const std::string& baseUrl, const std::function<void(AppSetup&)>& adjust) {
  std::filesystem::create_directories(home_.configFolder(kAppName));
  std::filesystem::create_directories(home_.cacheFolder(kAppName));
  config_.setFile(home_.configFolder(kAppName) / "config.toml");
  auto logFile = platform::File::open(home_.cacheFolder(kAppName) / "launcher.log", platform::OpenMode::kAppend, 0666);
  logger_ = std::make_unique<Logger>(std::move(*logFile), nullptr, LogLevel::kDebug);
  AppSetup setup;
  setup.baseUrl = baseUrl;
  setup.appName = kAppName;
  setup.parallel = 8;
  setup.appDirectory = home_.configFolder(kAppName);
  setup.fileSystem = &fileSystem_;
  // The same rule as the launcher's, at a test's pace; a test of the pauses sets its own.
  setup.retryPolicy.pauses = {std::chrono::milliseconds(20), std::chrono::milliseconds(40),
                              std::chrono::milliseconds(80)};
  // Runs after the defaults, so a test's changes win, and before the setup is moved into the App.
  if (adjust) adjust(setup);
  app_ = std::make_unique<App>(*logger_, config_, std::move(setup));
}

std::string TestApp::log() const { return readFile(home_.cacheFolder(kAppName) / "launcher.log"); }

}  // namespace launcher::test
