#pragma once

// Start-up up to the App: what it settles and what it can fail with.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/app.h"
#include "core/config.h"
#include "core/logger.h"

namespace launcher {

// What start-up prepares before the App exists: folders, configuration and log.
struct LauncherBase {
  std::string appName;
  std::filesystem::path configDirectory;
  std::filesystem::path cacheDirectory;
  std::unique_ptr<ConfigStore> config;
  std::unique_ptr<Logger> logger;
  std::string baseUrl;
  int64_t parallel = 0;
  int64_t downloadLimit = 0;
  TrustedKeys trustedKeys;
};

// The App's setup as start-up decided it.
AppSetup appSetupOf(const LauncherBase& base);

// A start-up step that ends the process with status 1.
struct StartupFailure {
  std::string message;
  // Fatal messages go to standard error behind the local date and time, with
  // a line end; the others go to the messages stream as they stand.
  bool fatal = false;
};

struct StartupOptions {
  // Taken instead of the executable's name when set (launcher-cli --app-name).
  std::optional<std::string> appName;
  // Where start-up's own messages go ("error opening file: ..." and the
  // non-fatal failures); the launcher uses standard output.
  std::FILE* messages = stdout;
  // The stream every log line is copied to, or nullptr for the file alone.
  std::FILE* logEcho = stdout;
  // The public keys releases must be signed with, "<base64>;<base64>" ("":
  // releases are not checked); a program passes build::trustedKeyList().
  std::string trustedKeys;
};

// The settled values of the configuration (see prepareLauncher).
struct SettledConfig {
  std::string baseUrl;
  int64_t parallel = 0;
  // Bytes per second all downloads share (0: no limit).
  int64_t downloadLimit = 0;
  // Why a `download_limit` the file holds is not used, for the log.
  std::optional<Error> downloadLimitRefused;
};

// Reads "config.toml" into the store and settles `base_url`, `parallel` and
// `download_limit`: an unreadable or invalid file leaves only the two
// defaults in the store; a readable one keeps its values, while the launcher
// uses 8 for a `parallel` outside 1..32, the default for an empty or
// old-default `base_url`, and no limit for a `download_limit` that is not a
// rate (see parseByteRate).
SettledConfig settleConfig(ConfigStore& store);

// Start-up up to the App: name, folders, configuration read, settled and
// written back, log opened and the logger built.
tl::expected<LauncherBase, StartupFailure> prepareLauncher(const StartupOptions& options);

// Prints the failure the way start-up reports it and returns the exit status (1).
int reportStartupFailure(const StartupFailure& failure, const StartupOptions& options);

}  // namespace launcher
