// ZentarvikLauncher.exe from the release folder on a machine without the
// WebView2 Runtime (Wine has none): it asks whether to open the runtime's
// download page, and ends with the "Error: " line and a failure either way.

#include <gtest/gtest.h>

#include <string>

#include "base/path_text.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "windows/message_boxes.h"
#include "windows/running_program.h"

namespace launcher {
namespace {

using test::eventually;
using test::messageBoxOf;
using test::messageOf;
using test::readFile;
using test::RunningProgram;
using test::textOf;

const std::filesystem::path kRelease = LAUNCHER_RELEASE_DIR;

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
                                            std::map<std::wstring, std::wstring>{}, kRelease / "ZentarvikLauncher.exe",
                                            errors_);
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

  // "No": nothing opens, and the launcher ends with a failure.
  HWND no = ::GetDlgItem(box, IDNO);
  ASSERT_NE(no, nullptr);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), reinterpret_cast<LPARAM>(no));
  EXPECT_EQ(launcher->exitCode(30000), 1u);
  // Standard error is a text stream: Windows' line end.
  EXPECT_EQ(errors(), "Error: the WebView2 Runtime is not installed\r\n");
}

TEST_F(LauncherWithoutRuntime, WithoutItsLoaderItSaysWhichFileIsMissing) {
  auto launcher = start(false);
  ASSERT_TRUE(launcher->started()) << "error " << launcher->startError();
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] { return (box = messageBoxOf(launcher->pid())) != nullptr; }, std::chrono::seconds(60)));
  const std::wstring message = messageOf(box);
  EXPECT_NE(message.find(L"WebView2Loader.dll"), std::wstring::npos) << pathText(std::filesystem::path(message));
  EXPECT_NE(message.find(L"Reinstale o launcher"), std::wstring::npos);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
  EXPECT_EQ(launcher->exitCode(30000), 1u);
  const std::string text = errors();
  EXPECT_TRUE(text.starts_with("Error: LoadLibraryW ")) << text;
  EXPECT_NE(text.find("WebView2Loader.dll"), std::string::npos) << text;
}

}  // namespace
}  // namespace launcher
