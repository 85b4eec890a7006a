// Update and Repair end to end in one process: the publisher's distribution,
// a real server, the transactional installer and its faults.

#include <gtest/gtest.h>

#include <thread>

#include "base/quote.h"
#include "integration/app/installer/install_fixture.h"
#include "support/faulty_file_system.h"

namespace launcher {
namespace {

using test::Answer;
using test::eventually;
using test::FileContents;
using test::Install;
using test::installedAs;
using test::kRunDeadline;
using test::numberedFiles;
using test::readFile;
using test::TestApp;
using test::writeFile;

// The tests share one fixture: they shape the publication through client_, assets_ and dist_,
// drive the app in app_, and read the results back from folder(), marker(), the log and the
// progress counters. runToEnd() carries an update, or a repair when passed true, to its result,
// while tests that need to act in the middle of a run call refreshManifests() and update()
// themselves and then wait. Most failure tests install version v1 first, publish v2 and break one
// step, so they can tell an untouched or restored folder from a half-installed one.
TEST_F(Install, ASuccessfulRunInstallsEverythingAndLeavesNothingBehind) {
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
  EXPECT_FALSE(std::filesystem::exists(folder() / ".launcher-update/staging"));
  EXPECT_FALSE(std::filesystem::exists(folder() / ".launcher-update/backup"));
  EXPECT_FALSE(marker());
  // Twelve numbered data files and three others make 15, the same split the repair test finds in
  // its request order.
  EXPECT_EQ(app_->installer().progress().totalFiles(), 15);
  EXPECT_EQ(app_->installer().progress().downloadedFiles(), app_->installer().progress().totalFiles());
  // The byte total is the sum of packed sizes, so progress measures what crosses the network and
  // not what ends up on disk.
  int64_t packed = 0;
  for (const ManifestEntry& entry : dist_.entries()) packed += entry.packedSize;
  EXPECT_EQ(app_->installer().progress().totalBytes(), packed);
  EXPECT_EQ(app_->lastError().text(), "");
  EXPECT_EQ(test::countOf(app_.log(), "level=info msg=\"Transactional update installed successfully: 15 files\""), 1u);
  // The list is worked out again from the folder, so an empty answer means the installed contents
  // match the manifests.
  EXPECT_TRUE(app_->installer().filesToUpdate()->empty());
}

// Goes through three publications: the original files, a v2 that fails, then the original files
// again as revision 3. update() must then find nothing to install and still wipe what the failed
// run left in the failure flag, the counters and the last error.
TEST_F(Install, NothingToDoClearsTheFailureAndStartsNothing) {
  ASSERT_TRUE(runToEnd().has_value());
  // A run that fails, then the server goes back to what is installed.
  dist_.publish(client_, numberedFiles("data", 12, "v2-"), 2);
  dist_.server.set("/dist/" + packageUrl("data/f5.dat"), Answer(404, "gone"));
  ASSERT_FALSE(runToEnd().has_value());
  // assets_ was never reassigned, so this publishes the contents already on disk; the failed v2
  // run did not replace them.
  dist_.publish(client_, assets_, 3);
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  // Plants leftover counters, so the zeros checked below can only come from update() resetting
  // them.
  app_->installer().progress().start(99, 0);
  ASSERT_FALSE(app_->lastError().text().empty()) << "the failed run's error";
  ASSERT_TRUE(app_->installer().update().has_value());
  EXPECT_FALSE(app_->installer().updateFailed());
  // Read without waiting: when there is nothing to install, no run is in progress by the time
  // update() returns.
  EXPECT_FALSE(app_->installer().updateInProgress());
  // What the page reads: a finished run of no files, with no error (not the earlier run's counters).
  EXPECT_EQ(app_->installer().progress().totalFiles(), 0);
  EXPECT_EQ(app_->installer().progress().downloadedFiles(), 0);
  EXPECT_EQ(app_->lastError().text(), "");
}

// An App that goes while files are transferred (the process ending without
// the window's close first) stops them instead of waiting for them.
TEST_F(Install, AnAppDestroyedDuringATransferEndsAtOnce) {
  slowDown(1, std::chrono::milliseconds(100));  // each file would take tens of seconds
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  ASSERT_TRUE(app_->installer().update().has_value());
  // Waits for the first bytes, so the app is destroyed in the middle of a transfer and not before
  // one has begun.
  ASSERT_TRUE(eventually([&] { return app_->installer().progress().downloadedBytes() > 0; }, kRunDeadline));
  const auto destroyedAt = std::chrono::steady_clock::now();
  app_.destroyApp();
  // Five seconds is far below the time even one file would need at this speed, so passing means
  // the transfers were cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - destroyedAt, std::chrono::seconds(5));
  EXPECT_FALSE(installedAs(folder(), everything()));
}

// The first run is slowed so that it is still going when the second call arrives. The refusal must
// go to the second caller alone and leave the first run to finish normally.
TEST_F(Install, ASecondUpdateDuringARunIsRefused) {
  slowDown(64, std::chrono::milliseconds(5));
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  ASSERT_TRUE(app_->installer().update().has_value());
  const auto second = app_->installer().update();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "uma atualizacao ja esta em andamento");
  // The refusal is returned but not recorded; otherwise the page would show an error for a run
  // that is doing well.
  EXPECT_EQ(app_->lastError().text(), "");
  // Starting the game is refused during the run too, with a message that asks the player to wait
  // and not to repair.
  EXPECT_EQ(app_->clientLauncher().play(false).error().text(), "aguarde a atualizacao terminar antes de jogar");
  ASSERT_TRUE(eventually([&] { return !app_->installer().updateInProgress(); }, kRunDeadline));
  EXPECT_FALSE(app_->installer().updateFailed()) << app_->lastError().text();
}

TEST_F(Install, RepairInstallsAssetsFirstThenTheClient) {
  ASSERT_TRUE(runToEnd().has_value());
  // With one transfer at a time, the order of requests at the server is the order in which the
  // installer took the files.
  app_->settings().setParallel(1);
  // The server keeps every request since the test began, so the first installation's requests have
  // to be skipped by position.
  const size_t before = dist_.server.requests().size();
  ASSERT_TRUE(runToEnd(true).has_value());
  EXPECT_EQ(test::countOf(app_.log(), "msg=\"Full repair requested: 15 files\""), 1u);
  const auto requests = dist_.server.requests();
  std::vector<std::string> packages(requests.begin() + static_cast<long>(before), requests.end());
  // Drops the requests that are not for packages, such as the manifests; the order of those that
  // remain is kept.
  packages.erase(std::remove_if(packages.begin(), packages.end(),
                                [](const std::string& r) { return !r.starts_with("/dist/packages/"); }),
                 packages.end());
  ASSERT_EQ(packages.size(), 15u);
  // Positions 0 to 11 must be data files, which leaves the last three of the 15 for the client's
  // own.
  for (size_t i = 0; i < 12; ++i) EXPECT_NE(packages[i].find("/data/"), std::string::npos) << packages[i];
  EXPECT_TRUE(installedAs(folder(), everything()));
}

TEST_F(Install, RepairWithoutTheServerStartsNothing) {
  // Uses an app of its own, pointed at an address where no server is expected. A repair needs
  // fresh manifests first, so it has to stop there.
  TestApp unreachable("http://127.0.0.1:1/");
  const auto repaired = unreachable->installer().repair();
  ASSERT_FALSE(repaired.has_value());
  // Only the start of the message is compared, because the words after it describe the connection
  // failure and can differ between systems.
  EXPECT_TRUE(repaired.error().text().starts_with(
      "nao foi possivel reparar: os manifestos nao puderam ser atualizados: nao foi possivel baixar " +
      test::kClientManifest + ": "));
  EXPECT_EQ(unreachable->lastError().text(), repaired.error().text());
  EXPECT_FALSE(unreachable->installer().updateInProgress());
}

TEST_F(Install, A404ForOneEntryFailsTheRunAndTouchesNothing) {
  ASSERT_TRUE(runToEnd().has_value());
  // Assigned to assets_ and not just published, so that everything() means v2 from here on and the
  // old contents have to be spelled out below.
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.publish(client_, assets_, 2);
  dist_.server.set("/dist/" + packageUrl("data/f5.dat"), Answer(404, "gone"));
  const auto result = runToEnd();
  ASSERT_FALSE(result.has_value());
  const std::string failure = "falha ao preparar " + packageUrl("data/f5.dat") + ": servidor respondeu 404 Not Found";
  EXPECT_EQ(result.error().text(), failure);
  EXPECT_TRUE(app_->installer().updateFailed());
  EXPECT_NE(app_.log().find("level=error msg=\"" + failure + "\""), std::string::npos);
  EXPECT_TRUE(installedAs(folder(), numberedFiles("data", 12, "v1-"))) << "the installation is untouched";
  EXPECT_FALSE(marker());
  // No marker exists at this point, so the failed run by itself is enough to keep the game from
  // starting.
  EXPECT_EQ(app_->clientLauncher().play(false).error().text(),
            "a instalacao precisa ser reparada antes de jogar; clique em Reparar arquivos");

  // Taking the scripted answer away makes the package available again, and a plain update is then
  // enough to recover.
  dist_.server.remove("/dist/" + packageUrl("data/f5.dat"));
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
}

// The staging area holds what this run will reuse and nothing else: an
// earlier run's leftovers (a file no list names, a deep tree a hostile list
// once made, a partial download) are gone once a run starts.
TEST_F(Install, ARunClearsTheStagingAreaOfWhatItWillNotReuse) {
  const auto staging = folder() / ".launcher-update/staging";
  std::string deep = "a";
  // Builds a path of 41 nested folders: the first "a" and forty more.
  for (int i = 0; i < 40; ++i) deep += "/a";
  writeFile(staging / deep / "f", "left by a hostile list");
  writeFile(staging / "data/retired.dat", "no list names it");
  writeFile(staging / "data/retired.dat.download", "the partial download of a file no list names");
  writeFile(staging / "data/f0.dat", assets_.at("data/f0.dat"));                // staged whole by an earlier run
  dist_.server.set("/dist/" + packageUrl("data/f5.dat"), Answer(404, "gone"));  // the run fails: its staging stays
  ASSERT_FALSE(runToEnd().has_value());
  // Looking at the top folder is enough, since the whole deep tree lies beneath it.
  EXPECT_FALSE(std::filesystem::exists(staging / "a"));
  EXPECT_FALSE(std::filesystem::exists(staging / "data/retired.dat"));
  EXPECT_FALSE(std::filesystem::exists(staging / "data/retired.dat.download"));
  EXPECT_EQ(readFile(staging / "data/f0.dat"), assets_.at("data/f0.dat")) << "what the run reuses stays";
}

TEST_F(Install, AFailedRenameInTheCommitIsRolledBackAndTheMarkerStays) {
  ASSERT_TRUE(runToEnd().has_value());
  // Taken before assets_ changes, because everything() follows assets_ and would describe v2
  // afterwards.
  const FileContents old = everything();
  assets_ = numberedFiles("data", 12, "v2-");
  // A file with no earlier version has nothing to move aside, so undoing it means that it must not
  // exist at all.
  assets_["data/new-file.dat"] = "a file that did not exist";
  dist_.publish(client_, assets_, 2);
  test::FaultyFileSystem faulty({test::renameInto("backup", 5)});
  // Swapped in after the first installation, so only the renames of the v2 run count towards the
  // fifth.
  app_.useFileSystem(faulty);
  const auto result = runToEnd();
  ASSERT_FALSE(result.has_value());
  // The fifth replaced file can't be moved aside.
  EXPECT_TRUE(result.error().text().starts_with("o arquivo " + shown(""))) << result.error().text();
  EXPECT_NE(
      result.error().text().find(" esta bloqueado; nenhuma alteracao foi instalada: falha de leitura ou gravacao em "),
      std::string::npos)
      << result.error().text();
  EXPECT_NE(app_.log().find("(rename "), std::string::npos) << "the system's words stay for the log";
  EXPECT_TRUE(installedAs(folder(), old)) << "every entry before the failure was undone";
  EXPECT_FALSE(std::filesystem::exists(folder() / "data/new-file.dat"));
  // The marker stays even though the old files are all back, and the game remains blocked until a
  // later run succeeds.
  EXPECT_TRUE(marker());
  EXPECT_EQ(app_->clientLauncher().play(false).error().text(),
            "a instalacao precisa ser reparada antes de jogar; clique em Reparar arquivos");

  app_.useFileSystem(realFileSystem());
  // A plain update, not a repair, is enough to finish the work and remove the marker.
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_FALSE(marker());
  EXPECT_TRUE(installedAs(folder(), everything()));
}

TEST_F(Install, APathInBothManifestsIsInstalledOnce) {
  listInClientToo("data/f3.dat");
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
  // The duplicate is merged before anything is counted: 15 files and not 16.
  EXPECT_EQ(app_->installer().progress().totalFiles(), 15);
  EXPECT_EQ(app_->installer().needsUpdate(), false);
  ASSERT_TRUE(runToEnd(true).has_value()) << "and so is a repair";
  EXPECT_EQ(test::countOf(app_.log(), "msg=\"Full repair requested: 15 files\""), 1u);
  EXPECT_TRUE(installedAs(folder(), everything()));
}

TEST_F(Install, TwoContentsForOnePathAreRefusedBeforeAnyDownload) {
  // Gives the client's entry for this path a different content from the one in the assets list, so
  // there is no single right file to install.
  listInClientToo("data/f3.dat", "init.lua");
  const std::string refusal = R"(os manifestos listam "data/f3.dat" duas vezes com conteudos diferentes)";
  // Update and repair must both refuse with the same words. Nothing has been installed in this
  // test, so a missing data folder shows that no file was put in place.
  for (const bool repair : {false, true}) {
    const size_t before = dist_.server.requests().size();
    const auto result = runToEnd(repair);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), refusal);
    EXPECT_EQ(app_->lastError().text(), refusal);
    EXPECT_EQ(packageRequestsSince(before), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder() / "data"));
  }
}

