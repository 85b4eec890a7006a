// Paths past MAX_PATH (260 UTF-16 units): the Win32 file layer hands every
// absolute path to the system with the "\\?\" prefix, so an installation in
// a deep folder works like any other. Wine has no such limit, so the deep
// file below shows only that prefixed paths work end to end; the prefixes
// themselves are checked as text.

#include <gtest/gtest.h>

#include <string>

#include "base/path_text.h"
#include "core/file_system.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"
#include "support/temp_home.h"

namespace launcher {
namespace {

using platform::win32::extendedPath;
using platform::win32::extendedRootLength;
using platform::win32::plainPathText;

// Behind the prefix Windows no longer turns slashes round or resolves "." and "..", so
// extendedPath has to do that itself before adding it. A path already prefixed must not get a
// second one.
TEST(WindowsExtendedPath, AbsolutePathsArePrefixedAndCleanedRelativeOnesKept) {
  const struct {
    std::wstring given;
    std::wstring extended;
    // The units up to and including the root's last separator: "\\?\C:\" is 7, and
    // "\\?\UNC\servidor\jogos\" is 8 + 9 + 6 = 23. A relative path has no root, so 0.
    size_t rootLength;
  } cases[] = {
      {L"C:\\Jogo\\data\\a.dat", L"\\\\?\\C:\\Jogo\\data\\a.dat", 7},
      {L"C:/Jogo/./data/../data/a.dat", L"\\\\?\\C:\\Jogo\\data\\a.dat", 7},
      {L"\\\\servidor\\jogos\\Zentarvik\\a.dat", L"\\\\?\\UNC\\servidor\\jogos\\Zentarvik\\a.dat", 23},
      {L"\\\\?\\C:\\already\\a.dat", L"\\\\?\\C:\\already\\a.dat", 7},
      {L"relative\\a.dat", L"relative\\a.dat", 0},
  };
  for (const auto& each : cases) {
    const std::wstring extended = extendedPath(std::filesystem::path(each.given));
    EXPECT_EQ(extended, each.extended) << pathText(std::filesystem::path(each.given));
    EXPECT_EQ(extendedRootLength(extended), each.rootLength) << pathText(std::filesystem::path(each.given));
  }
  // The way back to text for people: a drive path just loses the prefix, while for a share
  // "\\?\UNC\" shrinks to the two leading backslashes.
  EXPECT_EQ(plainPathText(L"\\\\?\\C:\\Jogo\\a.dat"), "C:\\Jogo\\a.dat");
  EXPECT_EQ(plainPathText(L"\\\\?\\UNC\\servidor\\jogos"), "\\\\servidor\\jogos");
}

TEST(WindowsExtendedPath, AFileFarPastMaxPathIsMadeWrittenRenamedAndHidden) {
  test::TempDir home;
  // Each round of the loop below adds a separator and 40 letters, 41 units, until the folder alone
  // has at least 300. No single name comes near the 255 units a file name may have.
  std::filesystem::path folder = home.path() / L"Instala\u00e7\u00e3o do Jogo";
  while (folder.native().size() < 300) folder /= std::wstring(40, L'p');
  ASSERT_TRUE(platform::createDirectories(folder, 0755).has_value());

  const auto file = folder / "client.dat";
  {
    // The block ends the File's life before the rename below, as Windows can refuse to rename a
    // file that is still open.
    auto opened = platform::File::open(file, platform::OpenMode::kExclusive, 0644);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    const std::string_view content = "conteudo";
    ASSERT_TRUE(opened->write(content).has_value());
  }
  const auto renamed = folder / "client.bin";
  // renameReplacing gives back an error, so false is success here, unlike the has_value() checks
  // around it.
  EXPECT_FALSE(platform::renameReplacing(file, renamed));
  EXPECT_TRUE(platform::hideFile(renamed).has_value());
  // Opening by the new name shows that the rename took effect and that a hidden file can still be
  // read.
  auto reopened = platform::File::open(renamed, platform::OpenMode::kRead, 0);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().text();
  EXPECT_TRUE(platform::FileLock::acquire(folder / ".lock").has_value());
}

TEST(WindowsExtendedPath, ADeepTreeIsRemovedEntryByEntryAndWhole) {
  test::TempDir home;
  const auto top = home.path() / "staging";
  std::filesystem::path folder = top;
  while (folder.native().size() < 300) folder /= std::wstring(40, L'q');
  // Also makes the missing parents, among them the folder that the two files below go into.
  ASSERT_TRUE(platform::createDirectories(folder / "empty", 0755).has_value());
  for (const char* name : {"a.dat", "b.dat"}) {
    ASSERT_TRUE(realFileSystem().writeFile(folder / name, std::string_view("x"), 0644).has_value()) << name;
  }
  FileSystem& files = realFileSystem();
  // Only a.dat and the empty folder go one by one; b.dat stays, so that removeAll has a deep file
  // left to delete.
  EXPECT_TRUE(files.remove(folder / "a.dat").has_value());
  EXPECT_TRUE(files.remove(folder / "empty").has_value());
  // Removing one missing entry is an error with its own code, while removeAll below accepts a
  // missing tree.
  const auto missing = files.remove(folder / "a.dat");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);

  // The path given is short, but what lies under it passes 260 units, so the prefix has to hold
  // for the paths met on the way down as well.
  EXPECT_TRUE(files.removeAll(top).has_value());
  EXPECT_FALSE(std::filesystem::exists(top));
  EXPECT_TRUE(files.removeAll(top).has_value()) << "a missing tree is no error";
}

}  // namespace
}  // namespace launcher
