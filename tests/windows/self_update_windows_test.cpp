// Windows keeps the file of a running program: the launcher can rename
// itself aside but not delete itself, so the old build stays behind, hidden,
// until the next start removes it.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// Two stages share one folder: first the file is replaced while a process runs from it, then, with
// that process ended, an update run finds the leftover and deletes it.
TEST(WindowsSelfUpdate, TheRunningBuildIsReplacedAndItsFileLeftHiddenUntilTheNextStart) {
  test::TempDir folder;
  const auto executable = folder.path() / "Pasta do Jogo" / "ZentarvikLauncher.exe";
  const auto old = executable.parent_path() / ".ZentarvikLauncher.exe.old";
  const std::string newBuild = "new build\x7f" + std::string(5000, 'n');
  {
    // The block's end stops this program. The update run below relies on that, since Windows would
    // not delete the old file while it runs.
    RunningProgram running(executable, {});
    ASSERT_TRUE(running.started()) << "error " << running.startError();
    // Read before the replacement, because afterwards this path holds the new bytes and only the
    // renamed file can be compared.
    const std::string runningBuild = readFile(executable);

    // No patience is needed: nothing holds the new file, so the first attempt has to succeed.
    const auto replaced =
        replaceExecutable(executable, newBuild, digestOf(newBuild), realFileSystem(), std::chrono::milliseconds(0));
    ASSERT_TRUE(replaced.has_value()) << replaced.error().error.text();
    EXPECT_EQ(readFile(executable), newBuild);
    ASSERT_TRUE(std::filesystem::exists(old)) << "a running program's file can't be deleted";
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole programs on a mismatch.
    EXPECT_TRUE(readFile(old) == runningBuild);
    const DWORD attributes = ::GetFileAttributesW(old.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so without this check a failed query would
    // pass as hidden.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_FALSE(std::filesystem::exists(executable.parent_path() / ".ZentarvikLauncher.exe.new"));
  }

  // The next start, with nothing to update (the server can't be reached).
  test::TempDir logFolder;
  Logger logger(*platform::File::open(logFolder.path() / "launcher.log", platform::OpenMode::kAppend, 0666), nullptr);
  SelfUpdateSystem system = realSelfUpdateSystem();
  // Points the update at the copy in the test's folder, so the clean-up looks for the old build
  // there and not beside the running test program.
  system.executablePath = [&]() -> Result<std::filesystem::path> { return executable; };
  system.developmentMarker = folder.path() / "no-such-marker";
  // An unreachable server must still give a value, and the old build must go although no download
  // took place.
  ASSERT_TRUE(doUpdate(logger, "http://127.0.0.1:9/ZentarvikLauncher.exe", false, {}, system).has_value());
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(readFile(executable), newBuild);
}

// The real file system, except that a new build, once written, is held open
// by "another program" (as an antivirus scanning it does) for `holdFor`.
class ScannedNewFiles : public ForwardingFileSystem {
 public:
  explicit ScannedNewFiles(std::chrono::milliseconds holdFor) : holdFor_(holdFor) {}
  // Destroying a std::thread that was not joined ends the whole program. The join also waits for
  // the handle to close, so the file is free once this object is gone.
  ~ScannedNewFiles() override {
    if (scanner_.joinable()) scanner_.join();
  }

  Result<void> writeFile(const std::filesystem::path& path, std::span<const char> bytes, unsigned mode) override {
    auto written = ForwardingFileSystem::writeFile(path, bytes, mode);
    // A failed write is not held, and neither are other files. One object can take only one ".new"
    // write: assigning to scanner_ while its thread is still joinable would terminate the program.
    if (written && path.extension() == ".new") {
      // FILE_SHARE_DELETE is left out, so renaming or deleting the file fails until the handle
      // closes, while others may still read and write it.
      HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_NE(held, INVALID_HANDLE_VALUE);
      // The thread takes over the handle and closes it. It copies both values and so needs nothing
      // from this object while it sleeps.
      scanner_ = std::thread([held, holdFor = holdFor_] {
        std::this_thread::sleep_for(holdFor);
        ::CloseHandle(held);
      });
    }
    return written;
  }

 private:
  std::chrono::milliseconds holdFor_;
  std::thread scanner_;
};

TEST(WindowsSelfUpdate, ANewBuildHeldByAnotherProgramIsWaitedForAWhileThenGivenUp) {
  using std::chrono::milliseconds;
  // Held for 600 ms against 2000 ms of patience, the file comes free in time; held for 1500 ms
  // against 300 ms, the update gives up first.
  const struct {
    milliseconds heldFor;
    milliseconds patience;
    bool replaced;
  } cases[] = {
      {milliseconds(600), milliseconds(2000), true},
      {milliseconds(1500), milliseconds(300), false},
  };
  const std::string oldBuild = "old build";
  const std::string newBuild = "new build\x7f" + std::string(5000, 'n');
  for (const auto& each : cases) {
    test::TempDir folder;
    const auto executable = folder.path() / "ZentarvikLauncher.exe";
    test::writeFile(executable, oldBuild);
    // The lambda destroys the file system, and so waits for the holder, before the checks below.
    // In the second case the call gives up after about 300 ms but the handle stays open for 1500
    // ms, which would get in the way of removing the folder.
    const auto replaced = [&] {
      ScannedNewFiles scanned(each.heldFor);
      return replaceExecutable(executable, newBuild, digestOf(newBuild), scanned, each.patience);
    }();
    EXPECT_EQ(replaced.has_value(), each.replaced) << each.heldFor.count();
    if (!replaced) {
      // Giving up must leave the player with a working launcher: the old build is at its path, and
      // no attempt to put it back has failed.
      EXPECT_TRUE(replaced.error().runningBuildKept) << replaced.error().error.text();
      EXPECT_FALSE(replaced.error().rollbackError.has_value());
    }
    EXPECT_EQ(readFile(executable), each.replaced ? newBuild : oldBuild);
  }
}

}  // namespace
}  // namespace launcher
