// The launcher's folders: the installation and settings folder, and the cache folder for the log.

#include "app/folders.h"

#include "base/path_text.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// An empty name means the application-data folder itself.
std::filesystem::path joinName(const std::filesystem::path& base, const std::string& appName) {
  // Joining an empty path would leave a trailing separator on the base.
  return appName.empty() ? base : base / pathFromText(appName);
}

}  // namespace

std::string appNameFromExecutable(const std::filesystem::path& executable) {
  std::string name = pathText(executable.filename());
  // Searching from the end drops only the last extension: "a.b.exe" gives "a.b". A name without a
  // dot stays whole.
  for (size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '.') {
      name.resize(i - 1);
      break;
    }
    if (c == '/' || c == '\\') {
      break;
    }
  }
  return name;
}

Result<std::filesystem::path> configDirectory(const std::string& appName) {
  return platform::roamingDataDirectory().map([&](const auto& base) { return joinName(base, appName); });
}

Result<std::filesystem::path> cacheDirectory(const std::string& appName) {
  return platform::localDataDirectory().map([&](const auto& base) { return joinName(base, appName); });
}

}  // namespace launcher
