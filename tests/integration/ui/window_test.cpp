// The window host with a real WebKitGTK window under Xvfb: a test page that
// calls methods of every kind, the runtime functions, the drag, closing,
// and the launcher's own window. Windows are closed with SIGTERM, which the
// host takes like its close button: a desktop's WM_DELETE_WINDOW, sent from
// a test, now and then never reached GTK's delete-event.

#include <gtest/gtest.h>

#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include "app/json_args.h"
#include "support/dropping_display.h"
#include "support/private_display.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/window_tools.h"

namespace launcher {
namespace {

using test::BackgroundProcess;

const std::string kWindowHost = WINDOW_HOST_PATH;
const std::string kLauncher = LAUNCHER_EXECUTABLE_PATH;

// The next line the host prints that starts with `prefix`; the lines before it are skipped.
std::string lineStartingWith(BackgroundProcess& process, const std::string& prefix, int timeoutMs = 90000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    auto line = process.readLine(static_cast<int>(left.count()) + 1);
    if (!line) break;
    if (line->starts_with(prefix)) return *line;
  }
  return "<no line starting with " + prefix + ">";
}

class WindowHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::PrivateDisplay::get().ready()) << "Xvfb could not be started"; }

  std::unique_ptr<BackgroundProcess> start(const std::string& mode) {
    return std::make_unique<BackgroundProcess>(std::vector<std::string>{kWindowHost, mode});
  }
};

TEST_F(WindowHost, PageCallsReachTheMethodsAndComeBack) {
  auto host = start("calls");
  EXPECT_EQ(lineStartingWith(*host, "STARTED"), "STARTED");
  const std::string report = lineStartingWith(*host, "REPORT ");
  const Json found = Json::parse(report.substr(report.find(' ') + 1), nullptr, false);
  ASSERT_TRUE(found.is_object()) << report;

  EXPECT_EQ(found["bridge"], "object");
  EXPECT_EQ(found["methods"],
            Json({"Big", "Counted", "Echo", "Failing", "Mode", "Nothing", "Record", "Report", "Slow"}));
  EXPECT_EQ(found["runtime"], Json({"ClipboardSetText", "PagePainted", "Quit", "WindowStartDrag"}));
  EXPECT_EQ(found["record"]["value"], Json({{"message", "Cliente aberto"}, {"pid", 4242}, {"state", "opened"}}));
  EXPECT_EQ(found["big"]["value"], 8589934593);
  EXPECT_EQ(found["nothing"], Json({{"value", nullptr}}));
  EXPECT_EQ(found["failing"], Json({{"error", "falhou de proposito"}, {"errorType", "string"}}));
  EXPECT_EQ(found["echo"]["value"], "olá/7/true");
  EXPECT_EQ(found["tooFew"]["error"], "Echo expects 3 arguments, got 1");
  EXPECT_TRUE(found["wrongType"]["error"].get<std::string>().starts_with("Echo: ")) << found["wrongType"];
  EXPECT_EQ(found["unknown"]["value"]["error"], "unknown method \"NoSuchMethod\"");
  EXPECT_EQ(found["notJson"]["value"]["error"], "the page sent a message that is not JSON");
  EXPECT_EQ(found["notText"]["value"]["error"], "the page sent a message that is not text");
  // The slow call was still running when the quick one came back.
  EXPECT_EQ(found["overlap"], Json({"record", "slow done"}));
  EXPECT_EQ(found["missingStatus"], 404);
  EXPECT_EQ(found["styleType"], "text/css; charset=utf-8");
  EXPECT_EQ(found["styled"], "rgb(1, 2, 3)");

  const auto window = test::waitForWindow("Bridge Test");
  ASSERT_TRUE(window);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the findings' paint
  test::keepScreenshot(*window, "bridge-test-page");
  EXPECT_EQ(host->stop(SIGTERM), 0);
  EXPECT_EQ(lineStartingWith(*host, "CLOSING"), "CLOSING");
  EXPECT_EQ(lineStartingWith(*host, "CLOSED"), "CLOSED");
}

// A display that is up but turned the first connection away (an X server
// resetting as its last client left) is opened on a second try.
TEST_F(WindowHost, ADisplayThatDropsTheFirstConnectionIsOpenedAgain) {
  test::DroppingDisplay display(test::PrivateDisplay::get().name());
  ASSERT_TRUE(display.ready());
  BackgroundProcess host({kWindowHost, "wait"}, {{"DISPLAY", display.name()}});
  EXPECT_EQ(lineStartingWith(host, "REPORT "), "REPORT ready");
  EXPECT_EQ(display.dropped(), 1);
  EXPECT_EQ(host.stop(SIGTERM), 0);
}

