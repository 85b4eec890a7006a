// Update and Repair end to end in one process: the publisher's distribution,
// a real server, the transactional installer and its faults.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/json_args.h"
#include "platform/platform.h"
#include "support/manifest_names.h"
#include "support/text.h"
#include "support/distribution.h"
#include "support/faulty_file_system.h"
#include "support/run_process.h"
#include "support/test_app.h"
#include "support/wait.h"

namespace launcher {
namespace {

using test::Answer;
using test::Distribution;
using test::FileContents;
using test::installedAs;
using test::readFile;
using test::TestApp;
using test::eventually;
using test::writeFile;

// Runs here install a few small files from a local server; far longer means stuck.
constexpr std::chrono::seconds kRunDeadline{60};

// Each file gets its own length and filler letter: f3 with salt "v1-" is "v1-3" followed by 1000 +
// 3 * 37 = 1111 times 'd'. Salts of equal length give files of equal size, so "v1-" and "v2-" sets
// differ in content only, and a test that swaps them depends on the hashes being compared.
FileContents numberedFiles(const std::string& folder, int howMany, const std::string& salt) {
  FileContents files;
  for (int i = 0; i < howMany; ++i) {
    files[folder + "/f" + std::to_string(i) + ".dat"] = salt + std::to_string(i) + std::string(1000 + i * 37, 'a' + i % 26);
  }
  return files;
}

// Each test starts with a published distribution and an empty installation. client_ and assets_
// hold what the test expects to be installed, so a test that publishes new contents updates them
// as well, or keeps the old set aside to compare after a failure.
class Install : public testing::Test {
 protected:
  // The body runs after app_ has been built, so the App starts before anything is published and
  // learns of the files only when it fetches the manifests. Three client files and twelve assets
  // make the 15 that the tests count.
  Install() {
    client_ = {{"bin/otclient", "client build 1"}, {"init.lua", "print(1)"}, {"modules/m.lua", "return {}"}};
    assets_ = numberedFiles("data", 12, "v1-");
    dist_.publish(client_, assets_);
  }

