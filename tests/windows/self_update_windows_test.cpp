// Windows keeps the file of a running program: the launcher can rename
// itself aside but not delete itself, so the old build stays behind, hidden,
// until the next start removes it.

#include <gtest/gtest.h>

#include "core/logger.h"
#include "core/sha256.h"
#include "platform/platform.h"
#include "self_update/self_update.h"
#include "support/temp_home.h"
#include "windows/running_program.h"

namespace launcher {
namespace {

using test::readFile;
using test::RunningProgram;

Sha256Digest digestOf(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

TEST(WindowsSelfUpdate, TheRunningBuildIsReplacedAndItsFileLeftHiddenUntilTheNextStart) {
  test::TempDir folder;
  const auto executable = folder.path() / "Pasta do Jogo" / "ZentarvikLauncher.exe";
  const auto old = executable.parent_path() / ".ZentarvikLauncher.exe.old";
  const std::string newBuild = "new build\x7f" + std::string(5000, 'n');
  {
    RunningProgram running(executable, {});
    ASSERT_TRUE(running.started()) << "error " << running.startError();
    const std::string runningBuild = readFile(executable);

    const auto replaced = replaceExecutable(executable, newBuild, digestOf(newBuild), realFileSystem());
    ASSERT_TRUE(replaced.has_value()) << replaced.error().error.text();
    EXPECT_EQ(readFile(executable), newBuild);
    ASSERT_TRUE(std::filesystem::exists(old)) << "a running program's file can't be deleted";
    EXPECT_TRUE(readFile(old) == runningBuild);
    const DWORD attributes = ::GetFileAttributesW(old.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(std::filesystem::exists(executable.parent_path() / ".ZentarvikLauncher.exe.new"));
  }

  // The next start, with nothing to update (the server can't be reached).
  test::TempDir logFolder;
  Logger logger(*platform::File::open(logFolder.path() / "launcher.log", platform::OpenMode::kAppend, 0666), nullptr);
  SelfUpdateSystem system = realSelfUpdateSystem();
  system.executablePath = [&]() -> Result<std::filesystem::path> { return executable; };
  system.developmentMarker = folder.path() / "no-such-marker";
  ASSERT_TRUE(doUpdate(logger, "http://127.0.0.1:9/ZentarvikLauncher.exe", false, {}, system).has_value());
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(readFile(executable), newBuild);
}

}  // namespace
}  // namespace launcher
