#pragma once

// Where the launcher keeps the installation, its settings and its log.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher {

// The application name: the executable's file name without its extension
// (ZentarvikLauncher.exe gives ZentarvikLauncher, .exe gives the empty name).
std::string appNameFromExecutable(const std::filesystem::path& executable);

// The roaming application-data folder joined with the name; also the
// application folder, where the client is installed.
Result<std::filesystem::path> configDirectory(const std::string& appName);

// The local application-data folder joined with the name: the log and other cache entries.
Result<std::filesystem::path> cacheDirectory(const std::string& appName);

}  // namespace launcher
