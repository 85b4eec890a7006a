#pragma once

// The App: a thin front over the owners that hold the launcher's state (installer, client, support, maps, settings).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/client/client_launcher.h"
#include "app/installer/installer.h"
#include "app/last_error.h"
#include "app/maps/map_downloads.h"
#include "app/settings.h"
#include "app/support/support_tools.h"
#include "core/config.h"
#include "core/file_system.h"
#include "core/logger.h"
#include "core/signature.h"
#include "core/sync.h"

namespace launcher {

// What start-up decided, and what tests replace.
struct AppSetup {
  std::string baseUrl;
  // Names the cache and log folders.
  std::string appName;
  int64_t parallel = 0;
  // The installation: the roaming application-data folder joined with the application name.
  std::filesystem::path appDirectory;
  FileSystem* fileSystem = &realFileSystem();
  // Bytes per second all downloads share; 0 for no limit.
  int64_t downloadLimit = 0;
  RetryPolicy retryPolicy;
  std::vector<std::string> mapArchiveUrls = defaultMapArchiveUrls();
  LaunchTimings launchTimings;
  // The keys releases must be signed with; none: nothing is checked.
  TrustedKeys trustedKeys;
  // What start-up has to tell the player about the launcher itself (a
  // self-update that could not be applied), shown by the page; "" for nothing.
  std::string launcherNotice;
};

// The one object the page (through the bound methods) and launcher-cli talk
// to: a front over the owners, each with its own state and lock. Lives from
// start-up until the process ends; safe to use from every thread.
class App {
 public:
  App(Logger& logger, ConfigStore& config, AppSetup setup);
  // Closes as the window's close does before any owner goes: a run's
  // transfers end at once instead of being waited for.
  ~App();

  Settings& settings() { return settings_; }
  Installer& installer() { return installer_; }
  ClientLauncher& clientLauncher() { return clientLauncher_; }
  MapDownloads& mapDownloads() { return mapDownloads_; }
  SupportTools& supportTools() { return supportTools_; }
  LastErrorRecord& lastError() { return lastError_; }
  const std::string& launcherNotice() const { return launcherNotice_; }

  // The launcher is closing: runs stop feeding, transfers, checks and waits end early.
  void requestClose();
  // Set once the launcher is closing.
  std::stop_token closing() const { return closing_.get_token(); }
  // What quitting the launcher means, set by whoever runs it (the window
  // host, launcher-cli's play); with none set, quitting does nothing.
  void setQuitHook(std::function<void()> quit) LAUNCHER_EXCLUDES(mutex_);
  // Quits the launcher the one way its window's close does; from any thread.
  void quit() LAUNCHER_EXCLUDES(mutex_);

 private:
  // In dependency order: each is built after, and destroyed before, what it uses.
  // The one stop every owner is handed: closing the launcher sets it.
  std::stop_source closing_;
  LastErrorRecord lastError_;
  Settings settings_;
  Installer installer_;
  MapDownloads mapDownloads_;
  ClientLauncher clientLauncher_;
  SupportTools supportTools_;
  const std::string launcherNotice_;

  Mutex mutex_;
  std::function<void()> quitHook_ LAUNCHER_GUARDED_BY(mutex_);
};

}  // namespace launcher