// An answer made as the document is served is the page's first call of
// that method, without crossing the bridge; the next call crosses it.
TEST_F(WindowHost, AnAnswerMadeAheadIsThePagesFirst) {
  auto host = start("ahead");
  EXPECT_EQ(lineStartingWith(*host, "REPORT "), R"(REPORT ["call 1","call 2",[]])");
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(WindowHost, TheOwnerHearsOnceThePageHasDrawn) {
  auto host = start("wait");
  EXPECT_EQ(lineStartingWith(*host, "DRAWN"), "DRAWN");
  EXPECT_EQ(host->stop(SIGTERM), 0);
}

TEST_F(WindowHost, ClosingDuringACallWaitsForItAndDropsItsAnswer) {
  auto host = start("close-during-call");
  EXPECT_EQ(lineStartingWith(*host, "CLOSING"), "CLOSING");
  // The window is gone while the call still runs; the process waits for it.
  EXPECT_EQ(lineStartingWith(*host, "SLOW FINISHED"), "SLOW FINISHED 2000");
  std::vector<std::string> rest;
  while (auto line = host->readLine(30000)) rest.push_back(*line);
  EXPECT_EQ(rest, std::vector<std::string>{"CLOSED"});
  EXPECT_EQ(host->wait(), 0);
}

TEST_F(WindowHost, APressAndMoveDragsTheWindowAndAPressInPlaceIsAClick) {
  auto host = start("wait");
  ASSERT_EQ(lineStartingWith(*host, "REPORT "), "REPORT ready");
  const auto window = test::waitForWindow("Bridge Test");
  ASSERT_TRUE(window);
  const test::WindowGeometry before = test::geometryOf(*window);

  // The button inherits the page's drag property: a click on it stays a click.
  test::xdotool({"mousemove", "--window", *window, "660", "230", "click", "1"});
  EXPECT_EQ(lineStartingWith(*host, "REPORT ", 20000), "REPORT clicked");
  EXPECT_EQ(test::geometryOf(*window).x, before.x);

  test::xdotool({"mousemove", "--window", *window, "200", "300",
                 "mousedown", "1",        "sleep", "0.2", "mousemove_relative",
                 "5",         "5",        "sleep", "0.8", "mousemove_relative",
                 "60",        "40",       "sleep", "0.5", "mouseup",
                 "1",         "sleep",    "0.3"});
  const test::WindowGeometry after = test::geometryOf(*window);
  EXPECT_GE(after.x - before.x, 40) << after.x;
  EXPECT_GE(after.y - before.y, 25) << after.y;
  EXPECT_EQ(host->stop(SIGTERM), 0) << "SIGTERM closes the window like its close button";
}

// The copied text stays on the clipboard after the window is gone: the
// desktop's clipboard manager is handed it on the way out.
TEST_F(WindowHost, ClipboardSetTextPutsTheTextOnTheClipboardAndItOutlivesTheWindow) {
  BackgroundProcess manager({CLIPBOARD_MANAGER_PATH});
  ASSERT_EQ(manager.readLine(), "READY");
  auto host = start("clipboard");
  ASSERT_EQ(lineStartingWith(*host, "REPORT "), "REPORT copied");
  EXPECT_EQ(test::runProcess({"xclip", "-o", "-selection", "clipboard"}).out, "texto copiado ✓");
  EXPECT_EQ(host->stop(SIGTERM), 0);
  EXPECT_EQ(manager.readLine(), "SAVED texto copiado ✓");
  EXPECT_EQ(test::runProcess({"xclip", "-o", "-selection", "clipboard"}).out, "texto copiado ✓");
}

// The page's confirmation is the desktop's own dialog, titled like the
// window, answered with its Portuguese buttons (Escape cancels, Enter confirms).
TEST_F(WindowHost, AConfirmationIsTheHostsOwnDialog) {
  for (const auto& [key, answer] : {std::pair{"Escape", "false"}, std::pair{"Return", "true"}}) {
    auto host = start("confirm");
    ASSERT_EQ(lineStartingWith(*host, "REPORT "), "REPORT asking");
    std::string dialog;
    for (int attempt = 0; attempt < 200 && dialog.empty(); ++attempt) {
      const auto found = test::runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Bridge Test$"});
      std::istringstream ids(found.out);
      for (std::string id; std::getline(ids, id);) {
        if (test::geometryOf(id).width != 760) dialog = id;
      }
      if (dialog.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(dialog.empty()) << "no dialog of the host's own";
    EXPECT_NE(test::runProcess({"xprop", "-id", dialog, "WM_TRANSIENT_FOR"}).out.find("window id #"),
              std::string::npos);
    if (std::string(key) == "Return") test::keepScreenshot(dialog, "confirmation-dialog");
    test::xdotool({"windowfocus", "--sync", dialog, "key", key});
    EXPECT_EQ(lineStartingWith(*host, "REPORT "), std::string("REPORT confirmed ") + answer) << key;
    EXPECT_EQ(host->stop(SIGTERM), 0);
  }
}

// Closing ends the process at once, even while a page call waits on a
// server that never answers: the transfer is abandoned.
TEST_F(WindowHost, TheLauncherEndsAtOnceWhenClosedWhileARequestHangs) {
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(silent, 16), 0);  // connections complete, and nothing is ever answered
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  test::TempHome home;
  test::writeFile(home.configFolder() / "config.toml",
                  "base_url = 'http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/'\ndev = true\n");
  BackgroundProcess launcher({kLauncher});
  ASSERT_TRUE(test::waitForWindow("ZentarvikLauncher Launcher"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the page's check is waiting by now
  ::kill(launcher.pid(), SIGTERM);
  const auto status = launcher.waitFor(std::chrono::seconds(2));
  ::close(silent);
  ASSERT_TRUE(status.has_value()) << "still running 2 s after the close";
  EXPECT_EQ(*status, 0);
}

TEST_F(WindowHost, TheLauncherOnAFreshHomeShowsTheFramelessWindowAndClosingEndsWithZero) {
  test::TempHome home;
  std::optional<std::string> window;
  const auto launcher = test::launchWithWindow({kLauncher}, {}, "ZentarvikLauncher Launcher", window);
  ASSERT_TRUE(window);
  const test::WindowGeometry geometry = test::geometryOf(*window);
  EXPECT_EQ(geometry.width, 760);
  EXPECT_EQ(geometry.height, 440);
  // GTK asks for no decorations through the Motif hints: flags 2 (decorations given), decorations 0.
  const auto hints = test::runProcess({"xprop", "-id", *window, "_MOTIF_WM_HINTS"});
  EXPECT_TRUE(std::regex_search(hints.out, std::regex(R"(= 0x2, 0x[0-9a-f]+, 0x0\b)"))) << hints.out;
  const auto sizeHints = test::runProcess({"xprop", "-id", *window, "WM_NORMAL_HINTS"});
  EXPECT_NE(sizeHints.out.find("program specified minimum size: 760 by 440"), std::string::npos) << sizeHints.out;
  EXPECT_NE(sizeHints.out.find("program specified maximum size: 760 by 440"), std::string::npos) << sizeHints.out;
  // The icon comes from the packed icon file, as a desktop's task bar reads it.
  const auto icon = test::runProcess({"xprop", "-id", *window, "-len", "8", "_NET_WM_ICON"});
  EXPECT_NE(icon.out.find("Icon (256 x 256)"), std::string::npos) << icon.out.substr(0, 200);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the first paint
  test::keepScreenshot(*window, "launcher-window-fresh-home");
  EXPECT_EQ(launcher->stop(SIGTERM), 0);
}

// The window's corners are not the window's: the desktop shows there, on a
// bare X server too, and a click there goes to what is below.
TEST_F(WindowHost, TheLaunchersCornersAreCutAwayForDrawingAndThePointer) {
  ASSERT_EQ(test::runProcess({"xsetroot", "-solid", "#00c000"}).exitStatus, 0);
  test::TempHome home;
  std::optional<std::string> window;
  const auto launcher = test::launchWithWindow({kLauncher}, {}, "ZentarvikLauncher Launcher", window);
  ASSERT_TRUE(window);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the first paint
  const test::WindowGeometry frame = test::geometryOf(*window);
  const auto isDesktop = [](const test::Colour& colour) {
    return colour.red == 0 && colour.green == 192 && colour.blue == 0;
  };
  const auto windowUnderPointer = [](int x, int y) {
    test::xdotool({"mousemove", std::to_string(x), std::to_string(y)});
    std::smatch found;
    const std::string where = test::runProcess({"xdotool", "getmouselocation", "--shell"}).out;
    return std::regex_search(where, found, std::regex(R"(WINDOW=(\d+))")) ? found[1].str() : std::string();
  };
  const int right = frame.x + frame.width - 1;
  const int bottom = frame.y + frame.height - 1;
  const std::string desktop = windowUnderPointer(right + 100, bottom + 100);
  for (const auto& [x, y] : {std::pair{frame.x, frame.y}, {right, frame.y}, {frame.x, bottom}, {right, bottom}}) {
    EXPECT_TRUE(isDesktop(test::pixelAt("root", x, y))) << x << "," << y;
    EXPECT_EQ(windowUnderPointer(x, y), desktop) << x << "," << y;
  }
  // The edges between the corners are the window's.
  EXPECT_FALSE(isDesktop(test::pixelAt("root", frame.x + frame.width / 2, frame.y)));
  EXPECT_FALSE(isDesktop(test::pixelAt("root", frame.x, frame.y + frame.height / 2)));
  EXPECT_NE(windowUnderPointer(frame.x + frame.width / 2, frame.y + 1), desktop);
  EXPECT_EQ(launcher->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace launcher
