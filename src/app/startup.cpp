// Start-up up to the App: folders, config.toml settled and rewritten, the log opened.

#include "app/startup.h"

#include <chrono>

#include "app/folders.h"
#include "app/settings.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/text_format.h"
#include "build_settings.h"
#include "core/file_system.h"
#include "core/own_files.h"
#include "core/rate_limit.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// Takes the launcher from its options to a LauncherBase that the App's setup is copied from.
// prepareLauncher runs the steps in dependency order: the name locates the folders, the config
// folder holds the settings, and the cache folder holds the log. A step that can't be done returns
// a StartupFailure, which reportStartupFailure prints and turns into the exit status. Problems
// start-up can live with, such as an unwritable config file or a refused download limit, are held
// as values until the logger exists to record them.
constexpr const char* kLogFileName = "launcher.log";

StartupFailure failure(std::string message) { return StartupFailure{std::move(message), false}; }
StartupFailure fatalFailure(std::string message) { return StartupFailure{std::move(message), true}; }

// A folder of the application's ("config" or "cache"): found, then created
// with any missing parents. Not knowing where the user's folder is, is fatal.
tl::expected<std::filesystem::path, StartupFailure> prepareFolder(const Result<std::filesystem::path>& located,
                                                                  std::string_view kind) {
  if (!located) {
    return tl::unexpected(fatalFailure(textf("Error getting %s directory: %v", kind, located.error())));
  }
  // A folder that can't be created still ends start-up, but as a non-fatal failure: its message
  // goes to the messages stream, without the time in front.
  if (auto created = realFileSystem().createDirectories(*located, kFolderMode); !created) {
    return tl::unexpected(failure(textf("Failed to create %s directory: %v", kind, created.error())));
  }
  return *located;
}

// A log past this size is kept as "launcher.log.1" (one old copy) and a fresh one begins.
constexpr std::uintmax_t kLogRotationSize = 10 * 1024 * 1024;

// Must run before the log is opened, because a handle opened first would belong to the file being
// renamed. A size that can't be read, as on a first run with no log yet, means there is nothing to
// rotate. The limit itself is still allowed: 10485760 bytes stay, one more moves the file. The
// rename's result is dropped, so after a failure the log simply goes on growing.
void rotateLog(const std::filesystem::path& log) {
  std::error_code code;
  const std::uintmax_t size = std::filesystem::file_size(log, code);
  if (code || size <= kLogRotationSize) return;
  (void)realFileSystem().rename(log, withSuffix(log, ".1"));
}

// Tells a missing setting (0, no limit) from an unusable one (an error), so that only the latter
// is warned about. A whole number is taken as bytes per second, a text goes through parseByteRate,
// and any other type is refused.
Result<int64_t> downloadLimitOf(const ConfigStore& store) {
  const std::optional<ConfigValue> value = store.get("download_limit");
  if (!value) return 0;
  if (const auto* number = std::get_if<int64_t>(&value->value)) {
    if (*number < 0) return fail(errorf("%d is not a rate in bytes per second (0 for no limit)", *number));
    return *number;
  }
  if (const auto* text = std::get_if<std::string>(&value->value)) return parseByteRate(*text);
  return fail(Error("it is neither a number nor a text"));
}

}  // namespace

SettledConfig settleConfig(ConfigStore& store) {
  if (!store.read()) {
    // Both defaults go into the store as well as the result, because prepareLauncher later writes
    // the store back to the file.
    store.set("parallel", ConfigValue{Settings::kDefaultParallel});
    store.set("base_url", ConfigValue{std::string(build::kDefaultBaseUrl)});
    return {build::kDefaultBaseUrl, Settings::kDefaultParallel, 0, std::nullopt};
  }
  SettledConfig settled;
  // A missing or non-integer value becomes 0, which is out of range and so ends at the default.
  // The store is left alone: a file saying 50 keeps its 50 while the launcher uses 8.
  const int64_t parallel = store.getInteger("parallel").value_or(0);
  settled.parallel = Settings::parallelInRange(parallel) ? parallel : Settings::kDefaultParallel;
  if (auto limit = downloadLimitOf(store)) {
    settled.downloadLimit = *limit;
  } else {
    settled.downloadLimitRefused = limit.error();
  }
  // Trimming comes first so that a value of only spaces counts as empty and gets the default.
  settled.baseUrl = trimSpace(store.getString("base_url").value_or(""));
  if (settled.baseUrl.empty() || settled.baseUrl == build::kOldDefaultBaseUrl) {
    settled.baseUrl = build::kDefaultBaseUrl;
    // Unlike `parallel`, the replacement is stored too, so the old default disappears from the
    // file at the next write.
    store.set("base_url", ConfigValue{settled.baseUrl});
  }
  return settled;
}

