// ZentarvikLauncher.exe from the release folder, its window run against the
// scripted WebView2 runtime (tests/fixtures/webview2_runtime) in place of
// WebView2Loader.dll: each scenario plays the runtime's and the page's side,
// and the runtime's record says what the window did and which rules of the
// runtime's contract it broke. The message boxes the launcher shows are
// answered here, as a player would.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "windows/message_boxes.h"
#include "windows/running_program.h"

namespace launcher {
namespace {

using test::readFile;
using test::RunningProgram;

const std::filesystem::path kRelease = LAUNCHER_RELEASE_DIR;
const std::filesystem::path kScriptedRuntime = LAUNCHER_SCRIPTED_RUNTIME;

// What one run left behind, filled by play. `exitCode` stays empty when the program did not start
// or was still running at the deadline, and an empty value fails a comparison with 0u just as a
// wrong code does.
struct Played {
  std::vector<std::string> events;
  std::vector<std::string> violations;
  std::vector<std::wstring> boxes;  // the messages of the boxes shown, in order
  std::optional<DWORD> exitCode;
  std::string log;  // launcher.log

  // Matches any part of a line, so "document 1: PagePainted answered" is found whatever surrounds
  // it. It says nothing about how often or in which order events came.
  bool happened(std::string_view event) const {
    for (const std::string& line : events) {
      if (line.find(event) != std::string::npos) return true;
    }
    return false;
  }
  // The account each failed expectation prints. Box messages are wide strings, so they pass
  // through a path to let pathText turn them into text the narrow stream accepts.
  std::string text() const {
    std::ostringstream all;
    for (const std::string& line : events) all << "  event: " << line << "\n";
    for (const std::string& line : violations) all << "  violation: " << line << "\n";
    for (const std::wstring& box : boxes) all << "  box: " << pathText(std::filesystem::path(box)) << "\n";
    return all.str();
  }
};

// Answers a box with its "OK" or, when it asks a question, "No".
void answer(HWND box) {
  // IDNO is tried first, so a box with both buttons gets "No". With neither button nothing is
  // clicked, and play's loop comes back to the box on its next turn. The click is posted, not
  // sent, so this process does not wait for the launcher to handle it.
  for (const int button : {IDNO, IDOK}) {
    if (HWND control = ::GetDlgItem(box, button)) {
      ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
      return;
    }
  }
}

class ScriptedRuntime : public testing::Test {
 protected:
  // Runs after failed tests too. Errors go into `ignored` because an exception must not leave a
  // destructor, and a folder that was never created is no failure.
  ~ScriptedRuntime() override {
    for (const std::filesystem::path& folder : settingsFolders()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }

  // The launcher's name, so its folders in the prefix are its own: the
  // scenarios run side by side.
  std::wstring name() const {
    // Keeps letters and digits only, so the slash in a parameterized test's name is dropped:
    // "IsLogged.../noruntime" ends in "noruntime". The suite's name is not used, so tests in
    // different suites need different names to keep their folders apart.
    std::wstring named = L"ZentarvikPalco";
    for (const char* c = testing::UnitTest::GetInstance()->current_test_info()->name(); *c != '\0'; ++c) {
      if (std::isalnum(static_cast<unsigned char>(*c))) named += static_cast<wchar_t>(*c);
    }
    return named;
  }

  // The places where the launcher may keep its settings and log, for reading after a run and for
  // deletion at the end. A variable that is not set adds no folder.
  std::vector<std::filesystem::path> settingsFolders() const {
    std::vector<std::filesystem::path> folders;
    for (const wchar_t* variable : {L"APPDATA", L"LOCALAPPDATA"}) {
      wchar_t folder[MAX_PATH] = {};
      if (::GetEnvironmentVariableW(variable, folder, MAX_PATH) > 0) {
        folders.push_back(std::filesystem::path(folder) / name());
      }
    }
    return folders;
  }

  // Runs the launcher through a scenario; `closeEarly` closes its window as
  // soon as it exists, as a player who changed their mind would.
  Played play(const std::wstring& scenario, bool closeEarly = false) {
    // The space in the folder's name makes every scenario run from a path that contains one.
    const std::filesystem::path folder = folder_.path() / L"Meus Jogos";
    std::filesystem::create_directories(folder);
    // Must be in place before the program starts, since it stands beside the executable under the
    // loader's name. copy_file throws when the target exists, so a test can call play only once.
    std::filesystem::copy_file(kScriptedRuntime, folder / L"WebView2Loader.dll");
    const std::filesystem::path record = folder_.path() / L"record.txt";
    // The executable carries name(), the same name settingsFolders() looks under. The two
    // variables tell the scripted runtime which scenario to play and where to write its record.
    RunningProgram launcher(folder / (name() + L".exe"),
                            {{L"WEBVIEW2_STANDIN_SCENARIO", scenario}, {L"WEBVIEW2_STANDIN_RECORD", record.wstring()}},
                            kRelease / "ZentarvikLauncher.exe", folder_.path() / L"stderr.txt");
    EXPECT_TRUE(launcher.started()) << "error " << launcher.startError();
    Played played;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The exit code is asked for first, so boxes and windows are sought only while the program has
    // not ended. After 60 seconds the loop gives up with `exitCode` still empty.
    while (launcher.started() && !(played.exitCode = launcher.exitCode(50)) &&
           std::chrono::steady_clock::now() < deadline) {
      if (HWND box = test::messageBoxOf(launcher.pid())) {
        const std::wstring message = test::messageOf(box);
        // A box can still be there on the next turn, before its posted click is handled, so a
        // message equal to the last one is not added again. Two boxes in a row with the same text
        // therefore count as one.
        if (played.boxes.empty() || played.boxes.back() != message) played.boxes.push_back(message);
        answer(box);
      } else if (closeEarly && !closed) {
        // The window may not exist yet, so the search repeats until a WM_CLOSE has been posted,
        // and then stops. A message box showing at the time is answered first.
        if (HWND window = test::visibleWindowOf(launcher.pid(), L"ZentarvikLauncherWindow"))
          closed = ::PostMessageW(window, WM_CLOSE, 0, 0) != 0;
      }
    }
    std::istringstream lines(readFile(record));
    for (std::string line; std::getline(lines, line);) {
      // 7 and 11 are the lengths of the two prefixes: "event: unloaded" is kept as "unloaded".
      // Lines with neither prefix are skipped.
      if (line.starts_with("event: ")) played.events.push_back(line.substr(7));
      if (line.starts_with("violation: ")) played.violations.push_back(line.substr(11));
    }
    // If both folders hold a log, the later one in settingsFolders' order, LOCALAPPDATA, is kept.
    for (const std::filesystem::path& settings : settingsFolders()) {
      if (std::filesystem::exists(settings / "launcher.log")) played.log = readFile(settings / "launcher.log");
    }
    return played;
  }

  test::TempDir folder_;
};

TEST_F(ScriptedRuntime, APlayersSessionKeepsToTheRuntimesContract) {
  const Played played = play(L"full");
  EXPECT_EQ(played.exitCode, 0u) << played.text();
  EXPECT_TRUE(played.violations.empty()) << played.text();
  // Each event is looked for on its own, so a missing one is named in the failure and the others
  // are still checked.
  for (const char* event : {
           "served https://launcher.invalid/index.html: 200 text/html",
           "document 1 loaded with the host's script",
           "document 1: OS answered",
           "document 1: PagePainted answered",
           "new window for https://example.com/novidades refused",
           "navigation to https://example.com/ cancelled",
           "document 2 loaded with the host's script",
           "document 2: PagePainted answered",
           "a dialog box opened, COM ready",
           "confirm() returned true",
           "the window's move loop started",
           "the window's move loop ended",
           "the view fills the window after a DPI change",
           "the host closed the controller",
           "unloaded",
       }) {
    EXPECT_TRUE(played.happened(event)) << event << "\n" << played.text();
  }
  // The page's own script, named by its HTML, comes from the program too.
  bool servedScript = false;
  // Only the folder and the reply are matched, so the script's file name can change without
  // breaking the test.
  for (const std::string& event : played.events) {
    servedScript = servedScript || (event.starts_with("served https://launcher.invalid/assets/") &&
                                    event.find(": 200 text/javascript") != std::string::npos);
  }
  EXPECT_TRUE(servedScript) << played.text();
  // Stops the test here on a different count, because the next line reads the first element.
  ASSERT_EQ(played.boxes.size(), 1u) << played.text();
  EXPECT_EQ(played.boxes[0], L"Reparar a instala\u00e7\u00e3o?");
}

// Windows' text size (Settings, Accessibility) for as long as it lives, the player's own afterwards.
class TextSize {
 public:
  explicit TextSize(DWORD percent) {
    DWORD size = sizeof(former_);
    hadOne_ =
        ::RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_DWORD, nullptr, &former_, &size) == ERROR_SUCCESS;
    ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &percent, sizeof(percent));
  }
  ~TextSize() {
    if (hadOne_) {
      ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_DWORD, &former_, sizeof(former_));
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, kValue);
    }
  }
  TextSize(const TextSize&) = delete;
  TextSize& operator=(const TextSize&) = delete;

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Accessibility";
  static constexpr const wchar_t* kValue = L"TextScaleFactor";
  DWORD former_ = 0;
  bool hadOne_ = false;
};

