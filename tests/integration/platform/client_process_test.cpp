// Finding, watching and stopping game client processes and their windows,
// with real processes and a real X server (the test command runs Xvfb).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "support/game_client.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace launcher {
namespace {

using test::BackgroundProcess;
using test::eventually;
using test::TempDir;

// A fake client running from a copy at <folder>/bin/otclient.
struct RunningFakeClient {
  // Declare it after the TempDir that holds the folder: locals are destroyed in reverse order, so
  // the process object goes before its executable's folder does.
  RunningFakeClient(const std::filesystem::path& folder, std::map<std::string, std::optional<std::string>> env = {})
      : path(folder / "bin/otclient") {
    std::filesystem::create_directories(path.parent_path());
    // Copying over an executable that is running fails on Linux, so a second client in the same
    // folder uses the copy already there.
    if (!std::filesystem::exists(path)) std::filesystem::copy_file(FAKE_CLIENT_PATH, path);
    process = std::make_unique<BackgroundProcess>(std::vector<std::string>{path.string()}, env);
  }
  int64_t pid() const { return process->pid(); }

  std::filesystem::path path;
  std::unique_ptr<BackgroundProcess> process;
};

// The iterator's own descriptor is counted as well. It adds the same amount to every call, so two
// results can be compared with each other but shouldn't be read as an absolute number.
size_t openDescriptors() {
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(FindClientProcesses, MatchesNameAndPathExactly) {
  TempDir dir;
  RunningFakeClient client(dir.path() / "install");
  RunningFakeClient elsewhere(dir.path() / "other");
  // Until exec, the child's executable link still names the test program.
  ASSERT_TRUE(eventually([&] { return platform::queryProcessPath(client.pid()) == client.path.string(); }));

  // Both clients are named otclient, so a result of one shows that the folder is compared and not
  // just the name.
  auto found = platform::findClientProcesses(client.path);
  ASSERT_TRUE(found.has_value()) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].pid, client.pid());
  EXPECT_FALSE((*found)[0].hasWindow);

  // The same path written another way is the same file.
  auto relative = platform::findClientProcesses(dir.path() / "install/bin/../bin/./otclient");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->size(), 1u);

  // A path with no file behind it is an empty result and not an error, even while processes of
  // that name are running.
  auto none = platform::findClientProcesses(dir.path() / "missing/bin/otclient");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(FindClientProcesses, AProcessWhosePathCannotBeReadMatchesOnItsName) {
  // Kernel threads have no executable link: their name is all there is.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pidText = entry.path().filename().string();
    if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    // An empty path marks a process whose link can't be read, which is the kind this test is
    // after.
    if (!platform::queryProcessPath(std::stoll(pidText)).empty()) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    std::getline(status, line);
    // The first line looks like "Name:", a tab, then the name. Those five characters are skipped,
    // and the search from there passes over the white space.
    const std::string name = line.substr(line.find_first_not_of(" \t", 5));
    // The kernel cuts names to 15 characters, so one that long may be incomplete. A slash, as in
    // kworker/0:1, would be taken for a folder separator in the path built below.
    if (name.size() >= 15 || name.find('/') != std::string::npos) continue;
    // The folder is made up, so a match can come from the name alone.
    auto found = platform::findClientProcesses("/nowhere/" + name);
    ASSERT_TRUE(found.has_value());
    const bool listed = std::any_of(found->begin(), found->end(), [&](const platform::ClientProcessInfo& info) {
      return info.pid == std::stoll(pidText);
    });
    EXPECT_TRUE(listed) << name;
    return;
  }
  GTEST_SKIP() << "no process with an unreadable path is visible here";
}

