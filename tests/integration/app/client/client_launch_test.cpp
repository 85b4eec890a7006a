// Play, the launch status and supervision, with the fake game client as a
// real process under a real X server.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/platform.h"
#include "support/game_client.h"
#include "support/text.h"

namespace launcher {
namespace {

using test::GameClientFixture;
using test::readFile;
using test::writeFile;

// Launches a fake game client through the launcher and checks what play returns, the status it
// leaves, the log and the fate of the process. A typical test gives its fixture variables that
// tell the client when to exit or show a window, calls play, then waits for supervision to move
// the status on. That status goes from running to opened or stuck, and from there to idle or
// failed. A client that would outlive its test is killed through the pid read from the status
// after play. Report files written by the client are read as key=value lines, split at the first
// equals sign.
std::map<std::string, std::string> readReport(const std::filesystem::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Ends a client the test started, whatever became of the launcher side.
struct ClientReaper {
  // Zero means no client was recorded yet. The destructor must skip it, because kill with pid 0
  // would signal the test's whole process group.
  int64_t pid = 0;
  ~ClientReaper() {
    if (pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
  }
};

class ClientLaunch : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no client is started without a
  // display.
  void SetUp() override { ASSERT_TRUE(test::haveDisplay()) << "run the tests under Xvfb (scripts/test does)"; }
};

TEST_F(ClientLaunch, BothAttemptsEndingAtOnceFailWithTheExactText) {
  // The exit delay of 0 applies to both attempts, so the retry cannot rescue the launch.
  GameClientFixture fixture({{"FAKE_CLIENT_EXIT_AFTER_MS", "0"}});
  const auto played = fixture.launcher().play(false);
  ASSERT_FALSE(played.has_value());
  const std::string expected =
      "o cliente encerrou nas duas tentativas de abertura: o processo foi encerrado sem informar um erro";
  EXPECT_EQ(played.error().text(), expected);
  EXPECT_EQ(fixture.app().lastError().text(), expected);
  const LaunchStatus status = fixture.launcher().status();
  EXPECT_EQ(status.state, LaunchState::kFailed);
  EXPECT_EQ(status.message, expected);
  // The failed status keeps the pid of a client that has already ended. A launch refused by
  // validation reports 0 instead, since no process was ever started.
  EXPECT_GT(status.pid, 0);
  const std::string log = fixture.log();
  EXPECT_EQ(test::countOf(log,
                          "level=warning msg=\"Client attempt 1 exited immediately: o processo foi encerrado sem "
                          "informar um erro\""),
            1u)
      << log;
  EXPECT_EQ(test::countOf(log, "level=warning msg=\"Client attempt 2 exited immediately: "), 1u);
  // Between the attempts the status returns to starting with pid 0, because the first process is
  // gone and the second doesn't exist yet.
  EXPECT_EQ(test::countOf(log, "state=starting pid=0 message=A primeira abertura encerrou imediatamente."), 1u);
}

TEST_F(ClientLaunch, AnExitCodeIsReportedAsUnsigned) {
  GameClientFixture fixture({{"FAKE_CLIENT_EXIT_AFTER_MS", "0"}, {"FAKE_CLIENT_EXIT_CODE", "3"}});
  const auto played = fixture.launcher().play(false);
  ASSERT_FALSE(played.has_value());
  EXPECT_EQ(played.error().text(),
            "o cliente encerrou nas duas tentativas de abertura: o processo retornou o codigo 3");
  // A negative code is shown as its unsigned 32-bit value: -1073741819 + 4294967296 = 3221225477.
  EXPECT_EQ(clientExitError(ClientFailure{ClientFailure::Kind::kExitCode, -1073741819, std::nullopt}),
            "o processo retornou o codigo 3221225477");
  EXPECT_EQ(clientExitError(ClientFailure{ClientFailure::Kind::kSignal, 9, std::nullopt}),
            "o processo foi finalizado pelo sinal 9");
}

TEST_F(ClientLaunch, AFirstAttemptThatEndsIsFollowedByASecondThatRuns) {
  GameClientFixture fixture;
  // Set after the fixture is built because the marker lies in its folder. With it the first
  // attempt exits and the second stays up.
  setenv("FAKE_CLIENT_FIRST_RUN_MARKER", (fixture.folder() / "first-run").c_str(), 1);
  // Declared after the fixture, so it is destroyed first and the client is killed before the
  // fixture goes away. If an assertion returns early, pid is still 0 and nothing is signalled.
  ClientReaper reaper;
  const auto played = fixture.launcher().play(false);
  // Removed as soon as play returns, or clients started by later tests in this process would
  // inherit it.
  unsetenv("FAKE_CLIENT_FIRST_RUN_MARKER");
  ASSERT_TRUE(played.has_value()) << played.error().text();
  const LaunchStatus status = fixture.launcher().status();
  reaper.pid = status.pid;
  EXPECT_EQ(status.state, LaunchState::kRunning);
  EXPECT_EQ(status.message, "Cliente iniciado (PID " + std::to_string(status.pid) +
                                "). Aguardando a janela do jogo por até 30 segundos...");
  EXPECT_TRUE(platform::clientProcessExists(status.pid));
  EXPECT_EQ(test::countOf(fixture.log(), "Client attempt 1 exited immediately"), 1u);
  // The second attempt survived, so it must leave no warning; the retry happens once and stops
  // there.
  EXPECT_EQ(test::countOf(fixture.log(), "Client attempt 2"), 0u);
}

TEST_F(ClientLaunch, AWindowOpensTheStatusAndQuitsTheLauncherAfterAPause) {
  // The 600 ms delay lets play return while the client still has no window, so the running state
  // can be seen before the opened one.
  GameClientFixture fixture({{"FAKE_CLIENT_WINDOW_AFTER_MS", "600"}});
  // Atomic because the quit hook may run on another thread while the test polls the counter.
  std::atomic<int> quits{0};
  fixture.app().setQuitHook([&quits] { ++quits; });
  ClientReaper reaper;
  ASSERT_TRUE(fixture.launcher().play(false).has_value());
  reaper.pid = fixture.launcher().status().pid;
  EXPECT_EQ(fixture.launcher().status().state, LaunchState::kRunning);
  ASSERT_TRUE(fixture.waitForState(LaunchState::kOpened));
  // Taken when the test notices the opened state, so the measured pause can come out shorter than
  // the real one.
  const auto openedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(fixture.launcher().status().message,
            "Cliente aberto com sucesso (PID " + std::to_string(reaper.pid) + ").");
  // Gives the hook up to 3 seconds. If it never runs, the loop ends with quits still 0 and the
  // next check fails.
  while (quits == 0 && std::chrono::steady_clock::now() - openedAt < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(quits, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - openedAt, std::chrono::milliseconds(200));
  EXPECT_NE(fixture.log().find("Client window confirmed for PID " + std::to_string(reaper.pid) + "; closing launcher"),
            std::string::npos);
  EXPECT_TRUE(platform::clientProcessExists(reaper.pid)) << "the client keeps running";

  // Playing again raises the open client instead of starting another.
  ASSERT_TRUE(fixture.launcher().play(false).has_value());
  EXPECT_EQ(fixture.launcher().status().message, "O cliente já está aberto (PID " + std::to_string(reaper.pid) + ").");
  // The same pid shows that no second process replaced the first, although play reported success
  // again.
  EXPECT_EQ(fixture.launcher().status().pid, reaper.pid);
}

TEST_F(ClientLaunch, NoWindowIsStuckThenFailedWhenTheClientEnds) {
  // No window is requested and the client ends by itself after 3 seconds, so this test needs no
  // reaper.
  GameClientFixture fixture({{"FAKE_CLIENT_EXIT_AFTER_MS", "3000"}});
  ASSERT_TRUE(fixture.launcher().play(false).has_value());
  const int64_t pid = fixture.launcher().status().pid;

  // While it runs without a window, Play changes nothing.
  ASSERT_TRUE(fixture.launcher().play(false).has_value());
  EXPECT_EQ(fixture.launcher().status().state, LaunchState::kRunning);
  EXPECT_EQ(fixture.launcher().status().pid, pid);

  // The stuck state has to arrive within the client's 3 seconds of life. The 30 seconds in the
  // message are therefore fixed text, not the time measured under the fixture's timings.
  ASSERT_TRUE(fixture.waitForState(LaunchState::kStuck));
  EXPECT_EQ(fixture.launcher().status().message,
            "O processo do cliente está ativo há 30 segundos, mas nenhuma janela apareceu. Você pode encerrar o "
            "processo travado, reparar os arquivos ou copiar o diagnóstico.");
  ASSERT_TRUE(fixture.waitForState(LaunchState::kFailed));
  const std::string expected =
      "O cliente foi encerrado sem abrir a janela (o processo foi encerrado sem informar um erro). Verifique o "
      "antivírus e consulte o launcher.log.";  // no Windows product named on Linux
  // Comparing the whole status also checks the pid, which stays that of the ended client.
  EXPECT_EQ(fixture.launcher().status(), (LaunchStatus{LaunchState::kFailed, expected, pid}));
  EXPECT_EQ(fixture.app().lastError().text(), expected);
}

TEST_F(ClientLaunch, AClientEndingAfterItsWindowLeavesIdleWithItsCode) {
  // The window comes at once and the exit 1500 ms later, which leaves time to observe the opened
  // state before it is gone.
  GameClientFixture fixture(
      {{"FAKE_CLIENT_WINDOW_AFTER_MS", "0"}, {"FAKE_CLIENT_EXIT_AFTER_MS", "1500"}, {"FAKE_CLIENT_EXIT_CODE", "1"}});
  ASSERT_TRUE(fixture.launcher().play(false).has_value());
  ASSERT_TRUE(fixture.waitForState(LaunchState::kOpened));
  ASSERT_TRUE(fixture.waitForState(LaunchState::kIdle));
  // Once a window has appeared, an exit is no launch failure even with code 1: the state is idle
  // and the pid is cleared. Without a window the same ending gives the failed state.
  EXPECT_EQ(
      fixture.launcher().status(),
      (LaunchStatus{LaunchState::kIdle,
                    "O cliente foi encerrado (o processo retornou o codigo 1). Você pode iniciar novamente.", 0}));
}

TEST_F(ClientLaunch, AStuckClientCanBeStopped) {
  // The client ignores SIGTERM, so stopping it must go beyond a polite request; SIGTERM alone
  // would leave the process alive.
  GameClientFixture fixture({{"FAKE_CLIENT_IGNORE_SIGTERM", "1"}});
  EXPECT_EQ(fixture.launcher().stopStuckClient().error().text(), "nenhum processo travado do cliente foi identificado");
  ASSERT_TRUE(fixture.launcher().play(false).has_value());
  const int64_t pid = fixture.launcher().status().pid;
  // Holds the pid before anything is stopped, so the client is killed even if a later assertion
  // ends the test.
  ClientReaper reaper{pid};
  const auto early = fixture.launcher().stopStuckClient();
  ASSERT_FALSE(early.has_value()) << "refused while only running";
  EXPECT_EQ(early.error().text(), "nenhum processo travado do cliente foi identificado");

  ASSERT_TRUE(fixture.waitForState(LaunchState::kStuck));
  ASSERT_TRUE(fixture.launcher().stopStuckClient().has_value());
  EXPECT_EQ(fixture.launcher().status(),
            (LaunchStatus{LaunchState::kIdle, "O processo travado foi encerrado. Tentando abrir novamente...", 0}));
  // Checked without waiting: stopStuckClient must not return before the process is gone.
  EXPECT_FALSE(platform::clientProcessExists(pid));
  const std::string log = fixture.log();
  const size_t stuck = log.find("state=stuck pid=" + std::to_string(pid));
  const size_t stopping = log.find("state=stopping pid=" + std::to_string(pid) +
                                   " message=Encerrando o processo travado (PID " + std::to_string(pid) + ")...");
  // The search starts at the stopping record, so an idle record written earlier can't satisfy the
  // order check. If that record is absent the search starts at 0, and the check below still fails.
  const size_t idle = log.find("state=idle pid=0", stopping == std::string::npos ? 0 : stopping);
  EXPECT_TRUE(stuck != std::string::npos && stopping != std::string::npos && idle != std::string::npos &&
              stuck < stopping && stopping < idle)
      << log;
}

TEST_F(ClientLaunch, TheClientGetsTheLauncherPathAndNothingElseOfTheLaunchers) {
  // Plants an old value of the launcher path variable, to show that it is replaced for the client
  // and not passed on.
  GameClientFixture fixture({{"zentarvik_Launcher_PATH", "/stale/value"}});
  const auto reportPath = fixture.folder() / "report.txt";
  setenv("FAKE_CLIENT_REPORT", reportPath.c_str(), 1);
  ClientReaper reaper;
  ASSERT_TRUE(fixture.launcher().play(false).has_value());
  unsetenv("FAKE_CLIENT_REPORT");
  reaper.pid = fixture.launcher().status().pid;
  // Read without waiting, so the client must have written its report by the time play returns.
  const auto report = readReport(reportPath);
  // A count of 1 rules out a stale entry beside the new one, which looking up the value alone
  // could miss.
  EXPECT_EQ(report.at("launcher_path_variables"), "1");
  // The launcher runs inside the test process, so the expected path is that of the test program.
  EXPECT_EQ(report.at("launcher_path"), platform::executablePath()->string());
  EXPECT_EQ(report.at("cwd"), fixture.folder().string());
  // Just standard input, output and error: any other number would be a descriptor leaked from the
  // launcher.
  EXPECT_EQ(report.at("fds"), "0 1 2");
  // With SIGPIPE ignored, writing to a closed pipe returns an error instead of killing the client,
  // which it needs to outlive the launcher.
  EXPECT_EQ(report.at("sigpipe_ignored"), "1");
  EXPECT_NE(fixture.log().find("msg=\"Launching client: executable=" + (fixture.folder() / "bin/otclient").string() +
                               " working_directory=" + fixture.folder().string() + "\""),
            std::string::npos);
}

TEST_F(ClientLaunch, EachOutputChunkIsOneTrimmedRecord) {
  // The first text must be logged as "hello", without its spaces and line ending. The second is
  // all whitespace, so nothing is left after trimming and no record is written.
  GameClientFixture fixture({{"FAKE_CLIENT_STDOUT", "  hello\r\n"}, {"FAKE_CLIENT_STDERR", " \n\t "}});
  ClientReaper reaper;
  ASSERT_TRUE(fixture.launcher().play(false).has_value());
  reaper.pid = fixture.launcher().status().pid;
  // The closing quote and newline in the pattern prove that nothing follows the trimmed text.
  EXPECT_EQ(test::countOf(fixture.log(), "level=info msg=\"[otclient stdout] hello\"\n"), 1u) << fixture.log();
  EXPECT_EQ(test::countOf(fixture.log(), "[otclient stderr]"), 0u);
}

TEST_F(ClientLaunch, TheClientOutlivesTheLaunchersPipes) {
  // The heartbeat file has its own folder because it is read after the fixture is destroyed. The
  // reaper is declared later, so the client dies before this folder is removed.
  const test::TempDir beats;
  const auto heartbeat = beats.path() / "heartbeat";
  ClientReaper reaper;
  {
    GameClientFixture fixture({{"FAKE_CLIENT_HEARTBEAT", heartbeat.string()}});
    ASSERT_TRUE(fixture.launcher().play(false).has_value());
    reaper.pid = fixture.launcher().status().pid;
  }  // the App and its reading tasks are gone: nobody reads the client's output
  // Leaves time for the client to write to its closed output and note the error in the heartbeat
  // file.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(platform::clientProcessExists(reaper.pid));
  const std::string beatsSoFar = readFile(heartbeat);
  EXPECT_NE(beatsSoFar.find("Broken pipe"), std::string::npos) << beatsSoFar;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A growing file shows the client still working after the write error, which the existence of
  // its pid alone would not.
  EXPECT_GT(readFile(heartbeat).size(), beatsSoFar.size()) << "still alive and writing";
}

TEST_F(ClientLaunch, RefusalsAndValidationFailures) {
  GameClientFixture fixture;
  App& app = fixture.app();
  // A run in progress and a failed run are refused too: see the update tests.
  const std::string repair = "a instalacao precisa ser reparada antes de jogar; clique em Reparar arquivos";
  // The marker is empty: its presence is what blocks play, not its content.
  writeFile(fixture.folder() / ".launcher-update/repair-required", "");
  EXPECT_EQ(app.clientLauncher().play(false).error().text(), repair);
  // Removed so that the cases below get past this refusal and reach the validation of files.
  std::filesystem::remove(fixture.folder() / ".launcher-update/repair-required");
  EXPECT_EQ(app.clientLauncher().status().state, LaunchState::kNone) << "refusals change no status";

  const auto folder = fixture.folder();
  const auto executable = folder / "bin/otclient";
  // One way to damage the installation. mendIt must undo breakIt completely, because the cases
  // share one folder and run in sequence.
  struct Case {
    std::string label;
    std::function<void()> breakIt;
    std::function<void()> mendIt;
    std::string reason;
  };
  const Case cases[] = {
      {"a folder",
       [&] {
         std::filesystem::rename(executable, folder / "x");
         std::filesystem::create_directory(executable);
       },
       [&] {
         // The folder must go first, since a file can't be renamed over a directory.
         std::filesystem::remove(executable);
         std::filesystem::rename(folder / "x", executable);
       },
       "o caminho configurado nao aponta para um executavel valido (" + executable.string() + ")"},
      {"empty file",
       [&] {
         // Mending needs no removal here, because renaming the real program back replaces the
         // empty file.
         std::filesystem::rename(executable, folder / "x");
         writeFile(executable, "");
       },
       [&] { std::filesystem::rename(folder / "x", executable); },
       "o caminho configurado nao aponta para um executavel valido (" + executable.string() + ")"},
      {"missing", [&] { std::filesystem::rename(executable, folder / "x"); },
       [&] { std::filesystem::rename(folder / "x", executable); },
       "executavel nao encontrado em " + executable.string()},
      {"no modules", [&] { std::filesystem::rename(folder / "modules", folder / "m"); },
       [&] { std::filesystem::rename(folder / "m", folder / "modules"); },
       "arquivo ou pasta obrigatoria ausente: " + (folder / "modules").string() + ". Clique em Reparar arquivos"},
  };
  for (const Case& c : cases) {
    c.breakIt();
    const auto played = app.clientLauncher().play(false);
    c.mendIt();
    ASSERT_FALSE(played.has_value()) << c.label;
    EXPECT_EQ(played.error().text(), "nao foi possivel iniciar o cliente: " + c.reason) << c.label;
    // Unlike the repair refusal above, a validation failure does change the status, with pid 0
    // because no process was started.
    EXPECT_EQ(app.clientLauncher().status(), (LaunchStatus{LaunchState::kFailed, played.error().text(), 0})) << c.label;
    EXPECT_EQ(app.lastError().text(), played.error().text());
  }
}

TEST_F(ClientLaunch, TheLocalBuildNeedsNoManifest) {
  // Nothing is published for this App, so it has no client manifest. The short timings are
  // borrowed from the game client fixture.
  test::TestApp bare("http://127.0.0.1:1/",
                     [](AppSetup& setup) { setup.launchTimings = GameClientFixture::shortTimings(); });
  const auto folder = bare.appDirectory();
  const auto played = bare->clientLauncher().play(false);
  ASSERT_FALSE(played.has_value());
  EXPECT_EQ(played.error().text(),
            "nao foi possivel iniciar o cliente: o manifesto do cliente nao foi carregado; clique em Reparar arquivos "
            "e tente novamente");

  std::filesystem::create_directories(folder / "bin");
  // The files play(true) is given are laid out by hand: the program under its local name,
  // init.lua, data and modules.
  std::filesystem::copy_file(FAKE_CLIENT_PATH, folder / "bin/client-local");
  writeFile(folder / "init.lua", "");
  std::filesystem::create_directories(folder / "data");
  std::filesystem::create_directories(folder / "modules");
  ClientReaper reaper;
  ASSERT_TRUE(bare->clientLauncher().play(true).has_value());
  reaper.pid = bare->clientLauncher().status().pid;
  // Confirms through the system that the running process is the local build and not another
  // program.
  EXPECT_EQ(platform::queryProcessPath(reaper.pid), (folder / "bin/client-local").string());
}

TEST_F(ClientLaunch, LaunchStatusIsEmptyBeforeAnyLaunchAndGuardedByPid) {
  GameClientFixture fixture;
  App& app = fixture.app();
  EXPECT_EQ(app.clientLauncher().status(), LaunchStatus{});
  // Pid 42 is just a number here: these calls store a status and start no process.
  app.clientLauncher().setStatus(LaunchState::kRunning, "a", 42);
  // An update for pid 43 is refused while 42 is recorded, so a late report about another process
  // can't overwrite the current launch.
  EXPECT_FALSE(app.clientLauncher().setStatusForPid(43, LaunchState::kOpened, "b"));
  EXPECT_EQ(app.clientLauncher().status(), (LaunchStatus{LaunchState::kRunning, "a", 42}));
  EXPECT_TRUE(app.clientLauncher().setStatusForPid(42, LaunchState::kOpened, "c"));
  EXPECT_EQ(app.clientLauncher().status(), (LaunchStatus{LaunchState::kOpened, "c", 42}));
  // setStatus has no pid guard: it replaces 42 with 0 although state and message stay the same.
  app.clientLauncher().setStatus(LaunchState::kOpened, "c", 0);
  EXPECT_EQ(app.clientLauncher().status().pid, 0);
  // Three changes were accepted and each left one record, including the one that altered just the
  // pid. The refused update for 43 left none.
  EXPECT_EQ(test::countOf(fixture.log(), "Client launch status: "), 3u);
  EXPECT_NE(fixture.log().find("msg=\"Client launch status: state=opened pid=42 message=c\""), std::string::npos);
}

}  // namespace
}  // namespace launcher
