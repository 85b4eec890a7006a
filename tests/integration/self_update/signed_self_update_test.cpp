// The self-update of a build that trusts a key, against a real local server:
// only the build the publisher's signed statement names replaces the running
// one; any other is refused, and the running build goes on.

#include <gtest/gtest.h>

#include <functional>

#include "build_settings.h"
#include "core/own_files.h"
#include "core/release_statement.h"
#include "core/release_verifier.h"
#include "core/sha256.h"
#include "core/utc_time.h"
#include "self_update/self_update.h"
#include "support/scripted_server.h"
#include "support/temp_home.h"
#include "support/text.h"
#include "tools/publish/release_signing.h"

namespace launcher {
namespace {

using test::Answer;
using test::readFile;
using test::writeFile;

// A launcher's folder, its log folder, a server and the update's system calls, new for each test.
// The tests call doUpdate with system_ and then look at what it left: the executable, the log, the
// notice and the exit status.
class SignedSelfUpdate : public testing::Test {
 protected:
  SignedSelfUpdate() {
    writeFile(executable_, kOldBuild);
    // Starts from the real system, trusting the test publisher's key, and then replaces what would
    // act on the test program itself: its path, the start of a process and the exit.
    system_ = realSelfUpdateSystem({publisher_.publicKey()}, logFolder_.path());
    system_.executablePath = [this]() -> Result<std::filesystem::path> { return executable_; };
    // Reports success without starting anything, so an installed update goes on as if the new
    // build had been launched.
    system_.startProcess = [](const std::filesystem::path&, const std::vector<std::string>&) -> Result<void> {
      return {};
    };
    // Unlike a real exit this one returns, so doUpdate comes back to the test, which can then read
    // the status.
    system_.exit = [this](int status) { exitStatus_ = status; };
    // Nothing creates this file in the fresh folder, so the marker is absent whatever the machine
    // running the tests holds.
    system_.developmentMarker = folder_.path() / "no-such-marker";
  }

  // A fixed seed gives the same key pair on each run, so a failure can be repeated.
  static publish::SecretKey publisherKey() {
    std::array<uint8_t, 32> seed{};
    seed.fill(5);
    return publish::SecretKey::fromSeed(seed);
  }

  // The build on the server with its .sha256, and a statement naming `named`.
  void publish(const std::string& served, const std::string& named) {
    // The server may hand out other bytes than the ones described: the .sha256 and the statement
    // below both describe `named`. A test that wants the .sha256 to disagree with the statement
    // sets it again after this call.
    server_.set("/dist/ZentarvikLauncher", served);
    server_.set("/dist/ZentarvikLauncher.sha256", test::digestOf(named) + "  ZentarvikLauncher\n");
    ReleaseStatement statement;
    statement.product = build::kProduct;
    statement.os = std::string(platform::osWord());
    statement.sequence = 3;
    statement.issued = utcNow();
    // The statement is valid for an hour from now, so no test here meets an expired one.
    statement.expires = utcNow() + 3600;
    statement.files["ZentarvikLauncher"] = FileFact{static_cast<int64_t>(named.size()), sha256Of(named), ""};
    const std::string bytes = renderStatement(statement);
    // The signature is made over the very bytes placed in the document; rendering the statement a
    // second time for signing could give other bytes, such as a later issue time.
    server_.set(statementPath_, renderStatementDocument(bytes, {publisher_.sign(bytes)}));
  }

  std::string log() const { return readFile(logFolder_.path() / "launcher.log"); }

