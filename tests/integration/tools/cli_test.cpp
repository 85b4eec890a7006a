// launcher-cli run as a real process in a fresh home.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/scope_exit.h"
#include "build_settings.h"
#include "platform/platform.h"
#include "support/game_client.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/text.h"

namespace launcher {
namespace {

using test::readFile;
using test::runProcess;
using test::TempHome;

// The build passes in the path of the program. A run is a new process, so what one call leaves for
// the next has to go through files.
const std::string kCli = LAUNCHER_CLI_PATH;

TEST(LauncherCli, ParallelAndSetParallelOnAFreshHome) {
  TempHome home;
  const auto config = home.configFolder() / "config.toml";
  const std::string baseUrlLine = "base_url = '" + std::string(build::kDefaultBaseUrl) + "'\n";

  // With no config.toml yet, the first call answers with the default and also writes the file,
  // base URL included.
  const auto parallel = runProcess({kCli, "call", "Parallel"});
  EXPECT_EQ(parallel.exitStatus, 0) << parallel.err;
  EXPECT_EQ(parallel.out, "8\n");
  EXPECT_EQ(readFile(config), baseUrlLine + "parallel = 8\n");

  const auto set = runProcess({kCli, "call", "SetParallel", "12"});
  EXPECT_EQ(set.exitStatus, 0) << set.err;
  EXPECT_EQ(set.out, "12\n");
  EXPECT_EQ(readFile(config), baseUrlLine + "parallel = 12\n");
  EXPECT_NE(readFile(home.cacheFolder() / "launcher.log").find("msg=\"Parallel downloads set to 12\""),
            std::string::npos);
  EXPECT_EQ(set.err, "") << "log lines stay off the terminal without --verbose";

  // A third process knows the 12 from config.toml alone, which shows that the setting was saved
  // and not just echoed.
  EXPECT_EQ(runProcess({kCli, "call", "Parallel"}).out, "12\n");
}

TEST(LauncherCli, VerboseCopiesLogLinesToStandardError) {
  TempHome home;
  // 40 is above the limit and is lowered to 32. Both the printed result and the log line must show
  // the value in effect, not the one asked for.
  const auto run = runProcess({kCli, "--verbose", "call", "SetParallel", "40"});
  EXPECT_EQ(run.out, "32\n");
  EXPECT_NE(run.err.find("level=info msg=\"Parallel downloads set to 32\""), std::string::npos) << run.err;
}

TEST(LauncherCli, AppNameChoosesTheFolders) {
  TempHome home;
  const auto run = runProcess({kCli, "--app-name", "Other", "call", "ToggleLocal", "true"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // A method without a result prints nothing at all, not even an empty line.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(readFile(home.configFolder("Other") / "config.toml").find("enablelocal = true\n"), std::string::npos);
  // The same name must be given again to reach the same folder; this run reads the value back from
  // there.
  EXPECT_EQ(runProcess({kCli, "--app-name", "Other", "call", "LocalEnabled"}).out, "true\n");
}

// Exit status 2 means the command line was wrong. The tests below expect 1 when a well-formed
// command fails.
TEST(LauncherCli, BadUseExitsTwoWithAClearMessage) {
  TempHome home;
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The cases go from text that isn't JSON, through JSON of the wrong type (12.5 parses but is no
  // integer), count, name or encoding, to a wrong or absent subcommand.
  const Case cases[] = {
      {{"call", "SetParallel", "{"}, "is not valid JSON"},
      {{"call", "SetParallel", "12.5"}, "argument 1 must be an integer"},
      {{"call", "SetParallel"}, "SetParallel expects 1 argument, got 0"},
      {{"call", "NoSuchMethod"}, "unknown method \"NoSuchMethod\""},
      {{"call", "Write", "\"not base64!\""}, "argument 1 must be base64 text"},
      {{"frobnicate"}, "subcommand"},
      {{}, "subcommand"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto run = runProcess(argv);
    EXPECT_EQ(run.exitStatus, 2) << c.message;
    // Both streams are searched, so the test does not depend on which one carries the message.
    EXPECT_NE((run.err + run.out).find(c.message), std::string::npos) << run.err << run.out;
  }
}

TEST(LauncherCli, ExitEndsWithZeroAndWriteCountsBytes) {
  TempHome home;
  EXPECT_EQ(runProcess({kCli, "call", "Exit"}).exitStatus, 0);
  // The argument is a JSON string holding base64: eight characters that decode to "hello", hence 5
  // and not 8.
  EXPECT_EQ(runProcess({kCli, "call", "Write", "\"aGVsbG8=\""}).out, "5\n");
  // Results are printed as JSON, so strings keep their quotes and an empty one is still visible as
  // a pair of quotes.
  EXPECT_EQ(runProcess({kCli, "call", "OS"}).out, "\"linux\"\n");
  EXPECT_EQ(runProcess({kCli, "call", "ActiveDownload"}).out, "\"\"\n");
}

TEST(LauncherCli, VerifyFailsWithOneWhenTheServerCannotBeReached) {
  TempHome home;
  // Nothing is expected to listen on port 1 of the loopback address, so the download fails at once
  // and without any outside network.
  test::writeFile(home.configFolder() / "config.toml", "base_url = 'http://127.0.0.1:1/'\n");
  const auto run = runProcess({kCli, "verify"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(run.err.starts_with("nao foi possivel baixar client.linux.json: ")) << run.err;
  // What support asks for holds it too, with the transport's own words.
  const std::string log = readFile(home.cacheFolder() / "launcher.log");
  // Drops the newline that ends the error output, then looks for the same text in the log followed
  // by " (". The log line thus holds the player's message plus a detail that the terminal does not
  // show.
  EXPECT_EQ(test::countOf(log, "level=error msg=\"" + run.err.substr(0, run.err.size() - 1) + " ("), 1u) << log;
}

// Recorded as the last error and refused as a call: one line in the log, not two.
TEST(LauncherCli, ARefusedCallIsLoggedOnce) {
  TempHome home;
  test::writeFile(home.configFolder() / "config.toml", "base_url = 'http://127.0.0.1:1/'\n");
  const auto run = runProcess({kCli, "call", "NeedsUpdate"});
  EXPECT_EQ(run.exitStatus, 1);
  // Stops here on an empty message, because the search below would then have no text of its own to
  // look for.
  ASSERT_FALSE(run.err.empty());
  const std::string log = readFile(home.cacheFolder() / "launcher.log");
  EXPECT_EQ(test::countOf(log, "level=error msg=\"" + run.err.substr(0, run.err.size() - 1) + " ("), 1u) << log;
}

TEST(LauncherCli, DiagnosticPrintsTheSixteenLines) {
  TempHome home;
  test::writeFile(home.configFolder() / "config.toml", "base_url = 'http://127.0.0.1:1/'\n");
  const auto run = runProcess({kCli, "diagnostic"});
  // The unreachable server is part of what a diagnostic reports, not a reason for it to fail.
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(test::countOf(run.out, "\n"), 16u) << run.out;
  EXPECT_TRUE(run.out.starts_with("Zentarvik Launcher - Diagnostico\nData: ")) << run.out;
  // The newlines on both sides make this match a whole line, not part of a longer one.
  EXPECT_NE(run.out.find("\nBase de atualizacao: http://127.0.0.1:1/\n"), std::string::npos);
}

// Start-up rewrites config.toml; another launcher starting at the same
// moment must read it whole, never empty or spliced.
TEST(LauncherCli, TwoStartUpsAtOnceKeepThePlayersSettings) {
  TempHome home;
  const auto config = home.configFolder() / "config.toml";
  // Complete settings, so start-up has nothing to add, with values such as parallel = 5 that
  // differ from the default 8. A file lost and rebuilt from defaults could not compare equal.
  const std::string settings = "base_url = 'http://127.0.0.1:1/mine/'\ndev = true\nlog_level = 'debug'\nparallel = 5\n";
  test::writeFile(config, settings);
  // The moment in which two starts can collide is short, so one round would prove little; 150
  // rounds start 300 processes.
  for (int round = 0; round < 150; ++round) {
    test::BackgroundProcess first({kCli, "call", "Parallel"});
    // Started before the first is waited for, so that the two overlap.
    test::BackgroundProcess second({kCli, "call", "Parallel"});
    ASSERT_EQ(first.wait(), 0) << "round " << round;
    ASSERT_EQ(second.wait(), 0) << "round " << round;
    ASSERT_EQ(readFile(config), settings) << "round " << round;
  }
  for (const auto& entry : std::filesystem::directory_iterator(home.configFolder())) {
    EXPECT_EQ(entry.path().filename(), "config.toml") << "no temporary file is left";
  }
}

TEST(LauncherCli, StartupFailureExitsOne) {
  TempHome home;
  // A plain file at this path makes creating the folder below it fail, whichever user runs the
  // tests.
  test::writeFile(home.path() / ".config", "a file where the folder goes");
  const auto run = runProcess({kCli, "call", "Parallel"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("Failed to create config directory: mkdir ")) << run.err;
}

// A full disk, or a config.toml the launcher can't replace, never keeps the
// player from the game: the settled values hold in memory, the log says why.
TEST(LauncherCli, AConfigThatCantBeWrittenDoesNotStopTheStart) {
  TempHome home;
  // A folder with the file's name makes the final rename fail. Unlike permission bits, this also
  // stops a process running as root.
  std::filesystem::create_directories(home.configFolder() / "config.toml");
  const auto run = runProcess({kCli, "call", "Parallel"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // The default is still answered although it could not be saved.
  EXPECT_EQ(run.out, "8\n");
  EXPECT_NE(readFile(home.cacheFolder() / "launcher.log")
                .find("level=warning msg=\"Failed to write config file: rename " + home.configFolder().string() +
                      "/config.toml: is a directory\""),
            std::string::npos)
      << readFile(home.cacheFolder() / "launcher.log");
}

// A full disk: nothing the launcher would only write again keeps the player
// from what is installed (a small file system of its own, filled up).
TEST(LauncherCli, AFullDiskStillStartsAndAnswers) {
  TempHome home;
  const auto disk = home.path() / "disk";
  std::filesystem::create_directories(disk);
  // A file system of 256 KiB fills quickly and leaves the real disk alone. Mounting needs
  // privileges, so the test is skipped where they are lacking.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  // Declared after `home`, so it runs before the temporary home is cleaned up. MNT_DETACH lets the
  // unmount succeed even while something on the disk is still in use.
  ScopeExit unmount([&disk] { ::umount2(disk.c_str(), MNT_DETACH); });
  const std::map<std::string, std::optional<std::string>> folders = {{"XDG_CONFIG_HOME", (disk / "config").string()},
                                                                     {"XDG_CACHE_HOME", (disk / "cache").string()}};
  // Runs while there is still room, so that the folders exist before the disk is filled.
  ASSERT_EQ(runProcess({kCli, "call", "Parallel"}, folders).exitStatus, 0);
  const auto config = disk / "config/ZentarvikLauncher/config.toml";
  test::writeFile(config, "parallel = 4\n");  // every start adds the base_url it lacks
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Writes 4 KiB at a time until the disk takes no more. The flush after each block makes a
    // failed write show at once instead of staying in the stream's buffer.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  const auto parallel = runProcess({kCli, "call", "Parallel"}, folders);
  EXPECT_EQ(parallel.exitStatus, 0) << parallel.err;
  // The 4 comes from the file and not from the default 8, so the failed rewrite neither emptied
  // the old settings nor hid them.
  EXPECT_EQ(parallel.out, "4\n");
  const auto diagnostic = runProcess({kCli, "diagnostic"}, folders);
  EXPECT_EQ(diagnostic.exitStatus, 0) << diagnostic.err;
}

TEST(LauncherCli, AnUnchangedConfigIsNotWrittenAgain) {
  TempHome home;
  const auto config = home.configFolder() / "config.toml";
  ASSERT_EQ(runProcess({kCli, "call", "Parallel"}).exitStatus, 0);
  const auto first = std::filesystem::last_write_time(config);
  // Moves the time back an hour. Two writes in quick succession could carry the same time, and a
  // rewrite would then go unnoticed.
  std::filesystem::last_write_time(config, first - std::chrono::hours(1));
  ASSERT_EQ(runProcess({kCli, "call", "Parallel"}).exitStatus, 0);
  EXPECT_EQ(std::filesystem::last_write_time(config), first - std::chrono::hours(1)) << "the file was replaced";
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// launcher-cli play under Xvfb with the fake client installed as the manifest's executable.
class CliPlay : public testing::Test {
 protected:
  // Lays out a complete installation around the fake client: the executable that the manifest
  // names, init.lua, data and modules. The base URL is written last because the server's address
  // is part of it.
  void SetUp() override {
    ASSERT_TRUE(test::haveDisplay()) << "run the tests under Xvfb (scripts/test does)";
    const auto folder = home_.configFolder();
    std::filesystem::create_directories(folder / "bin");
    std::filesystem::copy_file(FAKE_CLIENT_PATH, folder / "bin/otclient");
    test::writeFile(folder / "init.lua", "");
    std::filesystem::create_directories(folder / "data");
    std::filesystem::create_directories(folder / "modules");
    server_.set("/client.linux.json", R"({"executable":"bin/otclient","files":[{"localfile":"bin/otclient"}]})");
    server_.set("/assets.linux.json", R"({"files":[{"localfile":"init.lua"}]})");
    test::writeFile(folder / "config.toml", "base_url = '" + server_.url("/") + "'\n");
  }
  // The client outlives the launcher-cli process that started it, so without this it would still
  // be running after the test.
  void TearDown() override {
    // Any client a test left running ends with it.
    const auto running = platform::findClientProcesses(home_.configFolder() / "bin/otclient");
    if (running)
      for (const auto& client : *running) (void)platform::stopClientProcess(client.pid);
  }

  TempHome home_;
  test::ScriptedServer server_;
};

// Keeps the part of each output line before the first colon, so "running: text" gives "running". A
// line without a colon is kept whole, since find() then returns npos.
std::vector<std::string> statesOf(const std::string& out) {
  std::vector<std::string> states;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) states.push_back(line.substr(0, line.find(':')));
  return states;
}

TEST_F(CliPlay, FollowsTheLaunchUntilTheWindowAndLeavesTheClientRunning) {
  // The delay of 500 ms leaves time for the "running" state to be seen before the window opens.
  const auto run = runProcess({kCli, "play"}, {{"FAKE_CLIENT_WINDOW_AFTER_MS", "500"}});
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  EXPECT_EQ(statesOf(run.out), (std::vector<std::string>{"starting", "starting", "running", "opened"})) << run.out;
  const auto running = platform::findClientProcesses(home_.configFolder() / "bin/otclient");
  ASSERT_TRUE(running.has_value());
  // Stops the test unless there is exactly one client, which the next line relies on when it takes
  // the first element.
  ASSERT_EQ(running->size(), 1u) << "the client keeps running after the launcher side ends";
  EXPECT_TRUE((*running)[0].hasWindow);
}

TEST_F(CliPlay, AFailedLaunchExitsOneWithItsText) {
  // The client exits at once with code 2, on both attempts. The error text must name the two
  // attempts and carry that code.
  const auto run = runProcess({kCli, "play"}, {{"FAKE_CLIENT_EXIT_AFTER_MS", "0"}, {"FAKE_CLIENT_EXIT_CODE", "2"}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(statesOf(run.out).back(), "failed");
  EXPECT_NE(run.err.find("o cliente encerrou nas duas tentativas de abertura: o processo retornou o codigo 2"),
            std::string::npos)
      << run.err;
}

// A complete installation on a disk with no byte left: the cached manifests
// can't be saved, and nothing of that keeps the player from the game.
TEST_F(CliPlay, AFullDiskStillVerifiesAndPlaysACompleteInstallation) {
  const auto disk = home_.path() / "disk";
  std::filesystem::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  ScopeExit unmount([&disk] { ::umount2(disk.c_str(), MNT_DETACH); });
  const auto folder = disk / "config/ZentarvikLauncher";
  std::filesystem::create_directories(folder);
  // Copies what SetUp() installed, config.toml included, so the copy on the small disk asks the
  // same server.
  std::filesystem::copy(home_.configFolder(), folder, std::filesystem::copy_options::recursive);
  const std::string program = readFile(folder / "bin/otclient");
  // The manifests from SetUp() carry no hashes. These do, so verify has file contents to compare
  // and not just names.
  server_.set("/client.linux.json",
              R"({"executable":"bin/otclient","files":[{"localfile":"bin/otclient","unpackedhash":")" +
                  test::digestOf(program) + R"("}]})");
  server_.set("/assets.linux.json",
              R"({"files":[{"localfile":"init.lua","unpackedhash":")" + test::digestOf("") + R"("}]})");
  const std::map<std::string, std::optional<std::string>> environment = {
      {"XDG_CONFIG_HOME", (disk / "config").string()},
      {"XDG_CACHE_HOME", (disk / "cache").string()},
      {"FAKE_CLIENT_WINDOW_AFTER_MS", "500"}};
  // Has to run before the disk is filled, as the settings and the log need room to be created.
  ASSERT_EQ(runProcess({kCli, "call", "Parallel"}, environment).exitStatus, 0);  // settings and log in place
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  // Confirms that no client manifest has been cached so far; otherwise the runs below might find
  // an earlier copy and the full disk would go untested.
  ASSERT_FALSE(std::filesystem::exists(folder / "client.json"));

  const auto verify = runProcess({kCli, "verify"}, environment);
  EXPECT_EQ(verify.exitStatus, 0) << verify.err;
  EXPECT_NE(verify.err.find("0 of 2 files need an update"), std::string::npos) << verify.err;
  const auto play = runProcess({kCli, "play"}, environment);
  EXPECT_EQ(play.exitStatus, 0) << play.out << play.err;
  EXPECT_EQ(statesOf(play.out).back(), "opened") << play.out;
  // This client runs from the small disk, where TearDown() does not look, so it is stopped here.
  // That also comes before the unmount at the end of the scope.
  const auto running = platform::findClientProcesses(folder / "bin/otclient");
  if (running)
    for (const auto& client : *running) (void)platform::stopClientProcess(client.pid);
}

// Real timings: the client is declared stuck about 30 s after it starts.
TEST_F(CliPlay, StopStuckEndsAStuckClientAndPlaysAgain) {
  // Lets the fake client tell its first run from a later one: the first ends up stuck, the second
  // opens its window. The home is new for the test, so the marker can't be there already.
  const auto marker = home_.path() / "first-run";
  const auto started = std::chrono::steady_clock::now();
  const auto run =
      runProcess({kCli, "play", "--stop-stuck"}, {{"FAKE_CLIENT_WINDOW_AFTER_FIRST_RUN", marker.string()}});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
  // One whole launch up to "stuck", then "stopping" and "idle" as the client is ended, then a
  // second launch from the beginning up to "opened".
  EXPECT_EQ(statesOf(run.out), (std::vector<std::string>{"starting", "starting", "running", "stuck", "stopping", "idle",
                                                         "starting", "starting", "running", "opened"}))
      << run.out;
  // The lower bound catches a client given up too early. The upper one leaves about 15 s for
  // stopping it and launching again.
  EXPECT_GE(elapsed, std::chrono::seconds(29));
  EXPECT_LT(elapsed, std::chrono::seconds(45));
}

}  // namespace
}  // namespace launcher