// Larger text zooms the page by the same factor and grows the window with
// it, so the page keeps its designed layout (760 x 440 at 96 dpi).
TEST_F(ScriptedRuntime, LargerTextZoomsThePageAndGrowsTheWindowWithIt) {
  TextSize larger(150);
  const Played played = play(L"full");
  EXPECT_EQ(played.exitCode, 0u) << played.text();
  EXPECT_TRUE(played.happened("the page's zoom set to 1.50")) << played.text();
  EXPECT_TRUE(played.happened("the view's bounds 1140x660")) << played.text();
}

TEST_F(ScriptedRuntime, AClosedWindowWaitsForTheEnvironmentItAskedFor) {
  // `true` posts the close as soon as the window shows, while the scenario holds the environment
  // back. The environment must still arrive and the runtime unload, but no controller may be
  // requested for a window that is going away.
  const Played played = play(L"slow-environment", true);
  EXPECT_EQ(played.exitCode, 0u) << played.text();
  EXPECT_TRUE(played.violations.empty()) << played.text();
  EXPECT_TRUE(played.happened("environment created")) << played.text();
  EXPECT_FALSE(played.happened("the host asked for a controller")) << played.text();
  EXPECT_TRUE(played.happened("unloaded")) << played.text();
}

// Each failure reaches the log and the player, and the launcher ends with a failure.
struct Failure {
  const wchar_t* scenario;
  const char* logged;      // in launcher.log
  const wchar_t* told;     // in the box the player sees
  const char* event = "";  // in the runtime's record
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Failure's namespace.
// Failures then show the scenario's name instead of the struct's raw bytes.
void PrintTo(const Failure& failure, std::ostream* out) { *out << pathText(std::filesystem::path(failure.scenario)); }

class FailingRuntime : public ScriptedRuntime, public testing::WithParamInterface<Failure> {};

TEST_P(FailingRuntime, IsLoggedToldAndEndsTheLauncherWithAFailure) {
  const Failure& failure = GetParam();
  const Played played = play(failure.scenario);
  ASSERT_TRUE(played.exitCode.has_value()) << played.text();
  EXPECT_NE(*played.exitCode, 0u) << played.text();
  EXPECT_TRUE(played.violations.empty()) << played.text();
  EXPECT_NE(played.log.find(failure.logged), std::string::npos) << played.log;
  ASSERT_FALSE(played.boxes.empty()) << played.text();
  // The last box is the one that must tell of the failure; earlier boxes are allowed.
  EXPECT_NE(played.boxes.back().find(failure.told), std::wstring::npos) << played.text();
  EXPECT_TRUE(played.happened(failure.event)) << failure.event << "\n" << played.text();
  EXPECT_TRUE(played.happened("unloaded")) << played.text();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, FailingRuntime,
    testing::Values(Failure{L"environment-failure", "creating the WebView2 environment", L"permiss\u00e3o"},
                    Failure{L"controller-failure", "creating the WebView2 view", L"abra o launcher de novo"},
                    Failure{L"navigation-failure", "loading the launcher's page", L"p\u00e1gina do launcher"},
                    Failure{L"renderer-crash", "the WebView2 browser process ended", L"parou de funcionar",
                            "the host reloaded the page"},
                    Failure{L"no-runtime", "the WebView2 Runtime is not installed", L"WebView2 Runtime",
                            "a dialog box opened, COM ready"}),
    [](const testing::TestParamInfo<Failure>& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "no-runtime" becomes
      // "noruntime". The result also ends up in name(), so it must differ between scenarios.
      std::string name;
      for (const wchar_t* c = info.param.scenario; *c != L'\0'; ++c) {
        if (*c != L'-') name += static_cast<char>(*c);
      }
      return name;
    });

}  // namespace
}  // namespace launcher