  // Update (or Repair) and wait for the background run to end.
  Result<void> runToEnd(bool repair = false) {
    // repair() fetches the manifests itself and reports when it can't; before an update they are
    // fetched here, so that update() sees what was published last.
    if (!repair) {
      if (auto refreshed = app_->installer().refreshManifests(); !refreshed) return refreshed;
    }
    // An error here means that no run was started. Once one has started, its outcome shows only in
    // updateFailed() and lastError(), which are read after updateInProgress() has turned false.
    if (auto started = repair ? app_->installer().repair() : app_->installer().update(); !started) return started;
    if (!eventually([&] { return !app_->installer().updateInProgress(); }, kRunDeadline)) return fail(Error("the run never ended"));
    if (app_->installer().updateFailed()) return fail(Error(app_->lastError().text()));
    return {};
  }
  // Serves the packages whose path starts with `prefix` slowly, in small chunks.
  void slowDown(size_t chunkSize, std::chrono::milliseconds pause, const std::string& prefix = "") {
    // This replaces the answers for packages already published, so it comes after publish(). The
    // bodies are packed again from client_ and assets_, and at() throws if these no longer hold a
    // published path. The empty prefix matches every package.
    for (const ManifestEntry& entry : dist_.entries()) {
      if (!entry.localFile.starts_with(prefix)) continue;
      Answer answer(200, test::lzmaOf(everything().at(entry.localFile)));
      answer.withoutContentLength = true;
      answer.chunkSize = chunkSize;
      answer.pause = pause;
      dist_.server.set("/dist/" + entry.url, answer);
    }
  }
  // The client manifest lists an assets entry as well, with its own hashes
  // or with another file's.
  void listInClientToo(const std::string& path, const std::string& hashesOf = "") {
    // The manifests are read from the published site, but the changed one is only set as the
    // server's answer; the file on the site stays as it was. A path that no assets entry has
    // leaves the list unchanged.
    Json client = Json::parse(readFile(dist_.site() / test::kClientManifest));
    const Json assets = Json::parse(readFile(dist_.site() / test::kAssetsManifest));
    for (const Json& entry : assets["files"]) {
      if (entry["localfile"] != path) continue;
      Json copy = entry;
      // Only the two hashes are taken from the other file. Path, URL and sizes stay those of the
      // assets entry, so the two manifests disagree about the content of one path.
      if (!hashesOf.empty()) {
        for (const Json& other : client["files"]) {
          if (other["localfile"] != hashesOf) continue;
          copy["unpackedhash"] = other["unpackedhash"];
          copy["packedhash"] = other["packedhash"];
        }
      }
      client["files"].push_back(copy);
    }
    dist_.server.set("/dist/" + test::kClientManifest, client.dump());
  }
  // `first` is the length of the request list noted earlier, so only later requests are looked at;
  // 0 counts from the server's start. Manifest requests are left out.
  size_t packageRequestsSince(size_t first) const {
    const auto requests = dist_.server.requests();
    return static_cast<size_t>(std::count_if(requests.begin() + static_cast<long>(first), requests.end(),
                                             [](const std::string& r) { return r.starts_with("/dist/packages/"); }));
  }
  std::filesystem::path folder() const { return app_.appDirectory(); }
  // Only the presence of the file counts, not what is in it. exists() follows links, so a link at
  // this place counts while its target exists.
  bool marker() const { return std::filesystem::exists(folder() / ".launcher-update/repair-required"); }
  FileContents everything() const {
    FileContents all = assets_;
    // insert() keeps what is already there, so for a path in both maps the assets' content would
    // win. The fixture's own sets share no path.
    all.insert(client_.begin(), client_.end());
    return all;
  }