// The base is filled step by step, and an early return discards it whole, so a caller gets either
// a complete base or a failure.
tl::expected<LauncherBase, StartupFailure> prepareLauncher(const StartupOptions& options) {
  LauncherBase base;
  if (options.appName) {
    base.appName = *options.appName;
  } else {
    auto executable = platform::executablePath();
    if (!executable) {
      return tl::unexpected(failure(textf("Failed to get executable path: %v", executable.error())));
    }
    base.appName = appNameFromExecutable(*executable);
  }

  auto configFolder = prepareFolder(configDirectory(base.appName), "config");
  if (!configFolder) {
    return tl::unexpected(configFolder.error());
  }
  base.configDirectory = *configFolder;

  base.config = std::make_unique<ConfigStore>();
  base.config->setFile(base.configDirectory / own::kConfigFile);
  const SettledConfig settled = settleConfig(*base.config);
  base.baseUrl = settled.baseUrl;
  base.parallel = settled.parallel;
  base.downloadLimit = settled.downloadLimit;
  // Parsed before the configuration is written: unusable keys end start-up with the config file as
  // it was.
  auto keys = parseTrustedKeys(options.trustedKeys);
  if (!keys) {
    return tl::unexpected(failure(textf("The build's trusted keys are unusable: %v", keys.error())));
  }
  base.trustedKeys = std::move(*keys);
  // The values are settled in memory: a file that can't take them (a full
  // disk) is told in the log and never keeps the player from the game.
  const Result<void> configWritten = base.config->write();

  auto cacheFolder = prepareFolder(cacheDirectory(base.appName), "cache");
  if (!cacheFolder) {
    return tl::unexpected(cacheFolder.error());
  }
  base.cacheDirectory = *cacheFolder;

  // Rotation has to sit between creating the cache folder and opening the log in append mode.
  rotateLog(base.cacheDirectory / kLogFileName);
  auto logFile = realFileSystem().openFile(base.cacheDirectory / kLogFileName, platform::OpenMode::kAppend, kFileMode);
  // A log that won't open doesn't stop start-up: the logger is then built on an empty File, and
  // its echo stream is passed as usual.
  if (!logFile) {
    std::fputs(textf("error opening file: %v", logFile.error()).c_str(), options.messages);
    std::fflush(options.messages);
  }
  base.logger = std::make_unique<Logger>(logFile ? std::move(*logFile) : platform::File(), options.logEcho,
                                         thresholdFromSetting(base.config->getString("log_level").value_or("")));
  // The write happened before there was a logger, so its result was kept until here.
  if (!configWritten) {
    base.logger->warning("Failed to write config file: %v", configWritten.error());
  }
  if (base.trustedKeys.empty()) {
    base.logger->info("Releases are not signature-checked: this build trusts no key");
  }
  if (settled.downloadLimitRefused) {
    base.logger->warning("Ignoring download_limit in config.toml, downloads are not limited: %v",
                         *settled.downloadLimitRefused);
  }
  return base;
}

// Fatal messages go to stderr whatever options.messages is. The others get no line end, hence the
// explicit flush, which brings them out of a buffered stream.
int reportStartupFailure(const StartupFailure& failure, const StartupOptions& options) {
  if (failure.fatal) {
    const platform::LocalTime now = platform::toLocalTime(std::chrono::system_clock::now());
    std::fprintf(stderr, "%04d/%02d/%02d %02d:%02d:%02d %s\n", now.year, now.month, now.day, now.hour, now.minute,
                 now.second, failure.message.c_str());
  } else {
    std::fputs(failure.message.c_str(), options.messages);
    std::fflush(options.messages);
  }
  return 1;
}

// Copies the values and leaves the base whole, as it still owns the configuration and the logger.
// The App's directory is the config folder, not the cache folder.
AppSetup appSetupOf(const LauncherBase& base) {
  AppSetup setup;
  setup.baseUrl = base.baseUrl;
  setup.appName = base.appName;
  setup.parallel = base.parallel;
  setup.downloadLimit = base.downloadLimit;
  setup.appDirectory = base.configDirectory;
  setup.trustedKeys = base.trustedKeys;
  return setup;
}

}  // namespace launcher
