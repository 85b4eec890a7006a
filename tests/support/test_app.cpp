#include "support/test_app.h"

namespace launcher::test {

TestApp::TestApp(const std::string& baseUrl, const std::string& appName) : appName_(appName) {
  std::filesystem::create_directories(home_.configFolder(appName));
  std::filesystem::create_directories(home_.cacheFolder(appName));
  config_.setFile(home_.configFolder(appName) / "config.toml");
  auto logFile = platform::File::open(home_.cacheFolder(appName) / "launcher.log", platform::OpenMode::kAppend, 0666);
  logger_ = std::make_unique<Logger>(std::move(*logFile), nullptr, LogLevel::kDebug);
  app_ = std::make_unique<App>(*logger_, config_, baseUrl, appName, 8, home_.configFolder(appName));
}

std::string TestApp::log() const { return readFile(home_.cacheFolder(appName_) / "launcher.log"); }

}  // namespace launcher::test