  FileContents client_;
  FileContents assets_;
  Distribution dist_;
  // Declared after dist_ because it takes the server's address from it. Members are destroyed in
  // reverse, so the App is gone before the server it talks to.
  TestApp app_{dist_.baseUrl()};
};

TEST_F(Install, ASuccessfulRunInstallsEverythingAndLeavesNothingBehind) {
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
  EXPECT_FALSE(std::filesystem::exists(folder() / ".launcher-update/staging"));
  EXPECT_FALSE(std::filesystem::exists(folder() / ".launcher-update/backup"));
  EXPECT_FALSE(marker());
  // 3 client files and 12 assets.
  EXPECT_EQ(app_->installer().counters.totalFiles.load(), 15);
  EXPECT_EQ(app_->installer().counters.downloadedFiles.load(), app_->installer().counters.totalFiles.load());
  int64_t packed = 0;
  for (const ManifestEntry& entry : dist_.entries()) packed += entry.packedSize;
  // The byte total is that of the packed files, as they are transferred, not of the unpacked ones
  // that end up on disk.
  EXPECT_EQ(app_->installer().counters.totalBytes.load(), packed);
  EXPECT_EQ(app_->lastError().text(), "");
  EXPECT_EQ(test::countOf(app_.log(), "level=info msg=\"Transactional update installed successfully: 15 files\""), 1u);
  EXPECT_TRUE(app_->installer().filesToUpdate()->empty());
}

TEST_F(Install, NothingToDoClearsTheFailureAndStartsNothing) {
  ASSERT_TRUE(runToEnd().has_value());
  // A run that fails, then the server goes back to what is installed.
  dist_.publish(client_, numberedFiles("data", 12, "v2-"), 2);
  // Set after publish(), so that one changed file is missing while the manifest still lists it.
  dist_.server.set("/dist/packages/data/f5.dat.lzma", Answer(404, "gone"));
  ASSERT_FALSE(runToEnd().has_value());
  // assets_ was never changed in this test, so this publishes exactly what the first run
  // installed.
  dist_.publish(client_, assets_, 3);
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  // A mark no run would leave: a started run sets the total to its own number of files, so 99
  // still standing at the end shows that none was started.
  app_->installer().counters.totalFiles = 99;
  ASSERT_TRUE(app_->installer().update().has_value());
  EXPECT_FALSE(app_->installer().updateFailed());
  EXPECT_FALSE(app_->installer().updateInProgress());
  EXPECT_EQ(app_->installer().counters.totalFiles.load(), 99);
}

TEST_F(Install, ASecondUpdateDuringARunIsRefused) {
  // Without the delay the first run could be over before the second update() is called, and that
  // call would then be accepted.
  slowDown(64, std::chrono::milliseconds(5));
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  ASSERT_TRUE(app_->installer().update().has_value());
  const auto second = app_->installer().update();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "uma atualizacao ja esta em andamento");
  // The refusal goes to the caller only. Stored as the last error, it would look like a failure of
  // the run that is still working.
  EXPECT_EQ(app_->lastError().text(), "");
  EXPECT_EQ(app_->clientLauncher().play(false).error().text(), "aguarde a atualizacao terminar antes de jogar");
  ASSERT_TRUE(eventually([&] { return !app_->installer().updateInProgress(); }, kRunDeadline));
  EXPECT_FALSE(app_->installer().updateFailed()) << app_->lastError().text();
}

TEST_F(Install, RepairInstallsAssetsFirstThenTheClient) {
  ASSERT_TRUE(runToEnd().has_value());
  // With a single transfer at a time, the order of the requests is the order in which the
  // installer takes the files.
  app_->settings().setParallel(1);
  const size_t before = dist_.server.requests().size();
  ASSERT_TRUE(runToEnd(true).has_value());
  EXPECT_EQ(test::countOf(app_.log(), "msg=\"Full repair requested: 15 files\""), 1u);
  const auto requests = dist_.server.requests();
  std::vector<std::string> packages(requests.begin() + static_cast<long>(before), requests.end());
  packages.erase(std::remove_if(packages.begin(), packages.end(),
                                [](const std::string& r) { return !r.starts_with("/dist/packages/"); }),
                 packages.end());
  // An ASSERT, because the loop below indexes the first twelve.
  ASSERT_EQ(packages.size(), 15u);
  // The twelve assets fill the first places, which leaves the last three to the client's files.
  for (size_t i = 0; i < 12; ++i) EXPECT_TRUE(packages[i].starts_with("/dist/packages/data/")) << packages[i];
  EXPECT_TRUE(installedAs(folder(), everything()));
}

TEST_F(Install, RepairWithoutTheServerStartsNothing) {
  // A second App with its own address, on a port where no server is expected; the fixture's server
  // and App take no part.
  TestApp unreachable("http://127.0.0.1:1/");
  const auto repaired = unreachable->installer().repair();
  ASSERT_FALSE(repaired.has_value());
  // Only the start is compared, since the rest is the reason given for the failed connection.
  EXPECT_TRUE(repaired.error().text().starts_with(
      "nao foi possivel reparar: os manifestos nao puderam ser atualizados: nao foi possivel baixar " + test::kClientManifest + ": "));
  // Unlike the refusal of a second update, this failure is stored as the last error too.
  EXPECT_EQ(unreachable->lastError().text(), repaired.error().text());
  EXPECT_FALSE(unreachable->installer().updateInProgress());
}

TEST_F(Install, A404ForOneEntryFailsTheRunAndTouchesNothing) {
  ASSERT_TRUE(runToEnd().has_value());
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.publish(client_, assets_, 2);
  dist_.server.set("/dist/packages/data/f5.dat.lzma", Answer(404, "gone"));
  const auto result = runToEnd();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "falha ao preparar packages/data/f5.dat.lzma: servidor respondeu 404 Not Found");
  EXPECT_TRUE(app_->installer().updateFailed());
  EXPECT_NE(app_.log().find("level=error msg=\"falha ao preparar packages/data/f5.dat.lzma: servidor respondeu 404 "
                            "Not Found\""),
            std::string::npos);
  // The other changed files could be fetched, yet none of them replaced its old version: the
  // commit begins only when every file has been prepared.
  EXPECT_TRUE(installedAs(folder(), numberedFiles("data", 12, "v1-"))) << "the installation is untouched";
  EXPECT_FALSE(marker());
  // The failed run alone is enough to block playing; no marker was written for it.
  EXPECT_EQ(app_->clientLauncher().play(false).error().text(),
            "a instalacao precisa ser reparada antes de jogar; clique em Reparar arquivos");

