// Update and Repair with other processes: an installer killed in its
// commit, two installers at once, Ctrl-C, a running client, the player's links.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "base/scope_exit.h"
#include "integration/app/installer/install_fixture.h"
#include "platform/platform.h"
#include "support/faulty_file_system.h"
#include "support/run_process.h"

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
using test::writeFile;

// Kills the process right after the commit's last rename, before anything is flushed or removed.
class KilledAfterTheLastRename : public test::FaultyFileSystem {
 public:
  KilledAfterTheLastRename() : FaultyFileSystem({}) {}
  Result<void> syncFileSystem(const std::filesystem::path& path) override {
    if (++syncs_ == 2) ::raise(SIGKILL);
    return FaultyFileSystem::syncFileSystem(path);
  }

 private:
  int syncs_ = 0;
};

TEST_F(Install, AnInstallKilledAfterItsLastRenameIsUnmarkedByTheNextUpdate) {
  // The first version comes from launcher-cli, so that the App forked below has no thread of its own yet.
  writeFile(folder() / "config.toml", "base_url = '" + dist_.baseUrl() + "'\n");
  ASSERT_EQ(test::runProcess({LAUNCHER_CLI_PATH, "update"}).exitStatus, 0);
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.publish(client_, assets_, 2);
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
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed in its commit";
  EXPECT_TRUE(marker());
  EXPECT_TRUE(installedAs(folder(), everything())) << "every rename had happened";

  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_FALSE(marker()) << "every file matches: the marker of the finished commit goes";
  EXPECT_EQ(test::countOf(app_.log(),
                          "Every file matches the manifests: the repair marker of an interrupted update "
                          "was removed"),
            1u);
  const auto played = app_->clientLauncher().play(false);
  EXPECT_TRUE(played || played.error().text() !=
                            "a instalacao precisa ser reparada antes de jogar; clique em "
                            "Reparar arquivos");
}

