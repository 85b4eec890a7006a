// A launcher killed at any moment of an update never leaves a mixed
// installation: either the failure marker is there, or every file is wholly
// the old version or wholly the new one; and the next run always finishes it.
// Once for each kind of patch the files are updated by.

#include <gtest/gtest.h>

#include <signal.h>

#include <random>
#include <thread>

#include "support/distribution.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace launcher {
namespace {

using test::FileContents;

const std::string kCli = LAUNCHER_CLI_PATH;

FileContents version(const std::string& tag, bool withNewFile) {
  FileContents files;
  std::mt19937 random(42);
  for (int i = 0; i < 40; ++i) {
    std::string content = tag + std::to_string(i);
    for (int j = 0; j < 4000 + i * 500; ++j) content += static_cast<char>('a' + random() % 8);
    files["data/part" + std::to_string(i / 10) + "/file" + std::to_string(i) + ".dat"] = content;
  }
  if (withNewFile) files["data/added-in-v2.dat"] = tag + " only";
  return files;
}

enum class Shape { kOld, kNew, kMixed };

Shape shapeOf(const std::filesystem::path& folder, const FileContents& v1, const FileContents& v2) {
  const bool old = test::installedAs(folder, v1) && !std::filesystem::exists(folder / "data/added-in-v2.dat");
  if (old) return Shape::kOld;
  return test::installedAs(folder, v2) ? Shape::kNew : Shape::kMixed;
}

class KillAnywhere : public testing::TestWithParam<PatchKind> {};

TEST_P(KillAnywhere, AnInterruptedUpdateIsNeverAMixAndTheNextRunFinishesIt) {
  const FileContents client = {{"bin/otclient", "client"}, {"init.lua", "-- v"}, {"modules/game.lua", ""}};
  const FileContents v1Assets = version("v1-", false);
  const FileContents v2Assets = version("v2-", true);
  FileContents v1 = v1Assets;
  v1.insert(client.begin(), client.end());
  FileContents v2 = v2Assets;
  v2.insert(client.begin(), client.end());

  test::Distribution dist;
  dist.patchKinds = {GetParam()};
  dist.publish(client, v1Assets, 1);
  test::TempHome home;
  const auto folder = home.configFolder();
  test::writeFile(folder / "config.toml", "base_url = '" + dist.baseUrl() + "'\nparallel = 4\n");
  ASSERT_EQ(test::runProcess({kCli, "update"}).exitStatus, 0);
  ASSERT_TRUE(test::installedAs(folder, v1));
  test::TempDir pristine;
  std::filesystem::copy(folder, pristine.path() / "install", std::filesystem::copy_options::recursive);

  // How long a whole run from v1 to v2 takes here, to kill inside it.
  dist.publish(client, v2Assets, 2);
  size_t patches = 0;
  for (const ManifestEntry& entry : dist.entries()) {
    for (const ManifestPatch& patch : entry.patches) patches += patchKindNamed(patch.kind) == GetParam();
  }
  ASSERT_GE(patches, 40u) << "every changed file comes by a patch of the kind";
  std::chrono::microseconds fullRun{0};
  for (int i = 0; i < 3; ++i) {
    std::filesystem::remove_all(folder);
    std::filesystem::copy(pristine.path() / "install", folder, std::filesystem::copy_options::recursive);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(test::runProcess({kCli, "update"}).exitStatus, 0);
    fullRun = std::max(
        fullRun, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Most of a run is staging; the commit is its last moments.
  std::uniform_int_distribution<int64_t> delay(0, fullRun.count());
  int markers = 0, olds = 0, news = 0;
  for (int round = 0; round < 50; ++round) {
    std::filesystem::remove_all(folder);
    std::filesystem::copy(pristine.path() / "install", folder, std::filesystem::copy_options::recursive);

    test::BackgroundProcess update({kCli, "update"});
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    update.stop(SIGKILL);

    const bool marker = std::filesystem::exists(folder / ".launcher-update/repair-required");
    const Shape shape = shapeOf(folder, v1, v2);
    ASSERT_TRUE(marker || shape != Shape::kMixed) << "round " << round << ", seed " << seed;
    markers += marker;
    olds += !marker && shape == Shape::kOld;
    news += !marker && shape == Shape::kNew;

    // The next update finishes the job, and never leaves a complete
    // installation marked for a repair it doesn't need.
    const auto next = test::runProcess({kCli, "update"});
    ASSERT_EQ(next.exitStatus, 0) << "round " << round << ", seed " << seed << ": " << next.err;
    ASSERT_EQ(shapeOf(folder, v1, v2), Shape::kNew) << "round " << round << ", seed " << seed;
    ASSERT_FALSE(std::filesystem::exists(folder / ".launcher-update/repair-required"))
        << "round " << round << ", seed " << seed;
  }
  std::cout << "killed 50 runs (seed " << seed << "): " << olds << " left the old version, " << news << " the new one, "
            << markers << " the repair marker\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, KillAnywhere, testing::Values(PatchKind::kZstd, PatchKind::kBsdiff),
                         [](const testing::TestParamInfo<PatchKind>& kind) {
                           return kind.param == PatchKind::kBsdiff ? "Bsdiff" : "Zstd";
                         });

}  // namespace
}  // namespace launcher
