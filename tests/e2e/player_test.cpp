// A player's runs, end to end: the sample client published with
// launcher-publish and served on 127.0.0.1, the real launcher window under
// Xvfb, clicks where a player clicks, and the results checked from outside
// (sha256sum over the installation, the client's window, exit statuses).
// Screenshots of every step go to the test output folder. The launcher is
// closed with SIGTERM, which its window takes like its close button.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "support/private_display.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/window_tools.h"

namespace launcher {
namespace {

using test::BackgroundProcess;
using test::runProcess;

const std::string kLauncher = LAUNCHER_EXECUTABLE_PATH;
const std::string kTitle = "ZentarvikLauncher Launcher";
// The sample client's window gets a title of this test's own (the launcher
// passes its environment on): a client left running by an earlier test may
// reach this test's X server, whose display number is reused.
const std::string kClientTitle = "Zentarvik - cliente de exemplo " + std::to_string(getpid());

// Where a player clicks in the 760 × 440 window.
struct Spot {
  int x, y;
};
constexpr Spot kMainButton{520, 268};
constexpr Spot kSettingsButton{667, 73};
constexpr Spot kRepairNow{620, 180};
constexpr Spot kButtonFace{400, 250};  // a plain part of the main button's face

bool eventually(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return condition();
}

class PlayerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrivateDisplay::get().ready()) << "Xvfb could not be started";
    publish(1);
    server_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{LAUNCHER_PUBLISH_PATH, "serve", (work_.path() / "dist").string(), "--port", "0"});
    const std::string line = server_->readLine().value_or("");
    const size_t at = line.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << line;
    test::writeFile(home_.configFolder() / "config.toml", "base_url = '" + line.substr(at) + "'\nparallel = 4\n");
  }

  void TearDown() override {
    // The client outlives the launcher by design; the test ends it.
    if (auto client = test::waitForWindow(kClientTitle, 0)) {
      const std::string pid = runProcess({"xdotool", "getwindowpid", *client}).out;
      if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }
  }

  void publish(int revision) {
    const auto sample = work_.path() / "sample";
    ASSERT_EQ(runProcess({LAUNCHER_SAMPLE_PATH, "--out", sample.string(), "--client-program", SAMPLE_CLIENT_PATH,
                          "--assets", "60", "--revision", std::to_string(revision)})
                  .exitStatus,
              0);
    const auto built = runProcess({LAUNCHER_PUBLISH_PATH, "build", "--client", (sample / "client").string(), "--assets",
                                   (sample / "assets").string(), "--out", (work_.path() / "dist").string(),
                                   "--revision", std::to_string(revision), "--preset", "1"});
    ASSERT_EQ(built.exitStatus, 0) << built.err;
    // The list a player's installation must match, made from the published sources.
    for (const char* part : {"client", "assets"}) {
      const auto sums =
          runProcess({"sh", "-c", "find . -type f | sort | xargs sha256sum"}, {}, (sample / part).string());
      std::ofstream(work_.path() / (std::string(part) + ".sha256")) << sums.out;
    }
  }

  bool installationMatches() {
    for (const char* part : {"client", "assets"}) {
      const auto check =
          runProcess({"sha256sum", "--check", "--quiet", (work_.path() / (std::string(part) + ".sha256")).string()}, {},
                     home_.configFolder().string());
      if (check.exitStatus != 0) return false;
    }
    return true;
  }

  // Starts the launcher and waits for its window and the end of the page's
  // start-up check, when the main button turns from its disabled grey-gold
  // to full gold.
  std::string openLauncher(std::unique_ptr<BackgroundProcess>& launcher) {
    std::optional<std::string> window;
    launcher = test::launchWithWindow({kLauncher}, {{"FAKE_CLIENT_TITLE", kClientTitle}}, kTitle, window);
    if (!window) return "";
    const bool ready = eventually([&] { return test::pixelAt(*window, kButtonFace.x, kButtonFace.y).red > 205; },
                                  std::chrono::seconds(90));
    return ready ? *window : "";
  }

  void click(const std::string& window, Spot spot) {
    test::xdotool({"mousemove", "--window", window, std::to_string(spot.x), std::to_string(spot.y), "click", "1"});
  }

  std::string log() { return test::readFile(home_.cacheFolder() / "launcher.log"); }

  test::TempHome home_;
  test::TempDir work_;
  std::unique_ptr<BackgroundProcess> server_;
};

