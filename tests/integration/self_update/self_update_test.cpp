// The launcher replacing its own executable, against a real local server.

#include "self_update/self_update.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/paths.h"
#include "support/faulty_file_system.h"
#include "support/run_process.h"
#include "support/scripted_server.h"
#include "support/temp_home.h"
#include "support/text.h"

namespace launcher {
namespace {

using test::Answer;
using test::readFile;
using test::ScriptedServer;
using test::TempDir;
using test::writeFile;

// A running "executable" (a plain file) in a folder of its own, a server
// publishing a new build, and a system whose restart and exit are recorded.
class SelfUpdate : public testing::Test {
 protected:
  SelfUpdate() {
    writeFile(executable_, kOldBuild);
    // Starts from the real system, so whatever isn't replaced below, such as the renames, acts on
    // real files in the temporary folder.
    system_ = realSelfUpdateSystem();
    system_.executablePath = [this]() -> Result<std::filesystem::path> { return executable_; };
    // Program and arguments go into one flat list, program first, so a test can compare the
    // complete command in one step. An empty list means that nothing was started.
    system_.startProcess = [this](const std::filesystem::path& program,
                                  const std::vector<std::string>& args) -> Result<void> {
      started_.push_back(program.string());
      for (const auto& arg : args) started_.push_back(arg);
      return {};
    };
    // Unlike the real exit this one returns, so doUpdate comes back to the test after a restart
    // and its result and files can be examined.
    system_.exit = [this](int status) { exitStatus_ = status; };
    // The path doesn't exist, which keeps development mode off until a test creates the file.
    system_.developmentMarker = folder_.path() / "no-such-marker";
    publish(kNewBuild);
  }

