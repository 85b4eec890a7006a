#pragma once

// The SupportTools: the diagnostic report, the shell actions and clearing the cache.

#include <filesystem>
#include <string>

#include "app/client/client_launcher.h"
#include "app/installer/installer.h"
#include "app/last_error.h"
#include "core/file_system.h"
#include "core/logger.h"
#include "core/sync.h"

namespace launcher {

// What the player and support use when something is wrong: the diagnostic
// report, clearing the cache, and opening the log and the game's folder.
class SupportTools {
 public:
  SupportTools(Logger& logger, Installer& installer, ClientLauncher& clientLauncher, LastErrorRecord& lastError,
               FileSystem& fileSystem, std::string appName);
  ~SupportTools();

  // The report support asks for: installation, client, last launch, last error.
  std::string diagnostic();
  // Deletes the cached manifests and the cache folder's entries but the log.
  std::string clearCache();
  // Open the log in the desktop's text handler, the application folder in its file manager.
  void openLogFile();
  void openClientLocation();

 private:
  void openWithDesktop(const std::filesystem::path& path, platform::DesktopItem item, bool logFailure);

  Logger& logger_;
  Installer& installer_;
  ClientLauncher& clientLauncher_;
  LastErrorRecord& lastError_;
  FileSystem& fileSystem_;
  const std::string appName_;

  // Last: the programs' reapers stop before anything they use goes.
  TaskGroup tasks_;
};

}  // namespace launcher
