/*
 * Exercises App through its settings, installer and last-error parts, and through the method names
 * bound in a MethodRegistry. The fixture gives each test an App over a real config file and log in
 * a temporary folder, so a test acts on the App and then reads both files back as text. Tests that
 * need another start-up state, such as a notice, a home folder or a quit hook, build their own App
 * instead.
 */
#include "app/app.h"
#include "app/bound_methods.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace launcher {
namespace {

using test::readFile;
using test::TempDir;

// The setup shared by the fixture and the standalone tests. Callers adjust the returned copy
// before building the App, as the notice test does with launcherNotice.
AppSetup setupIn(const std::filesystem::path& folder) {
  AppSetup setup;
  setup.baseUrl = "http://127.0.0.1:1/";
  setup.appName = "ZentarvikLauncher";
  setup.parallel = 8;
  setup.appDirectory = folder;
  return setup;
}

// An App over real files in a temporary folder.
class AppTest : public testing::Test {
 protected:
  // Runs after the members are initialised, so app_ already exists when the config gets its file.
  // That works because app_ and the fixture share one config_: settings saved through app_ land in
  // this file.
  AppTest() {
    config_.setFile(dir_.path() / "config.toml");
    config_.set("base_url", ConfigValue{std::string("http://127.0.0.1:1/")});
  }

  std::string log() const { return readFile(logPath_); }
  std::string configFile() const { return readFile(dir_.path() / "config.toml"); }