  // With the 404 taken away the published package is served again, and an ordinary update is
  // enough to recover.
  dist_.server.remove("/dist/packages/data/f5.dat.lzma");
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
}

TEST_F(Install, AFailedRenameInTheCommitIsRolledBackAndTheMarkerStays) {
  ASSERT_TRUE(runToEnd().has_value());
  const FileContents old = everything();
  assets_ = numberedFiles("data", 12, "v2-");
  // This one has no old version to put back, so undoing it means deleting it, which is a different
  // step from restoring the replaced files.
  assets_["data/new-file.dat"] = "a file that did not exist";
  dist_.publish(client_, assets_, 2);
  test::FaultyFileSystem faulty({test::renameInto("backup", 5)});
  app_.useFileSystem(faulty);
  const auto result = runToEnd();
  ASSERT_FALSE(result.has_value());
  // The fifth replaced file can't be moved aside.
  EXPECT_TRUE(result.error().text().starts_with("o arquivo " + folder().string() + "/")) << result.error().text();
  EXPECT_NE(result.error().text().find(" esta bloqueado; nenhuma alteracao foi instalada: rename "), std::string::npos)
      << result.error().text();
  EXPECT_TRUE(installedAs(folder(), old)) << "every entry before the failure was undone";
  EXPECT_FALSE(std::filesystem::exists(folder() / "data/new-file.dat"));
  // The marker stays although the rollback put everything back, and playing is refused until a
  // later run succeeds.
  EXPECT_TRUE(marker());
  EXPECT_EQ(app_->clientLauncher().play(false).error().text(),
            "a instalacao precisa ser reparada antes de jogar; clique em Reparar arquivos");

  // The run below would meet the faulty file system again if the real one were not put back first.
  // It is a plain update, not a repair, and still removes the marker.
  app_.useFileSystem(realFileSystem());
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_FALSE(marker());
  EXPECT_TRUE(installedAs(folder(), everything()));
}

TEST_F(Install, APathInBothManifestsIsInstalledOnce) {
  listInClientToo("data/f3.dat");
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
  // Still 15: counted once per manifest, data/f3.dat would make it 16.
  EXPECT_EQ(app_->installer().counters.totalFiles.load(), 15);
  EXPECT_EQ(app_->installer().needsUpdate(), false);
  ASSERT_TRUE(runToEnd(true).has_value()) << "and so is a repair";
  EXPECT_EQ(test::countOf(app_.log(), "msg=\"Full repair requested: 15 files\""), 1u);
  EXPECT_TRUE(installedAs(folder(), everything()));
}

TEST_F(Install, TwoContentsForOnePathAreRefusedBeforeAnyDownload) {
  // data/f3.dat now stands in the assets manifest with its own hashes and in the client manifest
  // with those of init.lua.
  listInClientToo("data/f3.dat", "init.lua");
  const std::string refusal = R"(os manifestos listam "data/f3.dat" duas vezes com conteudos diferentes)";
  for (const bool repair : {false, true}) {
    const size_t before = dist_.server.requests().size();
    const auto result = runToEnd(repair);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), refusal);
    EXPECT_EQ(app_->lastError().text(), refusal);
    EXPECT_EQ(packageRequestsSince(before), 0u);
    // Nothing was installed before in this test, so the folder could only come from a run that
    // went ahead despite the refusal.
    EXPECT_FALSE(std::filesystem::exists(folder() / "data"));
  }
}