TEST_F(Install, AFolderWhereAFileGoesIsNamedAndNothingChanges) {
  ASSERT_TRUE(runToEnd().has_value());
  std::filesystem::remove(folder() / "data/f5.dat");
  // Puts a folder with a file in it where the manifest wants a file. Replacing it would destroy
  // something the installer did not write.
  writeFile(folder() / "data/f5.dat/the player's own.txt", "keep me");
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.publish(client_, assets_, 2);
  // The folder must count as a file that needs updating and not as an error, so that the run goes
  // ahead and can name the path itself.
  const auto needed = app_->installer().needsUpdate();
  ASSERT_TRUE(needed.has_value()) << needed.error().logText();
  ASSERT_TRUE(*needed);
  const auto result = runToEnd();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), shown("data/f5.dat") + " e uma pasta e nao pode ser substituida por um arquivo");
  EXPECT_FALSE(marker());
  EXPECT_EQ(readFile(folder() / "data/f5.dat/the player's own.txt"), "keep me");
  // The first data file still holds v1, so the obstacle was found before any file was replaced.
  EXPECT_EQ(readFile(folder() / "data/f0.dat"), numberedFiles("data", 1, "v1-").at("data/f0.dat"));
}

// When the fifth move aside fails, four files are already in the backup and must come back.
// Failing the first of those moves leaves the folder mixed, so the message has to admit it and the
// marker must stay.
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
  EXPECT_TRUE(text.starts_with("a versao anterior nao pode ser restaurada (falha de leitura ou gravacao em ")) << text;
  EXPECT_NE(text.find("); clique em Reparar arquivos: o arquivo " + shown("")), std::string::npos) << text;
  EXPECT_NE(text.find(" esta bloqueado: falha de leitura ou gravacao em "), std::string::npos) << text;
  EXPECT_EQ(text.find("restaurada:"), std::string::npos) << "never claims a restore: " << text;
  EXPECT_TRUE(marker());

  app_.useFileSystem(realFileSystem());
  // A full repair fetches all the files again, so it does not depend on the backup that could not
  // be moved back.
  ASSERT_TRUE(runToEnd(true).has_value());
  EXPECT_FALSE(marker());
  EXPECT_TRUE(installedAs(folder(), everything()));
}

