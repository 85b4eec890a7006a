#include "app/app.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace launcher {
namespace {

using test::readFile;
using test::TempDir;

// An App over real files in a temporary folder.
class AppTest : public testing::Test {
 protected:
  AppTest() {
    config_.setFile(dir_.path() / "config.toml");
    config_.set("base_url", ConfigValue{std::string("http://127.0.0.1:1/")});
  }

  std::string log() const { return readFile(logPath_); }
  std::string configFile() const { return readFile(dir_.path() / "config.toml"); }

  TempDir dir_;
  std::filesystem::path logPath_ = dir_.path() / "launcher.log";
  ConfigStore config_;
  Logger logger_{*platform::File::open(logPath_, platform::OpenMode::kAppend, 0666), nullptr};
  App app_{logger_, config_, "http://127.0.0.1:1/", "ZentarvikLauncher", 8, dir_.path()};
};

TEST_F(AppTest, SetParallelClampsStoresAndSaves) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 1}, {-5, 1}, {33, 32}, {1000, 32}, {12, 12}, {1, 1}, {32, 32}};
  for (const auto& [requested, stored] : cases) {
    EXPECT_EQ(app_.SetParallel(requested), stored);
    EXPECT_EQ(app_.Parallel(), stored);
    EXPECT_NE(configFile().find("parallel = " + std::to_string(stored) + "\n"), std::string::npos);
    EXPECT_NE(log().find("msg=\"Parallel downloads set to " + std::to_string(stored) + "\"\n"), std::string::npos);
  }
}

TEST_F(AppTest, DownloadPercentLogsOnlyWithATotal) {
  EXPECT_EQ(app_.DownloadPercent(), 0);
  EXPECT_EQ(log(), "");

  app_.counters.totalBytes = 200;
  app_.counters.downloadedBytes = 50;
  app_.counters.totalFiles = 3;
  app_.counters.downloadedFiles = 1;
  EXPECT_DOUBLE_EQ(app_.DownloadPercent(), 25);
  EXPECT_TRUE(log().ends_with("level=info msg=\"Downloaded 1/3 files |  50/200 bytes (25.00%)\"\n")) << log();

  app_.counters.downloadedBytes = 300;  // more counted than announced: not clamped
  EXPECT_DOUBLE_EQ(app_.DownloadPercent(), 150);
}

TEST_F(AppTest, WriteCountsEveryByteFromEveryWorker) {
  EXPECT_EQ(app_.Write({}), 0);
  EXPECT_EQ(app_.DownloadedBytes(), 0);

  const std::string chunk(1000, 'x');
  std::vector<std::jthread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (int j = 0; j < 250; ++j) {
        EXPECT_EQ(app_.Write(chunk), 1000);
      }
    });
  }
  workers.clear();
  EXPECT_EQ(app_.DownloadedBytes(), 1'000'000);
}

TEST_F(AppTest, ToggleLocalIsStoredUnderItsLowerCaseName) {
  EXPECT_FALSE(app_.LocalEnabled());
  app_.ToggleLocal(true);
  EXPECT_TRUE(app_.LocalEnabled());
  EXPECT_NE(configFile().find("enablelocal = true\n"), std::string::npos);
  EXPECT_NE(log().find("msg=\"Setting enableLocal to true\""), std::string::npos);
  app_.ToggleLocal(false);
  EXPECT_FALSE(app_.LocalEnabled());
}

TEST_F(AppTest, ActiveDownloadIsOneMemberOrEmpty) {
  EXPECT_EQ(app_.ActiveDownload(), "");
  app_.addActiveDownload("packages/a.lzma");
  app_.addActiveDownload("packages/b.lzma");
  const std::string one = app_.ActiveDownload();
  EXPECT_TRUE(one == "packages/a.lzma" || one == "packages/b.lzma") << one;
  app_.removeActiveDownload("packages/a.lzma");
  EXPECT_EQ(app_.ActiveDownload(), "packages/b.lzma");
  app_.removeActiveDownload("packages/b.lzma");
  EXPECT_EQ(app_.ActiveDownload(), "");
}

TEST_F(AppTest, LastErrorHoldsTheTextUntilCleared) {
  EXPECT_EQ(app_.LastError(), "");
  app_.setLastError(errorf("nao foi possivel atualizar: %w", Error("falhou")));
  EXPECT_EQ(app_.LastError(), "nao foi possivel atualizar: falhou");
  app_.clearLastError();
  EXPECT_EQ(app_.LastError(), "");
}

TEST_F(AppTest, SaveConfigFailureIsLogged) {
  config_.setFile(dir_.path());  // a folder: can't be written
  app_.SetParallel(3);
  EXPECT_NE(log().find("level=error msg=\"Error writing config: rename " + dir_.path().string() + ": is a directory\""),
            std::string::npos)
      << log();
  EXPECT_EQ(app_.Parallel(), 3);
}

TEST_F(AppTest, OperatingSystemWordComesFromTheBuild) { EXPECT_EQ(app_.OS(), "linux"); }

// The installation is the folder start-up chose from the user's folders;
// the App never looks for it again, so it can't move or vanish mid-run.
TEST(AppFolder, IsTheOneStartUpChose) {
  test::TempHome home;
  StartupOptions options;
  options.appName = "ZentarvikLauncher";
  options.logEcho = nullptr;
  auto base = prepareLauncher(options);
  ASSERT_TRUE(base.has_value()) << base.error().message;
  App app(*base->logger, *base->config, base->baseUrl, base->appName, base->parallel, base->configDirectory);
  EXPECT_EQ(app.appDirectory(), home.path() / ".config" / "ZentarvikLauncher");
  unsetenv("HOME");
  EXPECT_EQ(app.updateFailureMarker(), home.path() / ".config/ZentarvikLauncher/.launcher-update/repair-required");
}

TEST(AppExit, EndsTheProcessWithStatusZero) {
  TempDir dir;
  ConfigStore config;
  Logger logger(platform::File(), nullptr);
  App app(logger, config, "", "", 8, dir.path());
  EXPECT_EXIT(app.Exit(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace launcher