TEST_F(Install, AFolderWhereAFileGoesIsNamedAndNothingChanges) {
  ASSERT_TRUE(runToEnd().has_value());
  std::filesystem::remove(folder() / "data/f5.dat");
  // Creates a folder with the name of the file that was just removed, holding something the
  // launcher did not put there. Replacing it with the new f5.dat would delete the player's file.
  writeFile(folder() / "data/f5.dat/the player's own.txt", "keep me");
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.publish(client_, assets_, 2);
  ASSERT_EQ(app_->installer().needsUpdate(), true);
  const auto result = runToEnd();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), folder().string() + "/data/f5.dat e uma pasta e nao pode ser substituida por um arquivo");
  // No marker, so the folder was noticed before the commit changed anything.
  EXPECT_FALSE(marker());
  EXPECT_EQ(readFile(folder() / "data/f5.dat/the player's own.txt"), "keep me");
  // A set of one file is enough here, because the content of f0 does not depend on how many files
  // are made.
  EXPECT_EQ(readFile(folder() / "data/f0.dat"), numberedFiles("data", 1, "v1-").at("data/f0.dat"));
}

TEST_F(Install, ARollbackThatFailsSaysSoAndKeepsTheMarker) {
  ASSERT_TRUE(runToEnd().has_value());
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.publish(client_, assets_, 2);
  // The fifth replaced file can't be moved aside, and the rollback's first move back fails too.
  test::FaultyFileSystem faulty({test::renameInto("backup", 5), test::renameOutOf("backup")});
  app_.useFileSystem(faulty);
  const auto result = runToEnd();
  ASSERT_FALSE(result.has_value());
  const std::string text = result.error().text();
  EXPECT_TRUE(text.starts_with("a versao anterior nao pode ser restaurada (rename ")) << text;
  EXPECT_NE(text.find("); clique em Reparar arquivos: o arquivo " + folder().string() + "/"), std::string::npos) << text;
  EXPECT_NE(text.find(" esta bloqueado: rename "), std::string::npos) << text;
  EXPECT_EQ(text.find("restaurada:"), std::string::npos) << "never claims a restore: " << text;
  EXPECT_TRUE(marker());

  app_.useFileSystem(realFileSystem());
  // A repair installs all files again, so it does not matter which of them the broken rollback
  // left old, new or missing.
  ASSERT_TRUE(runToEnd(true).has_value());
  EXPECT_FALSE(marker());
  EXPECT_TRUE(installedAs(folder(), everything()));
}

// Kills the process right after the commit's last rename, before anything is flushed or removed.
class KilledAfterTheLastRename : public test::FaultyFileSystem {
 public:
  // No faults of its own: every operation works until the process is killed.
  KilledAfterTheLastRename() : FaultyFileSystem({}) {}
  Result<void> syncFileSystem(const std::filesystem::path& path) override {
    // The first sync passes, and the second is where the commit arrives when its renames are done.
    // SIGKILL can't be caught, so neither a rollback nor a destructor runs. The number depends on
    // how often the installer syncs before that point; another sync earlier in the run would move
    // the kill forward.
    if (++syncs_ == 2) ::raise(SIGKILL);
    return FaultyFileSystem::syncFileSystem(path);
  }

 private:
  int syncs_ = 0;
};

