// The launcher's folders on Linux, from XDG.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/platform.h"

namespace launcher::platform {
namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The XDG folder when it is set, otherwise the folder below $HOME.
Result<std::filesystem::path> xdgDirectory(const char* variable, const char* belowHome) {
  std::string directory = environmentValue(variable);
  if (!directory.empty()) {
    // The XDG rules make a relative value invalid; using it would put the
    // player's files below whatever the working directory happens to be.
    if (directory.front() != '/') {
      return fail(Error(std::string("path in $") + variable + " is relative"));
    }
    return std::filesystem::path(directory);
  }
  std::string home = environmentValue("HOME");
  if (home.empty()) {
    return fail(Error(std::string("neither $") + variable + " nor $HOME are defined"));
  }
  return std::filesystem::path(home) / belowHome;
}

}  // namespace

Result<std::filesystem::path> executablePath() {
  std::error_code code;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) {
    return fail(systemError("readlink", "/proc/self/exe", code));
  }
  return path;
}

Result<std::filesystem::path> roamingDataDirectory() { return xdgDirectory("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> localDataDirectory() { return xdgDirectory("XDG_CACHE_HOME", ".cache"); }

std::string_view osWord() { return "linux"; }

std::string_view processorWord() { return "amd64"; }

}  // namespace launcher::platform
