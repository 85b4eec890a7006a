// A program's arguments reach it as the system passed them, letters outside
// the ANSI code page included: launcher-cli.exe started with a wide command
// line names its folders after the --app-name it was given.

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "windows/running_program.h"

namespace launcher {
namespace {

TEST(WindowsArguments, ANameOutsideTheAnsiCodePageNamesTheFolders) {
  const std::wstring name = L"Zentarvik \u0160\u00e3o \u65e5\u672c";  // Š and ã, and letters no ANSI code page has
  wchar_t roaming[MAX_PATH] = {};
  ASSERT_GT(::GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH), 0u);
  const std::filesystem::path folder = std::filesystem::path(roaming) / name;
  std::filesystem::remove_all(folder);
  test::TempDir copy;
  {
    test::RunningProgram cli(copy.path() / "launcher-cli.exe", {}, LAUNCHER_CLI_PATH, copy.path() / "stderr.txt",
                             L"--app-name \"" + name + L"\" call Version");
    ASSERT_TRUE(cli.started()) << "error " << cli.startError();
    EXPECT_EQ(cli.exitCode(60000), 0u) << test::readFile(copy.path() / "stderr.txt");
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "config.toml")) << "the folder of the name it was given";
  std::filesystem::remove_all(folder);
  wchar_t local[MAX_PATH] = {};
  if (::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH) > 0) {
    std::filesystem::remove_all(std::filesystem::path(local) / name);
  }
}

}  // namespace
}  // namespace launcher