  // Declaration order matters: logPath_ is built from dir_, logger_ opens logPath_, and app_ takes
  // logger_ and config_. Destruction runs in reverse, so app_ goes before what it was given and
  // the folder goes last.
  TempDir dir_;
  std::filesystem::path logPath_ = dir_.path() / "launcher.log";
  ConfigStore config_;
  Logger logger_{*platform::File::open(logPath_, platform::OpenMode::kAppend, 0666), nullptr};
  App app_{logger_, config_, setupIn(dir_.path())};
};

TEST_F(AppTest, SetParallelClampsStoresAndSaves) {
  // Pairs of requested and stored values. The range is 1 to 32 with both ends included: -5 is
  // raised to 1, 1000 is lowered to 32, and 12 stays.
  const std::pair<int64_t, int64_t> cases[] = {{0, 1}, {-5, 1}, {33, 32}, {1000, 32}, {12, 12}, {1, 1}, {32, 32}};
  for (const auto& [requested, stored] : cases) {
    EXPECT_EQ(app_.settings().setParallel(requested), stored);
    EXPECT_EQ(app_.settings().parallel(), stored);
    // The newline is part of the search, so a stored 3 could not pass as the start of "parallel =
    // 32".
    EXPECT_NE(configFile().find("parallel = " + std::to_string(stored) + "\n"), std::string::npos);
    EXPECT_NE(log().find("msg=\"Parallel downloads set to " + std::to_string(stored) + "\"\n"), std::string::npos);
  }
}

TEST_F(AppTest, DownloadPercentLogsOnlyWithATotal) {
  EXPECT_EQ(app_.installer().downloadPercent(), 0);
  // Without a total the getter answers 0 and writes no line.
  EXPECT_EQ(log(), "");

  app_.installer().progress().start(3, 200);
  app_.installer().progress().addBytes(50);
  app_.installer().progress().addFiles(1);
  // 50 of 200 bytes is 25%. Asking for the percentage is itself what writes the log line checked
  // next.
  EXPECT_DOUBLE_EQ(app_.installer().downloadPercent(), 25);
  EXPECT_TRUE(log().ends_with("level=info msg=\"Downloaded 1/3 files |  50/200 bytes (25.00%)\"\n")) << log();

  app_.installer().progress().addBytes(250);  // more counted than announced: not clamped
  // 50 + 250 = 300 bytes of 200 gives 150%.
  EXPECT_DOUBLE_EQ(app_.installer().downloadPercent(), 150);
}

TEST_F(AppTest, ToggleLocalIsStoredUnderItsLowerCaseName) {
  EXPECT_FALSE(app_.settings().localEnabled());
  app_.settings().setLocalEnabled(true);
  EXPECT_TRUE(app_.settings().localEnabled());
  // The file holds the key in lower case, while the log line keeps the mixed-case spelling.
  EXPECT_NE(configFile().find("enablelocal = true\n"), std::string::npos);
  EXPECT_NE(log().find("msg=\"Setting enableLocal to true\""), std::string::npos);
  app_.settings().setLocalEnabled(false);
  EXPECT_FALSE(app_.settings().localEnabled());
}

TEST_F(AppTest, LastErrorHoldsTheTextUntilCleared) {
  EXPECT_EQ(app_.lastError().text(), "");
  // %w puts the inner error's text in its place, so the stored text is the whole chain in one
  // string.
  app_.lastError().set(errorf("nao foi possivel atualizar: %w", Error("falhou")));
  EXPECT_EQ(app_.lastError().text(), "nao foi possivel atualizar: falhou");
  app_.lastError().clear();
  EXPECT_EQ(app_.lastError().text(), "");
}

TEST_F(AppTest, SaveConfigFailureIsLogged) {
  // The expected message names a rename, so saving ends by renaming onto the target, and that step
  // fails on a folder.
  config_.setFile(dir_.path());  // a folder: can't be written
  app_.settings().setParallel(3);
  EXPECT_NE(log().find("level=error msg=\"Error writing config: rename " + dir_.path().string() + ": is a directory\""),
            std::string::npos)
      << log();
  // The failed save doesn't undo the change: the new value still holds in memory.
  EXPECT_EQ(app_.settings().parallel(), 3);
}

TEST_F(AppTest, OperatingSystemWordComesFromTheBuild) {
  MethodRegistry registry;
  bindAppMethods(registry, app_);
  EXPECT_EQ(registry.call("OS", Json::array()), Json("linux"));
}

// UpdateProgress is the separate getters' answers, in one record.
TEST_F(AppTest, UpdateProgressHoldsWhatTheGettersAnswer) {
  MethodRegistry registry;
  bindAppMethods(registry, app_);
  app_.installer().progress().start(4, 4096);
  app_.installer().progress().addBytes(1024);
  app_.installer().progress().addFiles(1);
  app_.installer().progress().beginTransfer("packages/a.lzma");
  const auto progress = registry.call("UpdateProgress", Json::array());
  ASSERT_TRUE(progress.has_value());
  // The first entry spells out std::pair, which fixes the element type for the plain braces after
  // it. Each pair is a key of the record and the bound method that must give the same value.
  for (const auto& [key, getter] : {std::pair{"lastError", "LastError"},
                                    {"totalFiles", "TotalFiles"},
                                    {"totalBytes", "TotalBytes"},
                                    {"downloadedBytes", "DownloadedBytes"},
                                    {"downloadedFiles", "DownloadedFiles"},
                                    {"activeDownload", "ActiveDownload"},
                                    {"downloadPercent", "DownloadPercent"}}) {
    EXPECT_EQ(progress->at(key), *registry.call(getter, Json::array())) << key;
  }
  // Fixed values as well, since the loop would also pass if the record and the getters were wrong
  // in the same way.
  EXPECT_EQ(progress->at("downloadedBytes"), 1024);
  EXPECT_EQ(progress->at("activeDownload"), "packages/a.lzma");
}

// The installation is the folder start-up chose from the user's folders;
// the App never looks for it again, so it can't move or vanish mid-run.
TEST(AppFolder, IsTheOneStartUpChose) {
  // Gives start-up a home folder of its own, so the expected paths can be written from
  // home.path().
  test::TempHome home;
  StartupOptions options;
  options.appName = "ZentarvikLauncher";
  options.logEcho = nullptr;
  auto base = prepareLauncher(options);
  ASSERT_TRUE(base.has_value()) << base.error().message;
  App app(*base->logger, *base->config, appSetupOf(*base));
  EXPECT_EQ(app.installer().appDirectory(), home.path() / ".config" / "ZentarvikLauncher");
  // With HOME gone, working out the folder again would fail or give another path; the marker's
  // path must still come from the folder the App was given.
  unsetenv("HOME");
  EXPECT_EQ(app.installer().updateFailureMarker(),
            home.path() / ".config/ZentarvikLauncher/.launcher-update/repair-required");
}

// The page learns from the App what start-up had to say about the launcher itself.
TEST(AppLauncherNotice, IsWhatStartUpPassedAndNothingOtherwise) {
  // The empty text stands for a start-up with nothing to say, and the page must then get an empty
  // string, not null.
  for (const std::string notice : {"", "O launcher continua na versao atual."}) {
    TempDir dir;
    ConfigStore config;
    Logger logger(platform::File(), nullptr);
    AppSetup setup = setupIn(dir.path());
    setup.launcherNotice = notice;
    App app(logger, config, std::move(setup));
    MethodRegistry registry;
    bindAppMethods(registry, app);
    EXPECT_EQ(registry.call("LauncherNotice", Json::array()), Json(notice));
  }
}

// The page's Exit quits the way the window's close does: through the hook
// its runner set, never by ending the process under the window.
TEST(AppExit, QuitsThroughTheRunnersHook) {
  TempDir dir;
  ConfigStore config;
  Logger logger(platform::File(), nullptr);
  App app(logger, config, setupIn(dir.path()));
  MethodRegistry registry;
  bindAppMethods(registry, app);
  // The call still succeeds and answers null, so the page needs no special case when no hook is
  // set.
  const auto alone = registry.call("Exit", Json::array());  // nobody to quit: nothing happens
  ASSERT_TRUE(alone.has_value());
  EXPECT_TRUE(alone->is_null());
  int quits = 0;
  app.setQuitHook([&quits] { ++quits; });
  (void)registry.call("Exit", Json::array());
  // Exactly one: the call made before the hook was set is not kept and replayed.
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace launcher