// Two launchers on one installation (two windows, or a window and
// launcher-cli): one installs, the other is refused at once and changes nothing.
TEST_F(Install, TwoInstallersAtOnceOneIsRefused) {
  writeFile(folder() / "config.toml", "base_url = '" + dist_.baseUrl() + "'\n");
  slowDown(8, std::chrono::milliseconds(50));  // a second or more for each file
  test::BackgroundProcess first({LAUNCHER_CLI_PATH, "update"});
  test::BackgroundProcess second({LAUNCHER_CLI_PATH, "update"});
  const int statuses[] = {first.wait(), second.wait()};
  EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), 0), 1) << statuses[0] << " " << statuses[1];
  EXPECT_EQ(std::count(std::begin(statuses), std::end(statuses), 1), 1) << statuses[0] << " " << statuses[1];
  EXPECT_TRUE(installedAs(folder(), everything()));
  EXPECT_FALSE(marker());

  // In one process the same lock refuses the other installer with its message.
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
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
  ASSERT_TRUE(eventually([&] { return packageRequestsSince(0) != 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(update.stop(SIGINT), 1);
  EXPECT_FALSE(std::filesystem::exists(folder() / "init.lua"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "data"));
  EXPECT_FALSE(marker());
  EXPECT_NE(test::readFile(app_.home().cacheFolder() / "launcher.log")
                .find("level=error msg=\"atualizacao cancelada porque o launcher foi fechado\""),
            std::string::npos);

  // A manifest that trickles is abandoned the same way.
  Answer trickle(200, readFile(dist_.site() / test::kClientManifest));
  trickle.withoutContentLength = true;
  trickle.chunkSize = 1;
  trickle.pause = std::chrono::milliseconds(1000);
  dist_.server.set("/dist/" + test::kClientManifest, trickle);
  test::BackgroundProcess refresh({LAUNCHER_CLI_PATH, "verify"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(refresh.stop(SIGINT), 1);
}

class KilledDownload : public Install {
 protected:
  // A launcher killed part way through a large download (`served`, fetched
  // into `partialName` below the staging area): the next run asks only for the rest.
  void killAndContinue(const std::string& served, const std::string& partialName);
};

void KilledDownload::killAndContinue(const std::string& served, const std::string& partialName) {
  Answer whole(200, readFile(dist_.site() / served));
  whole.ranges = Answer::Ranges::kHonoured;
  Answer slow = whole;
  slow.withoutContentLength = true;
  slow.chunkSize = 64 * 1024;
  slow.pause = std::chrono::milliseconds(50);
  const std::string path = "/dist/" + served;
  dist_.server.set(path, slow);
  const auto partial = folder() / ".launcher-update/staging" / partialName;
  test::BackgroundProcess first({LAUNCHER_CLI_PATH, "update"});
  const auto partialSize = [&partial] {
    std::error_code code;
    const auto size = std::filesystem::file_size(partial, code);
    return code ? 0 : size;
  };
  ASSERT_TRUE(eventually([&] { return partialSize() >= whole.body.size() / 4; }, kRunDeadline));
  EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
  const size_t kept = partialSize();
  const size_t servedBefore = dist_.server.bytesServed(path);

  dist_.server.set(path, whole);
  const auto second = test::runProcess({LAUNCHER_CLI_PATH, "update"});
  ASSERT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_TRUE(installedAs(folder(), everything()));
  // The first run's server may still send a chunk into the dead connection after it was counted.
  const size_t servedAgain = dist_.server.bytesServed(path) - servedBefore;
  EXPECT_GE(servedAgain, whole.body.size() - kept);
  EXPECT_LE(servedAgain, whole.body.size() - kept + slow.chunkSize);
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(KilledDownload, APackageIsContinuedWhereItStopped) {
  writeFile(folder() / "config.toml", "base_url = '" + dist_.baseUrl() + "'\n");
  assets_["data/large.dat"] = test::randomBytes(4 << 20, 11);
  dist_.publish(client_, assets_);
  killAndContinue(packageUrl("data/large.dat"), "data/large.dat.download");
}

TEST_F(KilledDownload, APatchIsContinuedWhereItStopped) {
  writeFile(folder() / "config.toml", "base_url = '" + dist_.baseUrl() + "'\n");
  assets_["data/large.dat"] = test::randomBytes(4 << 20, 11);
  dist_.publish(client_, assets_, 2);
  ASSERT_TRUE(runToEnd().has_value());
  assets_["data/large.dat"].replace(1 << 20, 1 << 20, test::randomBytes(1 << 20, 12));
  dist_.publish(client_, assets_, 3);
  const auto entries = dist_.entries();
  const auto large =
      std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.localFile == "data/large.dat"; });
  ASSERT_EQ(large->patches.size(), 1u);
  killAndContinue(large->patches.front().url, "data/large.dat.patch.download");
}

// A disk that fills after the space check (another program wrote to it)
// fails the run the old way: nothing installed, no partial left to hold the space.
TEST_F(Install, ADiskThatFillsAfterTheCheckFailsTheRunAndKeepsNothing) {
  std::filesystem::create_directories(folder());
  if (::mount("tmpfs", folder().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  ScopeExit unmount([this] { ::umount2(folder().c_str(), MNT_DETACH); });
  assets_["data/large.dat"] = test::randomBytes(2 << 20, 5);
  dist_.publish(client_, assets_);
  test::DiskOfSize roomy(uint64_t{1} << 40);  // the check is told there is room
  app_.useFileSystem(roomy);
  const auto filled = runToEnd();
  ASSERT_FALSE(filled.has_value());
  EXPECT_NE(filled.error().text().find(": nao ha espaco livre suficiente em \""), std::string::npos)
      << filled.error().text();
  EXPECT_EQ(filled.error().text().find("no space left"), std::string::npos) << filled.error().text();
  EXPECT_NE(app_.log().find("no space left on device)"), std::string::npos) << "the system's words stay for the log";
  EXPECT_FALSE(std::filesystem::exists(folder() / "data"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "init.lua"));
  EXPECT_FALSE(marker());
  EXPECT_FALSE(std::filesystem::exists(folder() / ".launcher-update/staging/data/large.dat.download"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder())) {
    EXPECT_FALSE(entry.path().string().ends_with(".new")) << "a record's part stays behind: " << entry.path();
  }
}

// One budget for every transfer: six files fetched side by side under a
// limit of 2 MiB/s take about six seconds for 12 MiB, not one.
TEST_F(Install, ALimitIsSharedByEveryTransfer) {
  writeFile(folder() / "config.toml", "base_url = '" + dist_.baseUrl() + "'\nparallel = 6\n");
  for (int i = 0; i < 6; ++i) assets_["data/part" + std::to_string(i) + ".dat"] = test::randomBytes(2 << 20, 20 + i);
  dist_.publish(client_, assets_);
  const auto start = std::chrono::steady_clock::now();
  const auto limited = test::runProcess({LAUNCHER_CLI_PATH, "update", "--limit-rate", "2M"});
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(limited.exitStatus, 0) << limited.err;
  EXPECT_TRUE(installedAs(folder(), everything()));
  EXPECT_GE(seconds, 5.0);
  EXPECT_LE(seconds, 9.0);

  const auto refused = test::runProcess({LAUNCHER_CLI_PATH, "update", "--limit-rate", "2X"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_NE(refused.err.find("--limit-rate: \"2X\" is not a rate"), std::string::npos) << refused.err;
}

// With ~/.config a link to another disk, the kernel names the running
// client by its resolved path: it is still the installation's client.
TEST_F(Install, ARunningClientIsSeenThroughALinkedConfigFolder) {
  client_["bin/otclient"] = readFile(FAKE_CLIENT_PATH);
  dist_.publish(client_, assets_, 1);
  ASSERT_TRUE(runToEnd().has_value());
  const auto home = app_.home().path();
  std::filesystem::rename(home / ".config", home / "elsewhere");
  std::filesystem::create_directory_symlink(home / "elsewhere", home / ".config");
  std::filesystem::permissions(folder() / "bin/otclient", std::filesystem::perms::owner_all);
  test::BackgroundProcess client({(folder() / "bin/otclient").string()});
  ASSERT_TRUE(eventually([&] {  // until the child's exec
    return platform::queryProcessPath(client.pid()) == (home / "elsewhere/ZentarvikLauncher/bin/otclient").string();
  }));
  assets_ = numberedFiles("data", 12, "v2-");
  dist_.publish(client_, assets_, 2);
  const auto result = runToEnd();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(),
            "feche completamente o jogo antes de atualizar ou reparar (otclient.exe ainda esta "
            "aberto, PID " +
                std::to_string(client.pid()) + ")");
  EXPECT_EQ(readFile(folder() / "data/f0.dat"), numberedFiles("data", 1, "v1-").at("data/f0.dat"));
}

// A link planted at the marker is replaced, not written through; links the
// player made inside the installation (a folder moved to another disk) keep working.
TEST_F(Install, LinksAtTheMarkerAreReplacedAndThePlayersLinksKeepWorking) {
  test::TempDir elsewhere;
  // Another disk when there is one: files reach it by a copy, not a rename.
  std::filesystem::path disk = std::filesystem::exists("/dev/shm") ? "/dev/shm" : elsewhere.path();
  disk /= "launcher-test-data-disk-" + std::to_string(::getpid());
  std::filesystem::remove_all(disk);
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{disk};
  writeFile(elsewhere.path() / "victim", "precious");
  std::filesystem::create_directories(folder() / ".launcher-update");
  std::filesystem::create_symlink(elsewhere.path() / "victim", folder() / ".launcher-update/repair-required");
  std::filesystem::create_directories(disk);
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
  test::FaultyFileSystem faulty({test::renameOutOf("staging", 10)});
  app_.useFileSystem(faulty);
  ASSERT_FALSE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), old));
  app_.useFileSystem(realFileSystem());
  ASSERT_TRUE(runToEnd().has_value());
  EXPECT_TRUE(installedAs(folder(), everything()));
  EXPECT_TRUE(std::filesystem::is_symlink(folder() / "data"));
}

TEST_F(Install, AClientStartedDuringStagingStopsTheRunAndKeepsWhatWasStaged) {
  client_["bin/otclient"] = readFile(FAKE_CLIENT_PATH);
  dist_.publish(client_, assets_, 2);
  writeFile(folder() / "bin/otclient", client_["bin/otclient"]);
  std::filesystem::permissions(folder() / "bin/otclient", std::filesystem::perms::owner_all);
  slowDown(256, std::chrono::milliseconds(10), "data/");
  ASSERT_TRUE(app_->installer().refreshManifests().has_value());
  ASSERT_TRUE(app_->installer().update().has_value());
  test::BackgroundProcess client({(folder() / "bin/otclient").string()});
  ASSERT_TRUE(eventually([&] { return !app_->installer().updateInProgress(); }, kRunDeadline));
  EXPECT_EQ(app_->lastError().text(),
            "feche completamente o jogo antes de atualizar ou reparar (otclient.exe ainda esta "
            "aberto, PID " +
                std::to_string(client.pid()) + ")");
  EXPECT_FALSE(marker());
  EXPECT_FALSE(std::filesystem::exists(folder() / "init.lua"));
  client.stop(SIGKILL);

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
