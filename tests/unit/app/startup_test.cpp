/*
 * Checks what start-up makes of the player's config file, and the folders, file modes and log it
 * leaves behind. settleConfig is tested on a ConfigStore alone, comparing the values the launcher
 * will use with the text it would write back. prepareLauncher is then run whole inside a temporary
 * home and judged by its result and the files on disk. Throughout, a value can be replaced for
 * this run while the file keeps what the player wrote.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "build_settings.h"
#include "support/temp_home.h"

namespace launcher {
namespace {

using test::readFile;
using test::TempDir;
using test::TempHome;
using test::writeFile;

// A std::string, so that the tables below can join it to literals with +.
const std::string kDefault = build::kDefaultBaseUrl;

// One config file and what settling it must give: baseUrl and parallel are the values to use,
// rewritten is the store's text afterwards.
struct SettleCase {
  std::optional<std::string> file;  // nullopt: no file
  std::string baseUrl;
  int64_t parallel;
  std::string rewritten;
};

TEST(SettleConfig, NormalisesWhatTheLauncherUsesAndKeepsTheRest) {
  // An unusable parallel gives 8 for this run but stays in the text: 64 is not clamped to 32 as
  // setParallel would do. The string '16' counts as a number, the float 4.0 does not. An empty,
  // missing or old default address is replaced in the text too, while spaces around an address are
  // only ignored. parallel is added only when there was no readable file. Keys come out in lower
  // case and sorted, unknown ones included.
  const SettleCase cases[] = {
      {std::nullopt, kDefault, 8, "base_url = '" + kDefault + "'\nparallel = 8\n"},
      {"not = valid = toml", kDefault, 8, "base_url = '" + kDefault + "'\nparallel = 8\n"},
      {"base_url = 'http://h/'\nparallel = 64\n", "http://h/", 8, "base_url = 'http://h/'\nparallel = 64\n"},
      {"base_url = 'http://h/'\nparallel = 0\n", "http://h/", 8, "base_url = 'http://h/'\nparallel = 0\n"},
      {"base_url = 'http://h/'\nparallel = -3\n", "http://h/", 8, "base_url = 'http://h/'\nparallel = -3\n"},
      {"base_url = 'http://h/'\nparallel = '16'\n", "http://h/", 16, "base_url = 'http://h/'\nparallel = '16'\n"},
      {"base_url = 'http://h/'\nparallel = 4.0\n", "http://h/", 8, "base_url = 'http://h/'\nparallel = 4.0\n"},
      {"base_url = 'http://h/'\n", "http://h/", 8, "base_url = 'http://h/'\n"},
      {"base_url = '  http://h/ '\nparallel = 2\n", "http://h/", 2, "base_url = '  http://h/ '\nparallel = 2\n"},
      {"base_url = '" + std::string(build::kOldDefaultBaseUrl) + "'\n", kDefault, 8, "base_url = '" + kDefault + "'\n"},
      {"base_url = ''\n", kDefault, 8, "base_url = '" + kDefault + "'\n"},
      {"parallel = 3\n", kDefault, 3, "base_url = '" + kDefault + "'\nparallel = 3\n"},
      {"BASE_URL = 'http://h/'\nLOG_LEVEL = 'debug'\nenableLocal = true\nextra = 'kept'\n", "http://h/", 8,
       "base_url = 'http://h/'\nenablelocal = true\nextra = 'kept'\nlog_level = 'debug'\n"},
  };
  for (const SettleCase& c : cases) {
    TempDir dir;
    ConfigStore store;
    store.setFile(dir.path() / "config.toml");
    // Without a file the store still knows its path, as on a first start.
    if (c.file) {
      writeFile(store.file(), *c.file);
    }
    const SettledConfig settled = settleConfig(store);
    const std::string label = c.file.value_or("(no file)");
    EXPECT_EQ(settled.baseUrl, c.baseUrl) << label;
    EXPECT_EQ(settled.parallel, c.parallel) << label;
    EXPECT_EQ(store.render(), c.rewritten) << label;
  }
}

TEST(SettleConfig, DownloadLimitIsARateOrNoLimit) {
  // nullopt marks a refused value, and 0 means no limit. The suffix M counts in 1024 × 1024 bytes,
  // so '2M' is 2 << 20 = 2097152.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"", 0},
      {"download_limit = 0\n", 0},
      {"download_limit = 1048576\n", 1 << 20},
      {"download_limit = '2M'\n", 2 << 20},
      {"download_limit = 'fast'\n", std::nullopt},
      {"download_limit = -1\n", std::nullopt},
      {"download_limit = '2X'\n", std::nullopt},
      {"download_limit = 2.5\n", std::nullopt},
  };
  for (const auto& [line, limit] : cases) {
    TempDir dir;
    ConfigStore store;
    store.setFile(dir.path() / "config.toml");
    writeFile(store.file(), "base_url = 'http://h/'\n" + line);
    const SettledConfig settled = settleConfig(store);
    EXPECT_EQ(settled.downloadLimit, limit.value_or(0)) << line;
    // A refused value and a plain 0 both give a limit of 0; only this field tells them apart.
    EXPECT_EQ(settled.downloadLimitRefused.has_value(), !limit.has_value()) << line;
    EXPECT_EQ(store.render(), "base_url = 'http://h/'\n" + line) << "the player's value is kept as written";
  }
}

TEST(PrepareLauncher, ARefusedDownloadLimitIsNamedInTheLog) {
  TempHome home;
  writeFile(home.configFolder("Launcher") / "config.toml", "download_limit = 'fast'\n");
  StartupOptions options;
  options.appName = "Launcher";
  options.logEcho = nullptr;
  auto base = prepareLauncher(options);
  ASSERT_TRUE(base.has_value()) << base.error().message;
  // A bad limit doesn't stop start-up: the launcher runs without one.
  EXPECT_EQ(base->downloadLimit, 0);
  base->logger->closeFile();
  // The message is itself quoted in the log, so the quotes around "fast" appear there with a
  // backslash before each.
  EXPECT_NE(readFile(home.cacheFolder("Launcher") / "launcher.log")
                .find("Ignoring download_limit in config.toml, downloads are not limited: \\\"fast\\\" is not a rate"),
            std::string::npos)
      << readFile(home.cacheFolder("Launcher") / "launcher.log");
}

TEST(PrepareLauncher, FirstStartCreatesFoldersConfigAndLog) {
  TempHome home;
  StartupOptions options;
  options.appName = "Launcher";
  options.logEcho = nullptr;
  auto base = prepareLauncher(options);
  ASSERT_TRUE(base.has_value()) << base.error().message;

  EXPECT_EQ(base->configDirectory, home.configFolder("Launcher"));
  EXPECT_EQ(base->cacheDirectory, home.cacheFolder("Launcher"));
  EXPECT_EQ(readFile(home.configFolder("Launcher") / "config.toml"), "base_url = '" + kDefault + "'\nparallel = 8\n");
  struct stat info {};
  ASSERT_EQ(stat((home.configFolder("Launcher") / "config.toml").c_str(), &info), 0);
  // The mask 0777 drops the file-type bits. 0644 & ~0022 is still 0644, since 0022 clears only
  // write bits for group and others: the owner writes, everyone reads.
  EXPECT_EQ(info.st_mode & 0777, 0644 & ~0022u);
  ASSERT_EQ(stat(home.configFolder("Launcher").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  base->logger->info("Applying update");
  // The new config names no log level, so the threshold is info and this line must not reach the
  // file.
  base->logger->debug("hidden at the info threshold");
  EXPECT_TRUE(
      readFile(home.cacheFolder("Launcher") / "launcher.log").ends_with("level=info msg=\"Applying update\"\n"));
  EXPECT_EQ(readFile(home.cacheFolder("Launcher") / "launcher.log").find("hidden"), std::string::npos);
}

TEST(PrepareLauncher, LogLevelSettingSetsTheThreshold) {
  // The key may be in any letter case, but the value must match exactly: 'DEBUG' and 'warning' are
  // not recognised and fall back to info.
  const std::pair<std::string, LogLevel> cases[] = {
      {"LOG_LEVEL = 'debug'", LogLevel::kDebug},  {"log_level = 'DEBUG'", LogLevel::kInfo},
      {"log_level = 'warning'", LogLevel::kInfo}, {"log_level = 'warn'", LogLevel::kWarning},
      {"log_level = 'error'", LogLevel::kError},
  };
  for (const auto& [line, threshold] : cases) {
    // A new home for each case, so no config carries over to the next.
    TempHome home;
    // The folder has to be the one for the appName set below, or the line would never be read and
    // each case would end at the default level.
    writeFile(home.configFolder() / "config.toml", line + "\n");
    StartupOptions options;
    options.appName = "ZentarvikLauncher";
    options.logEcho = nullptr;
    auto base = prepareLauncher(options);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->logger->threshold(), threshold) << line;
  }
}

}  // namespace
}  // namespace launcher
