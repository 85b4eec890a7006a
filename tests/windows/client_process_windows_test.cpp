// The Win32 process layer against the Windows fake client: found by name and
// full path (Toolhelp32, QueryFullProcessImageNameW), its window found
// (EnumWindows) and raised, and ended with exit code 1.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "windows/running_program.h"

namespace launcher {
namespace {

using test::eventually;
using test::RunningProgram;

// A failed lookup counts as not listed, so a test that polls with this tries again instead of
// reading an error as a list.
bool lists(const Result<std::vector<platform::ClientProcessInfo>>& found, int64_t pid) {
  return found && std::any_of(found->begin(), found->end(), [pid](const auto& info) { return info.pid == pid; });
}

// The client and a namesake in another folder run together, so a match on the file name alone
// would list both pids and fail.
TEST(WindowsClientProcess, FoundByItsFullPathWrittenAnyWayTheSystemReadsIt) {
  test::TempDir folder;
  RunningProgram client(folder.path() / L"Jogo S\u00e3o Paulo" / "bin" / "client.exe", {});
  RunningProgram namesake(folder.path() / "other" / "client.exe", {});
  ASSERT_TRUE(client.started() && namesake.started())
      << "error " << client.startError() << " " << namesake.startError();
  // The listing can lag behind the start. Waiting here means that a miss in the loop below is a
  // wrong match and not a process still starting.
  ASSERT_TRUE(eventually([&] { return lists(platform::findClientProcesses(client.path()), client.pid()); }));

  // The same file spelled another way: C:\dir\client.exe becomes C:/DIR/CLIENT.EXE, which Windows
  // reads as the same path.
  std::wstring upperWithSlashes = client.path().wstring();
  std::replace(upperWithSlashes.begin(), upperWithSlashes.end(), L'\\', L'/');
  std::transform(upperWithSlashes.begin(), upperWithSlashes.end(), upperWithSlashes.begin(), ::towupper);
  const struct {
    std::filesystem::path asked;
    bool findsClient;
  } cases[] = {
      {client.path(), true},
      {std::filesystem::path(upperWithSlashes), true},
      {folder.path() / "missing" / "client.exe", false},
      {folder.path() / L"Jogo S\u00e3o Paulo" / "bin" / "other.exe", false},
  };
  for (const auto& each : cases) {
    const auto found = platform::findClientProcesses(each.asked);
    // A path that no process runs from is still a successful lookup: the two false cases need a
    // result without the client, not an error.
    ASSERT_TRUE(found.has_value()) << found.error().text();
    EXPECT_EQ(lists(found, client.pid()), each.findsClient) << pathText(each.asked);
    EXPECT_FALSE(lists(found, namesake.pid())) << "same name, another folder: " << pathText(each.asked);
  }
  // The opposite direction, from pid to path. The comparison goes through sameFileName because the
  // system may spell the path differently from the test.
  EXPECT_TRUE(platform::sameFileName(platform::queryProcessPath(client.pid()), pathText(client.path())))
      << platform::queryProcessPath(client.pid());
}

TEST(WindowsClientProcess, ItsWindowIsFoundRaisedAndTheProcessEndsWithCodeOne) {
  test::TempDir folder;
  RunningProgram client(folder.path() / "bin" / "client.exe",
                        {{L"FAKE_CLIENT_WINDOW_AFTER_MS", L"0"}, {L"FAKE_CLIENT_TITLE", L"cliente visivel"}});
  ASSERT_TRUE(client.started()) << "error " << client.startError();
  // The window appears some time after the process starts, so its handle is polled for; 0 means
  // none yet.
  ASSERT_TRUE(eventually([&] { return platform::windowForProcess(client.pid()) != 0; }));
  const auto found = platform::findClientProcesses(client.path());
  ASSERT_TRUE(lists(found, client.pid()));
  // front() is valid because the line above proved the list holds the client, and the path lies in
  // this test's own temporary folder, so no other program shares it.
  EXPECT_TRUE(found->front().hasWindow);
  // Windows other tests show at the same time can take the foreground back
  // between the raise and its check: the raise is asked again for a while.
  EXPECT_TRUE(eventually([&] { return platform::bringClientWindowToFront(client.pid()); }));

  // Proves that the pid is seen while the client runs; without this, a check that always said no
  // would pass the last line.
  ASSERT_TRUE(platform::clientProcessExists(client.pid()));
  const auto stopped = platform::stopClientProcess(client.pid());
  ASSERT_TRUE(stopped.has_value()) << stopped.error().text();
  // Code 1 can only come from the stop under test, as RunningProgram's own destructor ends a
  // program with 0. A client that outlives the wait gives no code and fails here too.
  EXPECT_EQ(client.exitCode(), 1u);
  // The client object still holds a process handle, which keeps the ended process known to the
  // system, so being able to open the pid must not count as existing.
  EXPECT_TRUE(eventually([&] { return !platform::clientProcessExists(client.pid()); }));
}

TEST(WindowsClientProcess, HiddenAndOwnedWindowsAreNotTheClientsWindow) {
  for (const wchar_t* kind : {L"hidden", L"owned"}) {
    test::TempDir folder;
    RunningProgram client(folder.path() / "client.exe",
                          {{L"FAKE_CLIENT_WINDOW_AFTER_MS", L"0"}, {L"FAKE_CLIENT_WINDOW", kind}});
    ASSERT_TRUE(client.started()) << "error " << client.startError();
    // The half second below starts only once the process is listed, so a slow start doesn't use it
    // up.
    ASSERT_TRUE(eventually([&] { return lists(platform::findClientProcesses(client.path()), client.pid()); }));
    // Time for a window to show, had the client one to show.
    Sleep(500);
    EXPECT_EQ(platform::windowForProcess(client.pid()), 0u) << pathText(std::filesystem::path(kind));
  }
}

}  // namespace
}  // namespace launcher