TEST_F(Install, AnInstallKilledAfterItsLastRenameIsUnmarkedByTheNextUpdate) {
  // The first version comes from launcher-cli, so that the App forked below has no thread of its own yet.
  writeFile(folder() / "config.toml", "base_url = '" + dist_.baseUrl() + "'\n");
  // A process of its own, working on the same folder; its config.toml tells it where the server
  // is.
  ASSERT_EQ(test::runProcess({LAUNCHER_CLI_PATH, "update"}).exitStatus, 0);
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.publish(client_, assets_, 2);
  // fork() copies only the calling thread. The server's thread stays in the parent, and the
  // child's downloads are answered from there.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KilledAfterTheLastRename killer;
    app_.useFileSystem(killer);
    (void)runToEnd();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the kill never came, the child would leave through _exit(0) and fail here, instead of
  // letting the checks below pass for the wrong reason.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed in its commit";
  // The process died between the last rename and the removal of the marker, so a complete
  // installation still looks interrupted.
  EXPECT_TRUE(marker());
  EXPECT_TRUE(installedAs(folder(), everything())) << "every rename had happened";

  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_FALSE(marker()) << "every file matches: the marker of the finished commit goes";
  EXPECT_EQ(test::countOf(app_.log(), "Every file matches the manifests: the repair marker of an interrupted update "
                                      "was removed"),
            1u);
  // The client published here is plain text, not a program, so starting it may fail for other
  // reasons. Only the demand for a repair is ruled out, and error() is read only when there is
  // one.
  const auto played = app_->clientLauncher().play(false);
  EXPECT_TRUE(played || played.error().text() != "a instalacao precisa ser reparada antes de jogar; clique em "
                                                 "Reparar arquivos");
}

// Two launchers on one installation (two windows, or a window and
// launcher-cli): one installs, the other is refused at once and changes nothing.
TEST_F(Install, TwoInstallersAtOnceOneIsRefused) {
  writeFile(folder() / "config.toml", "base_url = '" + dist_.baseUrl() + "'\n");
  slowDown(8, std::chrono::milliseconds(50));  // a second or more for each file
  test::BackgroundProcess first({LAUNCHER_CLI_PATH, "update"});
  test::BackgroundProcess second({LAUNCHER_CLI_PATH, "update"});
  // Which of the two gets the lock is left open, so the statuses are counted: one 0 and one 1, in
  // either order.
  const int statuses[] = {first.wait(), second.wait()};
  EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), 0), 1) << statuses[0] << " " << statuses[1];
  EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), 1), 1) << statuses[0] << " " << statuses[1];
  EXPECT_TRUE(installedAs(folder(), everything()));
  EXPECT_FALSE(marker());

  // In one process the same lock refuses the other installer with its message.
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  // The packages are still served slowly, so this repair holds the lock long enough for
  // launcher-cli to start and run into it.
  ASSERT_TRUE(app_->installer().repair().has_value());
  const auto cli = test::runProcess({LAUNCHER_CLI_PATH, "update", "--repair"});
  EXPECT_EQ(cli.exitStatus, 1);
  EXPECT_EQ(cli.err, "outra instancia do launcher ja esta atualizando esta instalacao\n");
  ASSERT_TRUE(eventually([&] { return !app_->installer().updateInProgress(); }, kRunDeadline));
  EXPECT_FALSE(app_->installer().updateFailed()) << app_->lastError().text();
  EXPECT_TRUE(installedAs(folder(), everything()));
}

