#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "support/temp_home.h"

namespace launcher::test {

// An App in a fresh temporary home, logging to the home's launcher.log,
// talking to the given base URL.
class TestApp {
 public:
  explicit TestApp(const std::string& baseUrl, const std::string& appName = "ZentarvikLauncher");

  App& app() { return *app_; }
  App* operator->() { return app_.get(); }
  const TempHome& home() const { return home_; }
  std::filesystem::path appDirectory() const { return home_.configFolder(appName_); }
  std::string log() const;

 private:
  TempHome home_;
  std::string appName_;
  ConfigStore config_;
  std::unique_ptr<Logger> logger_;
  std::unique_ptr<App> app_;
};

}  // namespace launcher::test
