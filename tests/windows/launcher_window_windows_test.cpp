// ZentarvikLauncher.exe from the release folder on a machine without the
// WebView2 Runtime (Wine has none): it asks whether to open the runtime's
// download page, and ends with the "Error: " line either way.

#include <gtest/gtest.h>

#include <string>

#include "base/path_text.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "windows/running_program.h"

namespace launcher {
namespace {

using test::eventually;
using test::readFile;
using test::RunningProgram;

const std::filesystem::path kRelease = LAUNCHER_RELEASE_DIR;

// The process's visible message box, or null.
HWND messageBoxOf(int64_t pid) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{static_cast<DWORD>(pid)};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t className[64] = {};
        ::GetClassNameW(window, className, 64);
        if (owner != search->pid || !::IsWindowVisible(window) || std::wstring(className) != L"#32770") return TRUE;
        search->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring textOf(HWND window) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The box's message: the text of its static control that is not the icon.
std::wstring messageOf(HWND box) {
  std::wstring message;
  for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[32] = {};
    ::GetClassNameW(child, className, 32);
    if (std::wstring(className) == L"Static") message += textOf(child);
  }
  return message;
}

class LauncherWithoutRuntime : public testing::Test {
 protected:
  // Its own name, so its folders in the prefix are its own.
  static constexpr wchar_t kName[] = L"ZentarvikSemRuntime";

  ~LauncherWithoutRuntime() override {
    for (const wchar_t* variable : {L"APPDATA", L"LOCALAPPDATA"}) {
      wchar_t folder[MAX_PATH] = {};
      if (::GetEnvironmentVariableW(variable, folder, MAX_PATH) > 0) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(folder) / kName, ignored);
      }
    }
  }

  std::unique_ptr<RunningProgram> start(bool withLoader) {
    if (withLoader) std::filesystem::copy_file(kRelease / "WebView2Loader.dll", folder_.path() / "WebView2Loader.dll");
    return std::make_unique<RunningProgram>(folder_.path() / (std::wstring(kName) + L".exe"),
                                            std::map<std::wstring, std::wstring>{},
                                            kRelease / "ZentarvikLauncher.exe", errors_);
  }

  std::string errors() const { return readFile(errors_); }

  test::TempDir folder_;
  test::TempDir output_;
  std::filesystem::path errors_ = output_.path() / "stderr.txt";
};

TEST_F(LauncherWithoutRuntime, OffersTheDownloadPageAndEndsWithTheErrorLine) {
  auto launcher = start(true);
  ASSERT_TRUE(launcher->started()) << "error " << launcher->startError();
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] { return (box = messageBoxOf(launcher->pid())) != nullptr; }, std::chrono::seconds(60)));
  EXPECT_EQ(textOf(box), L"ZentarvikSemRuntime Launcher");
  const std::wstring message = messageOf(box);
  EXPECT_NE(message.find(L"WebView2 Runtime, necess\u00e1rio para mostrar o launcher, n\u00e3o est\u00e1 instalado"),
            std::wstring::npos)
      << pathText(std::filesystem::path(message));
  EXPECT_NE(message.find(L"Deseja abrir a p\u00e1gina de download"), std::wstring::npos);

  // "No": nothing opens, and the launcher ends.
  HWND no = ::GetDlgItem(box, IDNO);
  ASSERT_NE(no, nullptr);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), reinterpret_cast<LPARAM>(no));
  EXPECT_EQ(launcher->exitCode(30000), 0u);
  // Standard error is a text stream: Windows' line end.
  EXPECT_EQ(errors(), "Error: the WebView2 Runtime is not installed\r\n");
}

TEST_F(LauncherWithoutRuntime, WithoutItsLoaderItSaysWhichFileIsMissing) {
  auto launcher = start(false);
  ASSERT_TRUE(launcher->started()) << "error " << launcher->startError();
  EXPECT_EQ(launcher->exitCode(60000), 0u);
  EXPECT_EQ(messageBoxOf(launcher->pid()), nullptr);
  const std::string text = errors();
  EXPECT_TRUE(text.starts_with("Error: LoadLibraryW ")) << text;
  EXPECT_NE(text.find("WebView2Loader.dll"), std::string::npos) << text;
}

}  // namespace
}  // namespace launcher
