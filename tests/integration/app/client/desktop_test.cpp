// Under a real window manager (openbox on the test's own X server), as on a
// player's desktop: client windows minimised or on another workspace, clients
// that don't say their process, and the desktop's close request to the launcher.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/platform.h"
#include "support/private_display.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "support/window_manager.h"
#include "support/window_tools.h"

namespace launcher {
namespace {

using test::BackgroundProcess;
using test::eventually;
using test::runProcess;

// A title of the test's own for each client it starts: a client left running
// by an earlier test may reach this test's X server (display numbers are
// reused) and show, or hold unmapped, a window of the usual title.
std::string ownTitle() {
  static int started = 0;
  return "Zentarvik - cliente de teste " + std::to_string(getpid()) + "." + std::to_string(++started);
}

// The client's window, mapped or not.
std::string clientWindow(const std::string& title) {
  std::string id;
  eventually([&] {
    const auto found = runProcess({"xdotool", "search", "--name", "^" + title + "$"});
    id = found.out.substr(0, found.out.find('\n'));
    return !id.empty();
  });
  return id;
}

// Whether the window manager has taken the client's window (it shows it:
// WM_STATE Normal). A window mapped while openbox was still taking over the
// screen is now and then passed over by it; mapped once more, it is taken.
// The launcher's code is not involved yet: this only readies the desktop.
bool managedAndShown(const std::string& window) {
  const auto shown = [&] { return test::windowState(window) == "Normal"; };
  if (eventually(shown, std::chrono::seconds(5))) return true;
  runProcess({"xdotool", "windowunmap", "--sync", window});
  runProcess({"xdotool", "windowmap", "--sync", window});
  return eventually(shown);
}

std::string activeWindow() {
  const auto active = runProcess({"xdotool", "getactivewindow"});
  return active.out.substr(0, active.out.find('\n'));
}

class Desktop : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::PrivateDisplay::get().ready()) << "Xvfb could not be started"; }
};

TEST_F(Desktop, AMinimisedClientIsFoundAndRestoredToTheFront) {
  test::WindowManager manager;
  ASSERT_TRUE(manager.ready());
  // A copy of its own: tests running beside this one start the fake client too.
  test::TempDir dir;
  const auto program = dir.path() / "otclient";
  std::filesystem::copy_file(FAKE_CLIENT_PATH, program);
  const std::string title = ownTitle();
  BackgroundProcess client({program.string()}, {{"FAKE_CLIENT_WINDOW_AFTER_MS", "0"}, {"FAKE_CLIENT_TITLE", title}});
  const std::string window = clientWindow(title);
  ASSERT_FALSE(window.empty());
  // As a player does while the game starts: the window is shown, then minimised.
  const auto seen = [&] {
    return "state \"" + test::windowState(window) + "\", window manager " + (manager.running() ? "running" : "gone") +
           ", " + runProcess({"xprop", "-root", "_NET_CLIENT_LIST"}).out + runProcess({"xwininfo", "-id", window}).out;
  };
  ASSERT_TRUE(managedAndShown(window)) << seen();
  ASSERT_EQ(runProcess({"xdotool", "windowminimize", "--sync", window}).exitStatus, 0);
  ASSERT_TRUE(eventually([&] { return test::windowState(window) == "Iconic"; })) << seen();
  EXPECT_TRUE(eventually([&] { return platform::windowForProcess(client.pid()) != 0; }))
      << "a minimised window is the client's window";
  EXPECT_EQ(std::to_string(platform::windowForProcess(client.pid())), window);
  auto found = platform::findClientProcesses(program);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_TRUE((*found)[0].hasWindow);

  EXPECT_TRUE(platform::bringClientWindowToFront(client.pid()));
  EXPECT_EQ(test::windowState(window), "Normal");
  EXPECT_EQ(activeWindow(), window);
}

TEST_F(Desktop, AClientOnAnotherWorkspaceIsFound) {
  test::WindowManager manager;
  ASSERT_TRUE(manager.ready());
  ASSERT_EQ(runProcess({"wmctrl", "-n", "2"}).exitStatus, 0);
  const std::string title = ownTitle();
  BackgroundProcess client({FAKE_CLIENT_PATH}, {{"FAKE_CLIENT_WINDOW_AFTER_MS", "0"}, {"FAKE_CLIENT_TITLE", title}});
  const std::string window = clientWindow(title);
  ASSERT_TRUE(managedAndShown(window));
  ASSERT_EQ(runProcess({"wmctrl", "-i", "-r", window, "-t", "1"}).exitStatus, 0);
  ASSERT_TRUE(eventually([&] {
    return runProcess({"xwininfo", "-id", window}).out.find("Map State: IsUnMapped") != std::string::npos;
  }));
  EXPECT_NE(platform::windowForProcess(client.pid()), 0u);
}

// A client that sets no _NET_WM_PID is known by the X server's resource
// extension, with a window manager and without one.
TEST_F(Desktop, AClientThatDoesNotSayItsProcessIsFoundThroughTheServer) {
  for (const bool managed : {false, true}) {
    std::unique_ptr<test::WindowManager> manager;
    if (managed) {
      manager = std::make_unique<test::WindowManager>();
      ASSERT_TRUE(manager->ready());
    }
    const std::string title = ownTitle();
    BackgroundProcess client(
        {FAKE_CLIENT_PATH},
        {{"FAKE_CLIENT_WINDOW_AFTER_MS", "0"}, {"FAKE_CLIENT_NO_PID", "1"}, {"FAKE_CLIENT_TITLE", title}});
    const std::string window = clientWindow(title);
    ASSERT_FALSE(window.empty());
    if (managed) {
      ASSERT_TRUE(managedAndShown(window));
    }
    EXPECT_EQ(runProcess({"xprop", "-id", window, "_NET_WM_PID"}).out.find("_NET_WM_PID(CARDINAL)"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return std::to_string(platform::windowForProcess(client.pid())) == window; }))
        << (managed ? "managed" : "bare server");
    client.stop(SIGKILL);
    if (managed) break;  // the manager's properties stay on the root when it goes: last
  }
}

// The desktop's close request (WM_DELETE_WINDOW, sent by the window manager
// for Alt+F4 or a task bar) ends a freshly launched launcher with status 0, every time.
TEST_F(Desktop, TheLauncherClosesOnTheDesktopsCloseRequest) {
  test::WindowManager manager;
  ASSERT_TRUE(manager.ready());
  test::TempHome home;
  test::writeFile(home.configFolder() / "config.toml", "base_url = 'http://127.0.0.1:1/'\ndev = true\n");
  for (int launch = 0; launch < 20; ++launch) {
    BackgroundProcess launcher({LAUNCHER_EXECUTABLE_PATH});
    const auto window = test::waitForWindow("ZentarvikLauncher Launcher");
    ASSERT_TRUE(window) << "launch " << launch;
    ASSERT_EQ(runProcess({"wmctrl", "-i", "-c", *window}).exitStatus, 0);
    const auto status = launcher.waitFor(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "launch " << launch << ": the close request was ignored";
    EXPECT_EQ(*status, 0) << "launch " << launch;
  }
}

}  // namespace
}  // namespace launcher