// Ctrl-C aborts the transfers in progress, however slowly they trickle, and installs nothing.
TEST_F(Install, CtrlCEndsATricklingUpdateAtOnceAndInstallsNothing) {
  writeFile(folder() / "config.toml", "base_url = '" + dist_.baseUrl() + "'\n");
  slowDown(2, std::chrono::milliseconds(1000));  // minutes for one file
  test::BackgroundProcess update({LAUNCHER_CLI_PATH, "update"});
  // Interrupted before its first package request, the process would show nothing about a transfer
  // in progress. The short sleep that follows lets the body begin to trickle.
  ASSERT_TRUE(eventually([&] { return packageRequestsSince(0) != 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The status is 1, an exit of its own after the signal, which also gives it time to log the
  // cancellation.
  EXPECT_EQ(update.stop(SIGINT), 1);
  // init.lua belongs to the client and data to the assets, so together they show that neither part
  // was installed.
  EXPECT_FALSE(std::filesystem::exists(folder() / "init.lua"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "data"));
  EXPECT_FALSE(marker());
  EXPECT_NE(test::readFile(app_.home().cacheFolder() / "launcher.log")
                .find("level=error msg=\"atualizacao cancelada porque o launcher foi fechado\""),
            std::string::npos);

  // A manifest that trickles is abandoned the same way.
  Answer trickle(200, readFile(dist_.site() / test::kClientManifest));
  trickle.withoutContentLength = true;
  // One byte a second, so the manifest can't be complete when the signal comes half a second
  // later.
  trickle.chunkSize = 1;
  trickle.pause = std::chrono::milliseconds(1000);
  dist_.server.set("/dist/" + test::kClientManifest, trickle);
  test::BackgroundProcess refresh({LAUNCHER_CLI_PATH, "verify"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(refresh.stop(SIGINT), 1);
}

// With ~/.config a link to another disk, the kernel names the running
// client by its resolved path: it is still the installation's client.
TEST_F(Install, ARunningClientIsSeenThroughALinkedConfigFolder) {
  // This client has to run as a process, which the fixture's text content could not.
  client_["bin/otclient"] = readFile(FAKE_CLIENT_PATH);
  dist_.publish(client_, assets_, 1);
  ASSERT_TRUE(runToEnd().has_value());
  const auto home = app_.home().path();
  // The folder keeps its path through the link, so the App goes on using the .config name while
  // the files really lie under elsewhere.
  std::filesystem::rename(home / ".config", home / "elsewhere");
  std::filesystem::create_directory_symlink(home / "elsewhere", home / ".config");
  std::filesystem::permissions(folder() / "bin/otclient", std::filesystem::perms::owner_all);
  test::BackgroundProcess client({(folder() / "bin/otclient").string()});
  // Between fork and exec the child still carries the test's own path. An update started then
  // would not find the client running.
  ASSERT_TRUE(eventually([&] {  // until the child's exec
    return platform::queryProcessPath(client.pid()) == (home / "elsewhere/ZentarvikLauncher/bin/otclient").string();
  }));
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.publish(client_, assets_, 2);
  const auto result = runToEnd();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "feche completamente o jogo antes de atualizar ou reparar (otclient.exe ainda esta "
                                   "aberto, PID " + std::to_string(client.pid()) + ")");
  EXPECT_EQ(readFile(folder() / "data/f0.dat"), numberedFiles("data", 1, "v1-").at("data/f0.dat"));
}

// A link planted at the marker is replaced, not written through; links the
// player made inside the installation (a folder moved to another disk) keep working.
TEST_F(Install, LinksAtTheMarkerAreReplacedAndThePlayersLinksKeepWorking) {
  test::TempDir elsewhere;
  // Another disk when there is one: files reach it by a copy, not a rename.
  std::filesystem::path disk = std::filesystem::exists("/dev/shm") ? "/dev/shm" : elsewhere.path();
  // The process id keeps test processes that run at the same time from sharing the folder, which
  // lies outside any temporary home.
  disk /= "launcher-test-data-disk-" + std::to_string(::getpid());
  std::filesystem::remove_all(disk);
  // A failed ASSERT returns from the test at once; the destructor removes the folder on that way
  // out as well.
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{disk};
  writeFile(elsewhere.path() / "victim", "precious");
  std::filesystem::create_directories(folder() / ".launcher-update");
  // A marker written through this link would overwrite the victim, whose text is checked after the
  // run.
  std::filesystem::create_symlink(elsewhere.path() / "victim", folder() / ".launcher-update/repair-required");
  std::filesystem::create_directories(disk);
  // Made before the first run, so the installer meets the link where it would otherwise create the
  // folder itself.
  std::filesystem::create_directory_symlink(disk, folder() / "data");
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_EQ(readFile(elsewhere.path() / "victim"), "precious");
  EXPECT_FALSE(marker());
  EXPECT_TRUE(std::filesystem::is_symlink(folder() / "data"));
  EXPECT_TRUE(std::filesystem::is_regular_file(disk / "f0.dat")) << "into the linked folder";
  EXPECT_TRUE(installedAs(folder(), everything()));

  // Replacing them moves the old ones across too, and a rollback brings them back.
  const FileContents old = everything();
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.publish(client_, assets_, 2);
  // The fault comes late among the twelve changed files, so the rollback has replaced files to
  // bring back through the link.
  test::FaultyFileSystem faulty({test::renameOutOf("staging", 10)});
  app_.useFileSystem(faulty);
  ASSERT_FALSE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), old));
  app_.useFileSystem(realFileSystem());
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
  EXPECT_TRUE(std::filesystem::is_symlink(folder() / "data"));
}

TEST_F(Install, ClosingTheLauncherStopsTheFeeding) {
  slowDown(8, std::chrono::milliseconds(10));
  // With two transfers at a time for 15 slow files, most have not been started when the close
  // arrives 30 ms later.
  app_->settings().setParallel(2);
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  ASSERT_TRUE(app_->installer().update().has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  app_->requestClose();
  ASSERT_TRUE(eventually([&] { return !app_->installer().updateInProgress(); }, kRunDeadline));
  // The run ends as a failed one with this text, and the files fetched until then are not
  // installed.
  EXPECT_EQ(app_->lastError().text(), "atualizacao cancelada porque o launcher foi fechado");
  EXPECT_FALSE(marker());
  EXPECT_FALSE(std::filesystem::exists(folder() / "init.lua"));
}

TEST_F(Install, AClientStartedDuringStagingStopsTheRunAndKeepsWhatWasStaged) {
  client_["bin/otclient"] = readFile(FAKE_CLIENT_PATH);
  dist_.publish(client_, assets_, 2);
  // The client is already in place with the published content, so it can be started while the run
  // is still fetching the other files.
  writeFile(folder() / "bin/otclient", client_["bin/otclient"]);
  std::filesystem::permissions(folder() / "bin/otclient", std::filesystem::perms::owner_all);
  // Only the assets are slow. They keep the staging going long enough for the client to start.
  slowDown(256, std::chrono::milliseconds(10), "data/");
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  ASSERT_TRUE(app_->installer().update().has_value());
  // Started after update() has accepted the run, so it has to be noticed later, before the commit.
  test::BackgroundProcess client({(folder() / "bin/otclient").string()});
  ASSERT_TRUE(eventually([&] { return !app_->installer().updateInProgress(); }, kRunDeadline));
  EXPECT_EQ(app_->lastError().text(), "feche completamente o jogo antes de atualizar ou reparar (otclient.exe ainda esta "
                               "aberto, PID " + std::to_string(client.pid()) + ")");
  EXPECT_FALSE(marker());
  EXPECT_FALSE(std::filesystem::exists(folder() / "init.lua"));
  // The client must be gone before the next run, which would be refused for the same reason.
  client.stop(SIGKILL);

  // Only requests from here on count. That none of them is for a package shows that the stopped
  // run had staged every file it needed and left them for this one.
  const size_t before = dist_.server.requests().size();
  ASSERT_TRUE(runToEnd().has_value());
  const auto requests = dist_.server.requests();
  EXPECT_EQ(std::count_if(requests.begin() + static_cast<long>(before), requests.end(),
                          [](const std::string& r) { return r.starts_with("/dist/packages/"); }),
            0)
      << "everything staged before was reused";
  EXPECT_TRUE(installedAs(folder(), everything()));
}

}  // namespace
}  // namespace launcher
