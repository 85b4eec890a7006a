#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "support/switchable_file_system.h"
#include "support/temp_home.h"

namespace launcher::test {

// An App in a fresh temporary home, logging to the home's launcher.log,
// talking to the given base URL; `adjust` changes its setup before it is
// built (timings, archive URLs). Its file operations go through a switch
// that starts on the real file system.
class TestApp {
 public:
  explicit TestApp(const std::string& baseUrl, const std::function<void(AppSetup&)>& adjust = {});

  App& app() { return *app_; }
  App* operator->() { return app_.get(); }
  const TempHome& home() const { return home_; }
  std::filesystem::path appDirectory() const { return home_.configFolder(kAppName); }
  std::string log() const;
  void useFileSystem(FileSystem& fileSystem) { fileSystem_.use(fileSystem); }
  // The App goes, as at the end of the process; the home stays.
  void destroyApp() { app_.reset(); }

 private:
  static constexpr const char* kAppName = "ZentarvikLauncher";

  TempHome home_;
  ConfigStore config_;
  SwitchableFileSystem fileSystem_;
  std::unique_ptr<Logger> logger_;
  std::unique_ptr<App> app_;
};

}  // namespace launcher::test
