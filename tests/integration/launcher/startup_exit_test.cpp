// The launcher executable's start-up, run as a real process in a fresh home.

#include <gtest/gtest.h>

#include <regex>

#include "build_settings.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/text.h"

namespace launcher {
namespace {

using test::readFile;
using test::runProcess;
using test::TempHome;
using test::writeFile;

const std::string kLauncher = LAUNCHER_EXECUTABLE_PATH;
// Start-up alone: without a display the launcher stops where its window
// would open, with a failure, since it showed nothing.
const std::map<std::string, std::optional<std::string>> kNoDisplay{{"DISPLAY", std::nullopt},
                                                                   {"WAYLAND_DISPLAY", std::nullopt}};

TEST(LauncherStartup, FreshHomeGetsTheDefaultConfigAndStopsAtTheMissingDisplay) {
  TempHome home;
  const auto run = runProcess({kLauncher}, kNoDisplay);
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  // The whole file is compared, so a new default key or another key order has to be reflected
  // here.
  EXPECT_EQ(readFile(home.configFolder() / "config.toml"),
            "base_url = '" + std::string(build::kDefaultBaseUrl) + "'\nparallel = 8\n");
  EXPECT_NE(
      readFile(home.cacheFolder() / "launcher.log").find("The window could not show the launcher: cannot open display"),
      std::string::npos);
  EXPECT_EQ(run.err, "Error: cannot open display\n");
}

TEST(LauncherStartup, ApplicationNameComesFromTheExecutablesName) {
  TempHome home;
  // Two dots show which part is dropped: my.game.exe gives my.game, so the last extension goes and
  // the earlier dot stays. The config and cache folders both take that name.
  const auto copy = home.path() / "my.game.exe";
  std::filesystem::copy_file(kLauncher, copy);
  const auto run = runProcess({copy.string()}, kNoDisplay);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(std::filesystem::exists(home.configFolder("my.game") / "config.toml"));
  EXPECT_TRUE(std::filesystem::exists(home.cacheFolder("my.game") / "launcher.log"));
}

// Every case fails before a window could open and ends with status 1. They differ in the stream
// that carries the message: the two folder failures print on standard output, while the two
// missing-variable failures print a dated line on standard error.
TEST(LauncherStartup, FailuresEndWithTheirMessageAndStatus) {
  struct Case {
    std::string name;
    std::function<void(const TempHome&)> prepare;
    std::map<std::string, std::optional<std::string>> environment;
    int status;
    std::string out;       // exact standard output, "{home}" standing for the home folder
    std::string errShape;  // regular expression for standard error
  };
  // Matches a date and time with a trailing space, such as 2031/02/03 04:05:06, since the real
  // moment can't be known beforehand.
  const std::string errorPrefix = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
  const Case cases[] = {
      {"config folder can't be created",
       [](const TempHome& home) { writeFile(home.path() / ".config", "a file where the folder goes"); },
       {},
       1,
       "Failed to create config directory: mkdir {home}/.config: not a directory",
       ""},
      {"cache folder can't be created",
       [](const TempHome& home) { writeFile(home.path() / ".cache", "a file where the folder goes"); },
       {},
       1,
       "Failed to create cache directory: mkdir {home}/.cache: not a directory",
       ""},
      {"no home at all",
       [](const TempHome&) {},
       {{"HOME", std::nullopt}},
       1,
       "",
       errorPrefix + R"(Error getting config directory: neither \$XDG_CONFIG_HOME nor \$HOME are defined\n)"},
      {"no cache home",
       [](const TempHome&) {},
       {{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", "{home}/cfg"}},
       1,
       "",
       errorPrefix + R"(Error getting cache directory: neither \$XDG_CACHE_HOME nor \$HOME are defined\n)"},
  };
  for (const Case& c : cases) {
    // A new home for each case, so a file blocking .config in one can't disturb the next.
    TempHome home;
    c.prepare(home);
    auto environment = c.environment;
    // insert leaves keys that are already present alone, so a case could set its own DISPLAY and
    // keep it.
    environment.insert(kNoDisplay.begin(), kNoDisplay.end());
    for (auto& [name, value] : environment) {
      // A variable without a value is one to remove from the environment, so it is passed over.
      // For the others the placeholder becomes the real path: {home}/cfg turns into a cfg folder
      // inside this case's home.
      if (value) value = std::regex_replace(*value, std::regex("\\{home\\}"), home.path().string());
    }
    const auto run = runProcess({kLauncher}, environment);
    EXPECT_EQ(run.exitStatus, c.status) << c.name;
    EXPECT_EQ(run.out, std::regex_replace(c.out, std::regex("\\{home\\}"), home.path().string())) << c.name;
    // An empty shape means standard error isn't checked, whereas an empty out does demand that
    // nothing was printed. regex_match has to cover the whole text, so extra lines fail too.
    if (!c.errShape.empty()) {
      EXPECT_TRUE(std::regex_match(run.err, std::regex(c.errShape))) << c.name << ": " << run.err;
    }
  }
}

// Started with a standard stream closed, the log file must not take its
// place: each line once in the log, and messages for a terminal never in it.
TEST(LauncherStartup, ClosedStandardStreamsNeverLeadIntoTheLog) {
  const std::pair<std::string, std::string> cases[] = {
      {"exec >&-", "stdout closed"}, {"exec 2>&-", "stderr closed"}, {"exec <&- >&- 2>&-", "all three closed"}};
  for (const auto& [closing, label] : cases) {
    TempHome home;
    // Dev mode gives one predictable log line without asking a server.
    writeFile(home.configFolder() / "config.toml", "dev = true\n");
    // sh takes the first argument after the script as $0, so the launcher's path needs no quoting
    // inside the script. exec then replaces the shell, and the launcher inherits the closed
    // descriptors.
    const auto run = runProcess({"sh", "-c", closing + "; exec \"$0\"", kLauncher}, kNoDisplay);
    EXPECT_EQ(run.exitStatus, 1) << label;
    const std::string log = readFile(home.cacheFolder() / "launcher.log");
    EXPECT_EQ(test::countOf(log, "msg=\"Skipping update check in dev mode\""), 1u) << label << ": " << log;
    // open returns the lowest free descriptor number. With stderr closed, a log opened carelessly
    // could become descriptor 2 and collect the "Error: cannot open display" line meant for the
    // terminal.
    EXPECT_EQ(log.find("Error: "), std::string::npos) << label << ": " << log;
  }
}

// A log past 10 MiB is kept as launcher.log.1 at start-up, and a fresh one begins.
TEST(LauncherStartup, ALargeLogIsRotatedOnce) {
  TempHome home;
  writeFile(home.configFolder() / "config.toml", "dev = true\n");
  const auto log = home.cacheFolder() / "launcher.log";
  // An earlier copy is already there, so the rotation below has to replace it instead of failing
  // on the existing name.
  writeFile(home.cacheFolder() / "launcher.log.1", "the copy before");
  writeFile(log, std::string(10 * 1024 * 1024, 'x'));
  ASSERT_EQ(runProcess({kLauncher}, kNoDisplay).exitStatus, 1);
  // 10485760 bytes is the limit itself and doesn't rotate. The run adds its own lines after them,
  // hence at least that size and not equal to it.
  EXPECT_EQ(std::filesystem::file_size(log) >= 10u * 1024 * 1024, true) << "exactly 10 MiB is kept";

  // One byte over the limit, 10485761. Writing the file anew also drops the lines of the first
  // run, so the count below sees the second run alone.
  writeFile(log, std::string(10 * 1024 * 1024 + 1, 'x'));
  ASSERT_EQ(runProcess({kLauncher}, kNoDisplay).exitStatus, 1);
  // This size can only be that of the log just written, so the short earlier copy is gone.
  EXPECT_EQ(std::filesystem::file_size(home.cacheFolder() / "launcher.log.1"), 10u * 1024 * 1024 + 1);
  EXPECT_EQ(test::countOf(readFile(log), "msg=\"Skipping update check in dev mode\""), 1u);
  EXPECT_LT(std::filesystem::file_size(log), 4096u);
}

TEST(LauncherStartup, UnopenableLogLeavesLoggingOnStandardOutput) {
  TempHome home;
  // A folder at the log's own path makes opening it fail even for root, which a permission bit
  // would not.
  std::filesystem::create_directories(home.cacheFolder() / "launcher.log");
  const auto run = runProcess({kLauncher}, kNoDisplay);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(run.out.starts_with("error opening file: open " + (home.cacheFolder() / "launcher.log").string() +
                                  ": is a directory"))
      << run.out;
}

TEST(LauncherStartup, ConfigKeepsUnknownKeysAndLowerCasesNames) {
  TempHome home;
  // The launcher rewrites the file at start-up. Parallel becomes parallel and keeps 64 instead of
  // the default 8, keys come out sorted with z after a, the table follows the plain keys, and the
  // hand-written comment is lost. The spaces inside the address survive, as values are written
  // back unchanged.
  writeFile(home.configFolder() / "config.toml",
            "# written by hand\nParallel = 64\nenableLocal = true\nBase_Url = ' http://127.0.0.1:9/ '\n"
            "[extra]\nZ = 1\na = 'b'\n");
  const auto run = runProcess({kLauncher}, kNoDisplay);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(readFile(home.configFolder() / "config.toml"),
            "base_url = ' http://127.0.0.1:9/ '\nenablelocal = true\nparallel = 64\n\n[extra]\na = 'b'\nz = 1\n");
}

}  // namespace
}  // namespace launcher