  // The two builds differ in length as well as in content, 1010 against 2010 bytes, so neither can
  // pass for the other by its size.
  const std::string kOldBuild = "old build\x7f" + std::string(1000, 'o');
  const std::string kNewBuild = "new build\x7f" + std::string(2000, 'n');
  const publish::SecretKey publisher_ = publisherKey();
  const std::string statementPath_ = "/dist/" + releaseStatementName(platform::osWord());
  // Members are built in the order they are declared: folder_ must stand before executable_ and
  // logFolder_ before logger_, since the later one uses the path of the earlier one.
  test::TempDir folder_;
  std::filesystem::path executable_ = folder_.path() / "ZentarvikLauncher";
  test::TempDir logFolder_;
  Logger logger_{*platform::File::open(logFolder_.path() / "launcher.log", platform::OpenMode::kAppend, 0666), nullptr};
  test::ScriptedServer server_;
  SelfUpdateSystem system_;
  // Empty until the launcher asks to exit, which tells "went on running" apart from an exit with
  // status 0.
  std::optional<int> exitStatus_;
};

// Only a build the publisher vouches for is announced by a launcher that
// can't replace itself: the statement decides, not the .sha256.
TEST_F(SignedSelfUpdate, OnlyASignedBuildIsAnnounced) {
  // Stands for a launcher installed by the system's package manager: it can't replace itself, so
  // all it can do is tell the player.
  system_.canWriteFolder = [](const std::filesystem::path&) { return false; };
  // The statement names the running build, while the served file and, after the next line, the
  // .sha256 agree on the new one. Going by the checksum alone would announce it.
  publish(kNewBuild, kOldBuild);
  server_.set("/dist/ZentarvikLauncher.sha256", test::digestOf(kNewBuild) + "  ZentarvikLauncher\n");
  const auto unvouched = doUpdate(logger_, server_.url("/dist/ZentarvikLauncher"), false, {}, system_);
  ASSERT_TRUE(unvouched.has_value());
  EXPECT_EQ(unvouched->playerNotice, "");
  publish(kNewBuild, kNewBuild);
  const auto vouched = doUpdate(logger_, server_.url("/dist/ZentarvikLauncher"), false, {}, system_);
  ASSERT_TRUE(vouched.has_value());
  EXPECT_EQ(vouched->playerNotice,
            "Uma nova versão do launcher está disponível. Atualize-o pelo gerenciador de pacotes do sistema.");
  EXPECT_EQ(readFile(executable_), kOldBuild);
  EXPECT_FALSE(std::filesystem::exists(logFolder_.path() / own::kAcceptedReleaseFile)) << "nothing was installed";
}

// A server that keeps answering the running build's digest in the .sha256
// (or nothing) while the signed statement names a newer build can't keep
// the player on the old launcher unnoticed: what can't be installed now is
// logged with why, and the player is told.
TEST_F(SignedSelfUpdate, ANewerSignedBuildThatCantBeInstalledIsNeverKeptQuiet) {
  const struct {
    std::string label;
    std::function<void()> serve;
    std::string logged;
  } cases[] = {
      {"the .sha256 still names the running build",
       [&] {
         // The order matters in these cases: publish() sets all three paths, so the answer that is
         // to differ has to be set after it.
         publish(kNewBuild, kNewBuild);
         server_.set("/dist/ZentarvikLauncher.sha256", test::digestOf(kOldBuild) + "  ZentarvikLauncher\n");
       },
       "Self-update refused: o launcher publicado nao confere com a distribuicao assinada"},
      {"no .sha256 at all",
       [&] {
         publish(kNewBuild, kNewBuild);
         server_.set("/dist/ZentarvikLauncher.sha256", Answer(404, ""));
       },
       "Self-update refused: o launcher publicado nao confere com a distribuicao assinada"},
      {"the signed build not served",
       [&] {
         publish(kNewBuild, kNewBuild);
         server_.set("/dist/ZentarvikLauncher", Answer(404, ""));
       },
       "Self-update refused: the signed launcher build is not served: 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.serve();
    // The log grows over the cases and the first two log the same text, so the count is taken
    // before each run: the second case starts at 1 and must end at 2.
    const size_t loggedBefore = test::countOf(log(), c.logged);
    const auto updated = doUpdate(logger_, server_.url("/dist/ZentarvikLauncher"), false, {}, system_);
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->playerNotice,
              "Uma nova versão do launcher foi publicada, mas não pôde ser instalada agora. Esta versão continua "
              "funcionando; a atualização será tentada de novo na próxima abertura.");
    EXPECT_EQ(test::countOf(log(), c.logged), loggedBefore + 1) << log();
    EXPECT_EQ(readFile(executable_), kOldBuild);
    // No exit was asked for, so the old build goes on to start as usual.
    EXPECT_FALSE(exitStatus_.has_value());
  }
  // The statement naming the running build: nothing to say, whatever the .sha256 claims.
  publish(kNewBuild, kOldBuild);
  server_.set("/dist/ZentarvikLauncher.sha256", test::digestOf(kNewBuild) + "  ZentarvikLauncher\n");
  const auto current = doUpdate(logger_, server_.url("/dist/ZentarvikLauncher"), false, {}, system_);
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->playerNotice, "");
  EXPECT_EQ(readFile(executable_), kOldBuild);
}

TEST_F(SignedSelfUpdate, OnlyTheSignedBuildIsInstalled) {
  const std::filesystem::path record = logFolder_.path() / own::kAcceptedReleaseFile;
  struct Case {
    std::string label;
    std::function<void()> serve;
    std::string refusal;  // "" when the new build is installed
  };
  const std::vector<Case> cases = {
      {"a build with a matching .sha256 that the statement does not name",
       [&] {
         // The statement names a third build, neither the running nor the served one. The .sha256
         // is then made to match the served file, so the statement is all that stands against it.
         publish(kNewBuild, "the publisher's real build");
         server_.set("/dist/ZentarvikLauncher.sha256", test::digestOf(kNewBuild) + "  ZentarvikLauncher\n");
       },
       "o launcher publicado nao confere com a distribuicao assinada"},
      {"no statement",
       [&] {
         publish(kNewBuild, kNewBuild);
         server_.set(statementPath_, Answer(404, ""));
       },
       "nao foi possivel baixar " + releaseStatementName(platform::osWord()) + ": servidor respondeu 404 Not Found"},
      {"bytes other than the build both name", [&] { publish("tampered", kNewBuild); },
       "o arquivo ZentarvikLauncher nao confere com a distribuicao assinada"},
      {"the build the statement names", [&] { publish(kNewBuild, kNewBuild); }, ""},
  };
  // The case that installs must stay last: it replaces the executable, sets exitStatus_ and writes
  // the record, and the refusals before it check that none of that has happened.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.serve();
    ASSERT_TRUE(doUpdate(logger_, server_.url("/dist/ZentarvikLauncher"), false, {}, system_).has_value())
        << "a refusal never ends start-up";
    if (c.refusal.empty()) {
      EXPECT_EQ(readFile(executable_), kNewBuild);
      EXPECT_EQ(exitStatus_, 0);
      // The sequence of the accepted statement, 3 from publish(), is put on record once the build
      // is installed.
      EXPECT_NE(readFile(record).find("\"sequence\":3"), std::string::npos);
    } else {
      EXPECT_EQ(readFile(executable_), kOldBuild);
      EXPECT_FALSE(exitStatus_.has_value());
      // The whole log is counted, not this case's part of it; that gives 1 because the refusals in
      // the table all differ in their text.
      EXPECT_EQ(test::countOf(log(), "level=error msg=\"Self-update refused: " + c.refusal), 1u) << log();
      EXPECT_FALSE(std::filesystem::exists(record));
    }
    // Neither the downloaded build nor the set-aside old one may stay beside the executable,
    // whether the update was installed or refused.
    for (const char* leftover : {".ZentarvikLauncher.new", ".ZentarvikLauncher.old"}) {
      EXPECT_FALSE(std::filesystem::exists(folder_.path() / leftover));
    }
  }
}

}  // namespace
}  // namespace launcher