  // Without a second argument the checksum file matches the build. Passing one lets a test publish
  // bytes and a digest that disagree.
  void publish(const std::string& build, std::optional<std::string> checksumFile = std::nullopt) {
    server_.set("/dist/ZentarvikLauncher", build);
    server_.set("/dist/ZentarvikLauncher.sha256",
                checksumFile.value_or(test::digestOf(build) + "  ZentarvikLauncher\n"));
  }
  // The executable's address; the checksum is requested from the same address with .sha256 added.
  std::string url() const { return server_.url("/dist/ZentarvikLauncher"); }
  std::string log() const { return readFile(logPath_); }
  // Sorted because directory iteration has no fixed order. Hidden names are included, so a
  // leftover .ZentarvikLauncher.new or .old shows up here.
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string kOldBuild = "old build\x7f" + std::string(1000, 'o');
  const std::string kNewBuild = "new build\x7f" + std::string(2000, 'n');
  // Members are initialised in the order they are declared: folder_ has to come before
  // executable_, and logFolder_ before logPath_ and logger_. Moving one up would use a path that
  // isn't built yet.
  TempDir folder_;
  std::filesystem::path executable_ = folder_.path() / "ZentarvikLauncher";
  // The log has a folder of its own so that folderNames() lists nothing but what the update itself
  // leaves beside the executable.
  TempDir logFolder_;
  std::filesystem::path logPath_ = logFolder_.path() / "launcher.log";
  Logger logger_{*platform::File::open(logPath_, platform::OpenMode::kAppend, 0666), nullptr};
  ScriptedServer server_;
  SelfUpdateSystem system_;
  std::vector<std::string> started_;
  // Empty means that exit was never called, which is different from a call with 0.
  std::optional<int> exitStatus_;
};

TEST_F(SelfUpdate, ChecksumFileForms) {
  const std::string local = test::digestOf(kOldBuild);
  const std::string other = test::digestOf("something else");
  struct Case {
    std::string label;
    Answer answer;
    bool available;
    std::string logged;  // a line the log must hold once
  };
  // The first word of the answer is taken, after leading white space and in either letter case.
  // Lengths on both sides of 64 are refused. The binary case is 4 + 60 = 64 bytes long, so it
  // fails on its characters and not on its length, and its explicit 4 is needed because the
  // literal starts with a zero byte. The 404 answer carries a digest that would be valid, to show
  // that the status decides.
  const Case cases[] = {
      {"common tool form, equal", Answer(200, local + "  ZentarvikLauncher\n"), false, "msg=\"Remote SHA256: " + local},
      {"upper case, equal", Answer(200, test::upperCase(local)), false, "msg=\"Local SHA256: " + local},
      {"different", Answer(200, "\n\t" + other + " x y"), true, "msg=\"Remote SHA256: " + other},
      {"63 digits", Answer(200, other.substr(1)), false, "invalid remote SHA256"},
      {"65 digits", Answer(200, other + "a"), false, "invalid remote SHA256"},
      {"not hex", Answer(200, "g" + other.substr(1)), false, "invalid remote SHA256"},
      {"binary", Answer(200, std::string("\x00\x01\xff\xfe", 4) + std::string(60, 'a')), false,
       "invalid remote SHA256"},
      {"empty", Answer(200, ""), false, "level=error msg=\"Error checking for app update: empty SHA256 response\""},
      {"white space", Answer(200, " \n\t "), false, "Error checking for app update: empty SHA256 response"},
      {"404", Answer(404, local), false, "level=error msg=\"Error checking for app update: 404 Not Found\""},
  };
  for (const Case& c : cases) {
    // Each case gets a new log file so that its line can be counted by itself. The fixture's
    // logger_ still has the removed file open, so a logger on the new file is needed.
    std::filesystem::remove(logPath_);
    Logger logger(*platform::File::open(logPath_, platform::OpenMode::kAppend, 0666), nullptr);
    server_.set("/dist/ZentarvikLauncher.sha256", c.answer);
    const UpdateCheck check = isAppUpdateAvailable(logger, url(), system_);
    EXPECT_EQ(check.available, c.available) << c.label;
    // For refused answers this line is the real check: available is false for an equal digest too,
    // and the log alone tells the two apart.
    EXPECT_EQ(test::countOf(readFile(logPath_), c.logged), 1u) << c.label << "\n" << readFile(logPath_);
  }
}

TEST_F(SelfUpdate, TooManyRedirectsIsAFailedCheck) {
  // Hops 0 to 10 each redirect to the next, which makes 11 redirects, one more than the 10
  // allowed.
  for (int i = 0; i < 11; ++i) {
    server_.set("/hop" + std::to_string(i) + ".sha256", Answer(302, "", "/hop" + std::to_string(i + 1) + ".sha256"));
  }
  // The end of the chain holds a valid digest that differs from the local one. Following the whole
  // chain would therefore report an update, and the expected false shows that it stopped earlier.
  server_.set("/hop11.sha256", test::digestOf("x"));
  EXPECT_FALSE(isAppUpdateAvailable(logger_, server_.url("/hop0"), system_).available);
  EXPECT_NE(log().find("Error checking for app update: o servidor redirecionou a transferencia vezes demais "
                       "(Maximum (10) redirects followed)"),
            std::string::npos)
      << log();
}

TEST_F(SelfUpdate, AppliesAndRestartsWithTheSameArguments) {
  ASSERT_TRUE(doUpdate(logger_, url(), false, {"--a", "b c"}, system_).has_value());
  EXPECT_EQ(readFile(executable_), kNewBuild);
  EXPECT_EQ(folderNames(), std::vector<std::string>{"ZentarvikLauncher"}) << "no .new or .old left";
  // The downloaded file takes the old one's place and has to be runnable, or the restart would
  // fail.
  EXPECT_EQ(std::filesystem::status(executable_).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  // "b c" stays one argument, so the command isn't passed through a shell or split at spaces.
  EXPECT_EQ(started_, (std::vector<std::string>{executable_.string(), "--a", "b c"}));
  EXPECT_EQ(exitStatus_, 0);
  // The last entry ends with a newline, so the path must close its log line; it is written without
  // quotes, unlike the messages that contain spaces.
  for (const std::string& line :
       {"msg=\"Checking for updates at " + url() + "\"", std::string("msg=\"Applying update\""),
        "msg=\"Original executable: " + executable_.string() + "\"",
        std::string("msg=\"Update applied successfully - restarting...\""),
        "level=info msg=" + executable_.string() + "\n"}) {
    EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
  }
}

TEST_F(SelfUpdate, NoUpdateWhenTheServerHasNoExecutable) {
  // The checksum file is still there and announces a different build, so the check finds an update
  // and the download finds nothing. That counts as success without an update, not as a failure.
  server_.remove("/dist/ZentarvikLauncher");
  ASSERT_TRUE(doUpdate(logger_, url(), false, {}, system_).has_value());
  EXPECT_NE(log().find("level=info msg=\"No update available\""), std::string::npos);
  EXPECT_EQ(readFile(executable_), kOldBuild);
  EXPECT_FALSE(exitStatus_.has_value());
}

// What an update on Windows leaves behind (the running file, hidden) goes at
// the next start, with or without an update.
TEST_F(SelfUpdate, ALeftoverOldBuildIsRemovedByTheNextStart) {
  writeFile(folder_.path() / ".ZentarvikLauncher.old", kOldBuild);
  // Publishing the build that is already running means no update is applied, so the removal can't
  // be a side effect of one.
  publish(kOldBuild);
  ASSERT_TRUE(doUpdate(logger_, url(), false, {}, system_).has_value());
  EXPECT_EQ(folderNames(), std::vector<std::string>{"ZentarvikLauncher"});
  EXPECT_TRUE(started_.empty());
}

TEST_F(SelfUpdate, WrongBytesChangeNothingOnDisk) {
  // The checksum file promises the new build while the server sends other bytes, so the mismatch
  // appears only after the download.
  publish("tampered", test::digestOf(kNewBuild));
  const auto updated = doUpdate(logger_, url(), false, {}, system_);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().text(), "Updated file has wrong checksum. Expected: " + test::digestOf(kNewBuild) +
                                        ", got: " + test::digestOf("tampered"));
  // The rejected download must be gone as well, not just kept from replacing the executable.
  EXPECT_EQ(folderNames(), std::vector<std::string>{"ZentarvikLauncher"});
  EXPECT_EQ(readFile(executable_), kOldBuild);
  EXPECT_TRUE(started_.empty());
}

// A launcher its player can't replace (a package manager owns it) tells the
// player the server has another build, and never downloads it.
TEST_F(SelfUpdate, ALauncherThePlayerCantReplaceAnnouncesANewerBuildOnly) {
  // Replaced by an answer instead of changing the folder's mode, because root can write to a
  // folder whatever its mode says.
  system_.canWriteFolder = [](const std::filesystem::path&) { return false; };
  const auto announced = doUpdate(logger_, url(), false, {}, system_);
  ASSERT_TRUE(announced.has_value()) << announced.error().text();
  EXPECT_EQ(announced->playerNotice,
            "Uma nova versão do launcher está disponível. Atualize-o pelo gerenciador de pacotes do sistema.");
  // The checksum file alone is enough to know that the builds differ, so not one byte of the
  // executable is fetched.
  EXPECT_EQ(server_.bytesServed("/dist/ZentarvikLauncher"), 0u);
  EXPECT_EQ(readFile(executable_), kOldBuild);
  EXPECT_TRUE(started_.empty());
  EXPECT_NE(log().find("msg=\"Skipping update: "), std::string::npos) << "the log keeps its line";

  // With equal digests the unwritable folder no longer matters to the player, and the notice stays
  // empty.
  publish(kOldBuild);
  const auto same = doUpdate(logger_, url(), false, {}, system_);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->playerNotice, "") << "the same build: nothing to tell";
}

TEST_F(SelfUpdate, DevelopmentSendsNoRequest) {
  ASSERT_TRUE(doUpdate(logger_, url(), true, {}, system_).has_value());
  // The first call is in development through its argument, the second through the marker file
  // alone. Each writes one line, hence the count of two further down.
  writeFile(system_.developmentMarker, "");
  ASSERT_TRUE(doUpdate(logger_, url(), false, {}, system_).has_value());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(test::countOf(log(), "msg=\"Skipping update check in dev mode\""), 2u);
  EXPECT_EQ(readFile(executable_), kOldBuild);
}

TEST_F(SelfUpdate, AMoveInHeldUpForAMomentIsTriedAgain) {
  // Without kEveryTime the fault passes, so a repeated rename gets through. The player sees no
  // notice, because the update did succeed in the end.
  test::FaultyFileSystem failing({test::renameOf(".ZentarvikLauncher.new")});
  system_.fileSystem = &failing;
  const auto updated = doUpdate(logger_, url(), false, {}, system_);
  ASSERT_TRUE(updated.has_value()) << updated.error().text();
  EXPECT_EQ(updated->playerNotice, "");
  EXPECT_EQ(readFile(executable_), kNewBuild);
  EXPECT_EQ(exitStatus_, 0);
}

// A build that can't be moved in (an antivirus holding it) leaves the
// running one in place: start-up goes on and the page tells the player.
TEST_F(SelfUpdate, AMoveInThatKeepsFailingIsRolledBackAndStartUpGoesOn) {
  test::FaultyFileSystem failing({test::renameOf(".ZentarvikLauncher.new", test::kEveryTime)});
  system_.fileSystem = &failing;
  // Limits how long the rename is repeated: long enough here for more than one attempt, short
  // enough not to hold up the test.
  system_.renamePatience = std::chrono::milliseconds(300);
  ConfigStore config;
  // Takes the base address and finds the executable beneath it, whereas doUpdate is given the
  // executable's own address.
  const StartupSelfUpdate startup = runStartupSelfUpdate(logger_, config, server_.url("/dist/"), {}, system_);
  // An empty status tells the caller to go on starting; a number tells it to end with that number.
  EXPECT_FALSE(startup.exitStatus.has_value());
  EXPECT_NE(startup.playerNotice.find("Não foi possível atualizar o launcher agora"), std::string::npos);
  // The old build had already been moved aside when the new one failed to move in, so finding it
  // here means that it was moved back.
  EXPECT_EQ(readFile(executable_), kOldBuild);
  EXPECT_FALSE(exitStatus_.has_value());
  EXPECT_TRUE(started_.empty());
  EXPECT_NE(
      log().find("level=error msg=\"Failed to update: rename " + (folder_.path() / ".ZentarvikLauncher.new").string()),
      std::string::npos)
      << log();
  EXPECT_EQ(log().find("Failed to rollback"), std::string::npos);
  // Counts the renames that met the first rule of the list.
  EXPECT_GT(failing.matched(0), 1) << "tried again before giving up";
}

TEST_F(SelfUpdate, AFailedRollbackIsLoggedWithBothErrorsKept) {
  // The rules go by the name being moved. Setting the running build aside moves ZentarvikLauncher
  // and still works; then the new build can't move in and the old one can't move back.
  test::FaultyFileSystem failing({test::renameOf(".ZentarvikLauncher.new", test::kEveryTime),
                                  test::renameOf(".ZentarvikLauncher.old", test::kEveryTime)});
  system_.fileSystem = &failing;
  system_.renamePatience = std::chrono::milliseconds(0);
  ConfigStore config;
  // With no executable left at its path, start-up can't simply go on as it does after a successful
  // rollback, so it ends with 1.
  EXPECT_EQ(runStartupSelfUpdate(logger_, config, server_.url("/dist/"), {}, system_).exitStatus, 1);
  EXPECT_NE(log().find("level=error msg=\"Failed to rollback from bad update: rename " +
                       (folder_.path() / ".ZentarvikLauncher.old").string()),
            std::string::npos)
      << log();
  EXPECT_FALSE(std::filesystem::exists(executable_));
  // The old build isn't lost: its bytes remain under the hidden name, from which it can still be
  // restored by hand.
  EXPECT_EQ(readFile(folder_.path() / ".ZentarvikLauncher.old"), kOldBuild);
}

TEST_F(SelfUpdate, ANewBuildThatCannotStartIsReported) {
  system_.startProcess = [](const std::filesystem::path&, const std::vector<std::string>&) -> Result<void> {
    return fail(Error("fork/exec x: exec format error"));
  };
  const auto updated = doUpdate(logger_, url(), false, {}, system_);
  ASSERT_FALSE(updated.has_value());
  EXPECT_NE(log().find("level=error msg=\"Failed to fork: fork/exec x: exec format error\""), std::string::npos);
  // A failed start isn't rolled back: the new build stays in place, and exit isn't called, so the
  // caller learns of the failure through the returned error.
  EXPECT_EQ(readFile(executable_), kNewBuild);
  EXPECT_FALSE(exitStatus_.has_value());
}

TEST_F(SelfUpdate, TransportFailureOfTheExecutableEndsStartUp) {
  TempDir home;
  ConfigStore config;
  // The checksum is served as usual and announces an update, but the download is sent to a
  // loopback port where no server is expected. A connection that fails ends start-up with 1,
  // unlike an executable the server says it doesn't have, which counts as no update.
  server_.set("/dist/ZentarvikLauncher", Answer(302, "", "http://127.0.0.1:1/gone"));
  EXPECT_EQ(runStartupSelfUpdate(logger_, config, server_.url("/dist/"), {}, system_).exitStatus, 1);
  EXPECT_NE(log().find("level=error msg=\"Failed to update: "), std::string::npos) << log();
  EXPECT_NE(log().find("(Failed to connect to 127.0.0.1 port 1"), std::string::npos)
      << "the transport's words stay in the log";
}

// The whole cycle with real programs: build A, served build B, restarts into B.
TEST(SelfUpdateCycle, OldBuildRestartsIntoTheNewOneWithItsArguments) {
  // The probes are separate processes that find their config through this home, so both builds
  // write to the same launcher.log.
  test::TempHome home;
  TempDir folder;
  const auto running = folder.path() / "ZentarvikLauncher";
  std::filesystem::copy_file(SELF_UPDATE_PROBE_A, running);
  const std::string newBuild = readFile(SELF_UPDATE_PROBE_B);
  ScriptedServer server;
  server.set("/dist/ZentarvikLauncher", newBuild);
  server.set("/dist/ZentarvikLauncher.sha256", test::digestOf(newBuild) + "  ZentarvikLauncher\n");
  writeFile(home.configFolder() / "config.toml", "base_url = '" + server.url("/dist/") + "'\n");
  const auto output = folder.path() / "probe.out";

  // In a folder without the development marker, wherever the tests run.
  const auto first = test::runProcess({running.string(), "--flag", "two words"}, {{"PROBE_OUTPUT", output.string()}},
                                      folder.path().string());
  EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
  // The probe appends a line with its build's letter and its arguments. Build A would have added a
  // line of its own had it run on after starting B.
  EXPECT_EQ(readFile(output), "B --flag two words\n") << "only the new build ran past the update";
  // Compared inside EXPECT_TRUE so that a failure doesn't print two whole executables.
  EXPECT_TRUE(readFile(running) == newBuild);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".ZentarvikLauncher.old"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".ZentarvikLauncher.new"));
  const std::string log = readFile(home.cacheFolder() / "launcher.log");
  for (const char* line :
       {"Local SHA256", "Remote SHA256", "Applying update", "Update applied successfully - restarting..."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }

  // Now build B is both installed and published, so it goes straight on without a restart. The
  // output gains one line, and "Applying update" stays at one in the shared log.
  const auto second =
      test::runProcess({running.string(), "again"}, {{"PROBE_OUTPUT", output.string()}}, folder.path().string());
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_EQ(readFile(output), "B --flag two words\nB again\n");
  EXPECT_EQ(test::countOf(readFile(home.cacheFolder() / "launcher.log"), "Applying update"), 1u);
}