TEST_F(PlayerRun, UpdateThenPlayLeavesTheClientRunningAndEndsTheLauncher) {
  std::unique_ptr<BackgroundProcess> launcher;
  const std::string window = openLauncher(launcher);
  ASSERT_FALSE(window.empty());
  test::keepScreenshot(window, "e2e-1-update-offered");

  click(window, kMainButton);  // ATUALIZAR
  ASSERT_TRUE(eventually([&] { return installationMatches(); }, std::chrono::seconds(180))) << log();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  test::keepScreenshot(window, "e2e-2-updated");
  EXPECT_NE(log().find("Transactional update installed successfully"), std::string::npos);

  click(window, kMainButton);  // JOGAR AGORA
  const auto client = test::waitForWindow(kClientTitle, 30000);
  ASSERT_TRUE(client) << log();
  EXPECT_EQ(launcher->wait(), 0);
  // The launcher has gone; the client goes on.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(test::waitForWindow(kClientTitle, 0));
  test::keepScreenshot(*client, "e2e-3-client-running");
  EXPECT_NE(log().find("closing launcher"), std::string::npos) << log();
}

TEST_F(PlayerRun, RepairFromTheSettingsPanelRestoresDamagedFiles) {
  ASSERT_EQ(runProcess({LAUNCHER_CLI_PATH, "update"}).exitStatus, 0);
  ASSERT_TRUE(installationMatches());
  test::writeFile(home_.configFolder() / "init.lua", "-- changed by hand\n");
  std::filesystem::remove(home_.configFolder() / "data/things/1500/sprites-1.spr");

  std::unique_ptr<BackgroundProcess> launcher;
  const std::string window = openLauncher(launcher);
  ASSERT_FALSE(window.empty());
  click(window, kSettingsButton);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  test::keepScreenshot(window, "e2e-4-settings");
  click(window, kRepairNow);
  ASSERT_TRUE(eventually([&] { return installationMatches(); }, std::chrono::seconds(180))) << log();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  test::keepScreenshot(window, "e2e-5-repaired");
  EXPECT_NE(log().find("Full repair requested"), std::string::npos) << log();
  EXPECT_EQ(launcher->stop(SIGTERM), 0);
}

TEST_F(PlayerRun, ANewRevisionPublishedWhileClosedIsOfferedAtTheNextStart) {
  ASSERT_EQ(runProcess({LAUNCHER_CLI_PATH, "update"}).exitStatus, 0);
  {
    std::unique_ptr<BackgroundProcess> launcher;
    const std::string window = openLauncher(launcher);
    ASSERT_FALSE(window.empty());
    test::keepScreenshot(window, "e2e-6-up-to-date");
    EXPECT_EQ(launcher->stop(SIGTERM), 0);
  }

  publish(2);
  ASSERT_FALSE(installationMatches());
  std::unique_ptr<BackgroundProcess> launcher;
  const std::string window = openLauncher(launcher);
  ASSERT_FALSE(window.empty());
  test::keepScreenshot(window, "e2e-7-new-revision-offered");
  // The same place that plays an installed client updates an outdated one.
  click(window, kMainButton);
  ASSERT_TRUE(eventually([&] { return installationMatches(); }, std::chrono::seconds(180))) << log();
  EXPECT_FALSE(test::waitForWindow(kClientTitle, 0));
  EXPECT_EQ(launcher->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace launcher