TEST(WindowForProcess, OnlyVisibleUnownedWindowsCount) {
  ASSERT_TRUE(test::haveDisplay()) << "run the tests under Xvfb (scripts/test does)";
  struct Case {
    std::string kind;
    bool expectWindow;
  };
  for (const Case& c : {Case{"normal", true}, Case{"two", true}, Case{"hidden", false}, Case{"owned", false}}) {
    TempDir dir;
    RunningFakeClient client(dir.path(), {{"FAKE_CLIENT_WINDOW_AFTER_MS", "0"}, {"FAKE_CLIENT_WINDOW", c.kind}});
    if (c.expectWindow) {
      // A window's appearance can be polled for, but its absence can't. The other branch therefore
      // gives the client half a second to create its window before checking that it isn't counted.
      EXPECT_TRUE(eventually([&] { return platform::windowForProcess(client.pid()) != 0; })) << c.kind;
      auto found = platform::findClientProcesses(client.path);
      ASSERT_TRUE(found.has_value());
      ASSERT_EQ(found->size(), 1u);
      EXPECT_TRUE((*found)[0].hasWindow);
      EXPECT_TRUE(platform::bringClientWindowToFront(client.pid())) << c.kind;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(platform::windowForProcess(client.pid()), 0u) << c.kind;
      EXPECT_FALSE(platform::bringClientWindowToFront(client.pid())) << c.kind;
    }
  }
  EXPECT_EQ(platform::windowForProcess(0), 0u);
}

TEST(WindowForProcess, ThousandsOfCallsKeepNoResource) {
  ASSERT_TRUE(test::haveDisplay()) << "run the tests under Xvfb (scripts/test does)";
  TempDir dir;
  RunningFakeClient client(dir.path(), {{"FAKE_CLIENT_WINDOW_AFTER_MS", "0"}});
  ASSERT_TRUE(eventually([&] { return platform::windowForProcess(client.pid()) != 0; }));
  // Counted after a call has succeeded, so anything opened once and kept for reuse is in both
  // numbers. A descriptor lost per call would raise the second count by 5000.
  const size_t before = openDescriptors();
  for (int i = 0; i < 5000; ++i) {
    ASSERT_NE(platform::windowForProcess(client.pid()), 0u) << "call " << i;
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST(WindowForProcess, NoDisplayMeansNoWindow) {
  TempDir dir;
  RunningFakeClient client(dir.path());
  const char* saved = getenv("DISPLAY");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string display = saved ? saved : "";
  setenv("DISPLAY", ":4095", 1);  // no server there
  EXPECT_EQ(platform::windowForProcess(client.pid()), 0u);
  EXPECT_FALSE(platform::bringClientWindowToFront(client.pid()));
  // The variable belongs to the whole test process, so later tests need it back. The checks above
  // are EXPECT and not ASSERT so that a failure still reaches this point.
  if (saved)
    setenv("DISPLAY", display.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

TEST(StopClientProcess, KillsALiveProcessAndNamesAGoneOne) {
  TempDir dir;
  // With SIGTERM ignored, a stop that merely asks would leave the client running.
  RunningFakeClient client(dir.path(), {{"FAKE_CLIENT_IGNORE_SIGTERM", "1"}});
  ASSERT_TRUE(eventually([&] { return platform::clientProcessExists(client.pid()); }));
  ASSERT_TRUE(platform::stopClientProcess(client.pid()).has_value());
  // Death by signal is reported as the shell does it: 128 + 9 = 137. Waiting also reaps the child,
  // so its pid is really gone for the checks that follow.
  EXPECT_EQ(client.process->wait(), 128 + SIGKILL);
  EXPECT_FALSE(platform::clientProcessExists(client.pid()));

  const auto gone = platform::stopClientProcess(client.pid());
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "no such process");
  EXPECT_TRUE(platform::couldNotReachProcess(gone.error()));
  // To kill(), 0 means the caller's own process group and -1 every process it may signal, so both
  // must be refused before they get that far.
  for (int64_t notAProcess : {0, -1}) {
    const auto refused = platform::stopClientProcess(notAProcess);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(platform::couldNotReachProcess(refused.error()));
  }
}

TEST(ClientProcessExists, AZombieIsNotRunning) {
  const pid_t child = fork();
  // _exit leaves at once, without running the exit handlers and buffer flushes the child inherited
  // from the test program.
  if (child == 0) _exit(0);
  // Until waitpid, the ended child stays in /proc as a zombie, with a stat line such as "1234
  // (name) Z 1". Looking for the closing bracket too keeps a Z in the name from matching.
  ASSERT_TRUE(eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    return text.find(") Z ") != std::string::npos;
  }));
  EXPECT_FALSE(platform::clientProcessExists(child));
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(platform::clientProcessExists(child));
  // A control: the test's own pid shows that the function doesn't simply answer false.
  EXPECT_TRUE(platform::clientProcessExists(getpid()));
  EXPECT_FALSE(platform::clientProcessExists(0));
}

}  // namespace
}  // namespace launcher