TEST_F(Install, ClosingTheLauncherStopsTheFeeding) {
  slowDown(8, std::chrono::milliseconds(10));
  app_->settings().setParallel(2);
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  ASSERT_TRUE(app_->installer().update().has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  app_->requestClose();
  ASSERT_TRUE(eventually([&] { return !app_->installer().updateInProgress(); }, kRunDeadline));
  EXPECT_EQ(app_->lastError().text(), "atualizacao cancelada porque o launcher foi fechado");
  // The run was stopped before it began replacing files, so there is nothing to repair and no
  // marker is left.
  EXPECT_FALSE(marker());
  EXPECT_FALSE(std::filesystem::exists(folder() / "init.lua"));
}

// A line that drops every answer for a large file part way: the run
// continues the file where each answer stopped instead of starting over.
TEST_F(Install, ALargeFileOnALineThatKeepsDroppingIsContinuedToTheEnd) {
  // Random bytes hardly compress, so the package stays close to 3 MiB and is dropped several times
  // on the way.
  assets_["data/large.dat"] = test::randomBytes(3 << 20, 7);
  dist_.publish(client_, assets_);
  const std::string packagePath = "/dist/" + packageUrl("data/large.dat");
  Answer dropping(200, readFile(dist_.site() / packageUrl("data/large.dat")));
  dropping.ranges = Answer::Ranges::kHonoured;
  // Each answer stops after 512 KiB, so a package of about 3 MiB takes at least six. Honoured
  // ranges let each one begin where the last ended.
  dropping.cutAfter = 512 * 1024;
  dist_.server.set(packagePath, dropping);
  ASSERT_TRUE(runToEnd().has_value()) << app_.log();
  EXPECT_TRUE(installedAs(folder(), everything()));
  // Allows 30 percent over the package size, about 3.9 MiB for 3 MiB, for bytes sent again around
  // a drop. Fetching the same parts over and over would exceed it.
  EXPECT_LT(static_cast<double>(dist_.server.bytesServed(packagePath)),
            1.3 * static_cast<double>(dropping.body.size()));
}

TEST_F(Install, AnUpdateThatDoesNotFitIsRefusedBeforeAnyDownload) {
  assets_["data/large.dat"] = test::randomBytes(2 << 20, 3);
  dist_.publish(client_, assets_);
  // The large file accounts for about 4 MiB of the 20.0 MB named in the message; the margin and
  // the small files make up the rest.
  test::DiskOfSize small(18 << 20);  // 2 MiB packed and 2 MiB unpacked, and the margin, do not fit in 18
  app_.useFileSystem(small);
  const size_t requestsBefore = dist_.server.requests().size();
  const auto refused = runToEnd();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with("espaco insuficiente em " + quoteText(pathText(folder())) +
                                                 ": a atualizacao precisa de 20.0 MB livres e ha 18.0 MB"))
      << refused.error().text();
  EXPECT_EQ(packageRequestsSince(requestsBefore), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder() / "data/large.dat"));

  // Repair asks the same; with room enough both go ahead.
  EXPECT_FALSE(runToEnd(true).has_value());
  // 80 MiB is well above the 20 the update asks for, so the same publication now installs.
  test::DiskOfSize roomy(80 << 20);
  app_.useFileSystem(roomy);
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
}

}  // namespace
}  // namespace launcher
