// launcher-cli run as a real process in a fresh home.

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace launcher {
namespace {

using test::readFile;
using test::runProcess;
using test::TempHome;

// Set by a macro at build time. Each test puts it first in the argument list, as the program to
// start.
const std::string kCli = LAUNCHER_CLI_PATH;

TEST(LauncherCli, ParallelAndSetParallelOnAFreshHome) {
  TempHome home;
  const auto config = home.configFolder() / "config.toml";
  const std::string baseUrlLine = "base_url = '" + std::string(build::kDefaultBaseUrl) + "'\n";

  const auto parallel = runProcess({kCli, "call", "Parallel"});
  EXPECT_EQ(parallel.exitStatus, 0) << parallel.err;
  EXPECT_EQ(parallel.out, "8\n");
  // Reading the setting is enough to create the file with its defaults, 8 among them. The whole
  // file is compared, so an extra key or another order of lines fails here.
  EXPECT_EQ(readFile(config), baseUrlLine + "parallel = 8\n");

  const auto set = runProcess({kCli, "call", "SetParallel", "12"});
  EXPECT_EQ(set.exitStatus, 0) << set.err;
  EXPECT_EQ(set.out, "12\n");
  EXPECT_EQ(readFile(config), baseUrlLine + "parallel = 12\n");
  EXPECT_NE(readFile(home.cacheFolder() / "launcher.log").find("msg=\"Parallel downloads set to 12\""),
            std::string::npos);
  EXPECT_EQ(set.err, "") << "log lines stay off the terminal without --verbose";

  // A new process has no memory of the earlier call, so 12 can only come from the saved file.
  EXPECT_EQ(runProcess({kCli, "call", "Parallel"}).out, "12\n");
}

TEST(LauncherCli, VerboseCopiesLogLinesToStandardError) {
  TempHome home;
  const auto run = runProcess({kCli, "--verbose", "call", "SetParallel", "40"});
  // 40 is lowered to 32, and both the printed result and the log line give the value applied, not
  // the one asked for.
  EXPECT_EQ(run.out, "32\n");
  EXPECT_NE(run.err.find("level=info msg=\"Parallel downloads set to 32\""), std::string::npos) << run.err;
}

TEST(LauncherCli, AppNameChoosesTheFolders) {
  TempHome home;
  const auto run = runProcess({kCli, "--app-name", "Other", "call", "ToggleLocal", "true"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(readFile(home.configFolder("Other") / "config.toml").find("enablelocal = true\n"), std::string::npos);
  // The second process needs the same --app-name, or it would look in the default folder and miss
  // the saved value.
  EXPECT_EQ(runProcess({kCli, "--app-name", "Other", "call", "LocalEnabled"}).out, "true\n");
}

TEST(LauncherCli, BadUseExitsTwoWithAClearMessage) {
  TempHome home;
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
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
    // The program comes first, then the case's arguments. The last case adds none, so it runs the
    // program bare.
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto run = runProcess(argv);
    EXPECT_EQ(run.exitStatus, 2) << c.message;
    // Both streams are joined, so the test doesn't fix which of them carries the message.
    EXPECT_NE((run.err + run.out).find(c.message), std::string::npos) << run.err << run.out;
  }
}

TEST(LauncherCli, ExitEndsWithZeroAndWriteCountsBytes) {
  TempHome home;
  EXPECT_EQ(runProcess({kCli, "call", "Exit"}).exitStatus, 0);
  // The argument is JSON, hence the inner quotes. The 5 counts decoded bytes: eight base64
  // characters with one padding sign hold 6 - 1 = 5.
  EXPECT_EQ(runProcess({kCli, "call", "Write", "\"aGVsbG8=\""}).out, "5\n");
  EXPECT_EQ(runProcess({kCli, "call", "OS"}).out, "\"linux\"\n");
  // A string result is printed as JSON, so an empty one still shows its two quotes, while
  // ToggleLocal above prints nothing.
  EXPECT_EQ(runProcess({kCli, "call", "ActiveDownload"}).out, "\"\"\n");
}

TEST(LauncherCli, VerifyFailsWithOneWhenTheServerCannotBeReached) {
  TempHome home;
  // Written before the run, so that verify takes this address, where the connection is expected to
  // fail, and not the default one.
  test::writeFile(home.configFolder() / "config.toml", "base_url = 'http://127.0.0.1:1/'\n");
  const auto run = runProcess({kCli, "verify"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(run.err.starts_with("nao foi possivel baixar client.linux.json: ")) << run.err;
}

TEST(LauncherCli, StartupFailureExitsOne) {
  TempHome home;
  // A folder stands where the config file belongs, so opening it for writing fails even for root,
  // whom file permissions wouldn't stop.
  std::filesystem::create_directories(home.configFolder() / "config.toml");
  const auto run = runProcess({kCli, "call", "Parallel"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("Failed to write config file: open ")) << run.err;
}

}  // namespace
}  // namespace launcher
