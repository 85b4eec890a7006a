// The launcher installed as players and packagers install it, run by an
// ordinary user: from a folder the user can't write (cmake --install to a
// system prefix, a distribution's package) and from a per-user prefix.

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/sha256.h"
#include "support/run_process.h"
#include "support/scripted_server.h"
#include "support/temp_home.h"
#include "support/text.h"

namespace launcher {
namespace {

using test::readFile;
using test::runProcess;
using test::writeFile;

// A home of its own for `nobody`, with config.toml pointing at the server.
std::filesystem::path homeForNobody(const std::filesystem::path& root, const std::string& baseUrl) {
  const auto home = root / "home";
  writeFile(home / ".config/ZentarvikLauncher/config.toml", "base_url = '" + baseUrl + "'\n");
  return home;
}

// Works only as root, and a failed chown ends just this helper: the calling test records the
// failure and carries on.
void giveToNobody(const std::filesystem::path& path) {
  ASSERT_EQ(runProcess({"chown", "-R", "nobody:nogroup", path.string()}).exitStatus, 0);
}

test::ProcessOutput runAsNobody(const std::filesystem::path& home, const std::filesystem::path& launcher) {
  // With the XDG variables removed, the launcher falls back on HOME, which is where the tests look
  // for its config and log. Removing the display variables makes opening a window fail at a known
  // point. The last argument is the working folder, one that nobody can enter.
  return runProcess({"runuser", "-u", "nobody", "--", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                     "XDG_CONFIG_HOME", "-u", "XDG_CACHE_HOME", "HOME=" + home.string(), launcher.string()},
                    {}, "/");
}

class InstalledLauncher : public testing::Test {
 protected:
  // chown and runuser both need root, so without it the skip here keeps the test body from running
  // at all.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    // Mode 0755: nobody has to pass through this folder to reach the launcher and the home, but
    // must not be able to write in it.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    // A new build on the server: the launcher's bytes and one more.
    published_ = readFile(LAUNCHER_EXECUTABLE_PATH) + "\n";
    server_.set("/dist/ZentarvikLauncher", published_);
    // The same layout sha256sum prints: digest, two spaces, file name. The digest is taken from
    // the served bytes, so it differs from the installed launcher's by that one extra newline.
    server_.set("/dist/ZentarvikLauncher.sha256", test::digestOf(published_) + "  ZentarvikLauncher\n");
  }
  void install(const std::filesystem::path& prefix) {
    const auto installed = runProcess({"cmake", "--install", LAUNCHER_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
  }

  test::TempDir dir_;
  test::ScriptedServer server_;
  std::string published_;
};

TEST_F(InstalledLauncher, FromAFolderTheUserCantWriteItOpensWithoutUpdating) {
  install(dir_.path() / "usr");
  const auto launcher = dir_.path() / "usr/bin/ZentarvikLauncher";
  const auto home = homeForNobody(dir_.path(), server_.url("/dist/"));
  // Runs after the config is written, because root created those files. The usr folder is left out
  // on purpose: it stays root's, which is what makes it unwritable here.
  giveToNobody(home);
  const auto run = runAsNobody(home, launcher);
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  // The exact text matters as much as the status: a failed update could also end with 1, but not
  // with this message alone.
  EXPECT_EQ(run.err, "Error: cannot open display\n") << "it went on to open its window";
  const std::string log = readFile(home / ".cache/ZentarvikLauncher/launcher.log");
  EXPECT_NE(log.find("msg=\"Skipping update: " + (dir_.path() / "usr/bin").string() + " is not writable by this user"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("msg=\"A newer launcher is published; the player is asked to update it"), std::string::npos)
      << log;
  EXPECT_EQ(readFile(launcher), readFile(LAUNCHER_EXECUTABLE_PATH));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "usr/share/applications/zentarvik-launcher.desktop"));
}

TEST_F(InstalledLauncher, APerUserInstallUpdatesItself) {
  const auto home = homeForNobody(dir_.path(), server_.url("/dist/"));
  // Installed before ownership is handed over, so that the recursive chown also covers .local/bin.
  // In the other order the folder would still belong to root and the update would be skipped.
  install(home / ".local");
  giveToNobody(home);
  const auto launcher = home / ".local/bin/ZentarvikLauncher";
  const auto run = runAsNobody(home, launcher);
  // Status 0 belongs to the old process, which ends once it has started its replacement; stopping
  // at the missing display would give 1.
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ(readFile(launcher), published_);
  EXPECT_FALSE(std::filesystem::exists(home / ".local/bin/.ZentarvikLauncher.old"));
  const std::string log = readFile(home / ".cache/ZentarvikLauncher/launcher.log");
  // A second such line would mean that the restarted build had updated itself again, although its
  // digest now equals the published one.
  EXPECT_EQ(test::countOf(log, "msg=\"Update applied successfully - restarting...\""), 1u) << log;
  EXPECT_TRUE(std::filesystem::exists(home / ".local/share/icons/hicolor/256x256/apps/zentarvik-launcher.png"));
}

}  // namespace
}  // namespace launcher