// A build trusting a key, against a distribution the publisher signed and
// serves: it restarts into the signed build, and a build slipped in beside
// the statement (with a matching .sha256) is never run.
TEST(SelfUpdateCycle, ASignedBuildReplacesTheLauncherAndAnUnsignedOneNeverRuns) {
  test::TempHome home;
  TempDir work;
  const auto dist = work.path() / "dist";
  // A small client and asset tree, just enough for the publisher to build and sign a distribution
  // around the probe.
  writeFile(work.path() / "client/bin/otclient", "client");
  writeFile(work.path() / "client/init.lua", "");
  writeFile(work.path() / "client/modules/game.lua", "");
  writeFile(work.path() / "assets/data/data.txt", "data");
  const auto published =
      test::runProcess({LAUNCHER_PUBLISH_PATH, "build", "--client", (work.path() / "client").string(), "--assets",
                        (work.path() / "assets").string(), "--out", dist.string(), "--launcher", SELF_UPDATE_PROBE_B,
                        "--sign-key", TEST_RELEASE_SECRET_KEY});
  ASSERT_EQ(published.exitStatus, 0) << published.err;
  // Port 0 lets the system choose a free port, so the address has to be read from the server's
  // first line before the config can be written.
  test::BackgroundProcess server({LAUNCHER_PUBLISH_PATH, "serve", dist.string(), "--port", "0"});
  std::smatch match;
  const auto line = server.readLine();
  ASSERT_TRUE(line && std::regex_search(*line, match, std::regex(R"(http://127\.0\.0\.1:\d+/)")));
  writeFile(home.configFolder() / "config.toml", "base_url = '" + match[0].str() + "'\n");
  const auto output = work.path() / "probe.out";
  // Copies the signed build A into a new folder on each call, so the second run starts from A
  // again and not from the B that the first run installed.
  const auto runningIn = [&](const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(SIGNED_PROBE_A, folder / "ZentarvikLauncher");
    return test::runProcess({(folder / "ZentarvikLauncher").string(), "go"}, {{"PROBE_OUTPUT", output.string()}},
                            folder.string());
  };

  const auto signedRun = runningIn(work.path() / "first");
  EXPECT_EQ(signedRun.exitStatus, 0) << signedRun.err;
  EXPECT_EQ(readFile(output), "B go\n");

  const std::string other = readFile(SELF_UPDATE_PROBE_A) + "changed";
  writeFile(dist / "ZentarvikLauncher", other);
  // The digest fits the slipped-in file, so the checksum comparison alone would accept it. The
  // signed statement in dist isn't rebuilt and still describes the earlier build, which is what
  // the refusal rests on.
  writeFile(dist / "ZentarvikLauncher.sha256", test::digestOf(other) + "  ZentarvikLauncher\n");
  const auto refusedRun = runningIn(work.path() / "second");
  // A refused update doesn't stop the launcher: the installed build carries on and ends normally.
  EXPECT_EQ(refusedRun.exitStatus, 0) << refusedRun.err;
  EXPECT_EQ(readFile(output), "B go\nA go\n") << "the running build went on";
  // Shows on disk what the output suggests: the executable in the second folder is byte for byte
  // the one copied there.
  EXPECT_EQ(readFile(work.path() / "second/ZentarvikLauncher"), readFile(SIGNED_PROBE_A));
  EXPECT_NE(readFile(home.cacheFolder() / "launcher.log")
                .find("Self-update refused: o launcher publicado nao confere com a distribuicao assinada"),
            std::string::npos);
  // An interrupt is the normal way to end the server, so it must report 0 and not death by signal.
  EXPECT_EQ(server.stop(SIGINT), 0);
}

}  // namespace
}  // namespace launcher
