// The programs the player asks for (the log in the editor, a folder in the
// file manager) are the system's own, even when a program of the same name
// waits in the folder the launcher runs from; and a program is started only
// from where the system can start one.

#include <windows.h>

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "platform/platform.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace launcher {
namespace {

// The working folder for one test, given back when it ends.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

std::filesystem::path systemFolder(bool windowsFolder) {
  wchar_t folder[MAX_PATH];
  const UINT length =
      windowsFolder ? ::GetWindowsDirectoryW(folder, MAX_PATH) : ::GetSystemDirectoryW(folder, MAX_PATH);
  return std::filesystem::path(std::wstring(folder, length));
}

TEST(WindowsDesktopOpener, ThePlantedNamesakeInTheWorkingFolderIsNeverStarted) {
  const struct {
    platform::DesktopItem item;
    const char* name;
    bool inWindowsFolder;
  } cases[] = {
      {platform::DesktopItem::kTextFile, "notepad.exe", false},
      {platform::DesktopItem::kFolder, "explorer.exe", true},
  };
  for (const auto& each : cases) {
    test::TempDir planted;
    std::filesystem::copy_file(FAKE_CLIENT_PATH, planted.path() / each.name);
    WorkingFolder inPlanted(planted.path());

    const std::string opener = platform::desktopOpener(each.item);
    EXPECT_TRUE(platform::sameFileName(opener, pathText(systemFolder(each.inWindowsFolder) / each.name))) << opener;
    auto started = platform::startProgram(opener, {pathText(planted.path())});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    std::string ranFrom;
    ASSERT_TRUE(test::eventually([&] {
      ranFrom = platform::queryProcessPath(*started);
      return !ranFrom.empty();
    })) << each.name;
    EXPECT_FALSE(platform::sameFileName(ranFrom, pathText(planted.path() / each.name))) << ranFrom;
    (void)platform::stopClientProcess(*started);
  }
}

// CreateProcessW stops at MAX_PATH for the program and its working folder,
// however long the paths the file calls take.
TEST(WindowsProgramStart, OnlyWithinMaxPathForTheProgramAndItsFolder) {
  const auto pathOf = [](size_t length) {
    std::wstring text = L"C:\\";
    while (text.size() < length) text += L'p';
    return std::filesystem::path(text);
  };
  const struct {
    size_t program;
    size_t folder;
    bool startable;
  } cases[] = {
      {259, 100, true},
      {260, 100, false},
      {200, 258, true},
      {200, 259, false},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(platform::canStartProgramAt(pathOf(each.program), pathOf(each.folder)), each.startable)
        << each.program << " " << each.folder;
  }
}

}  // namespace
}  // namespace launcher
