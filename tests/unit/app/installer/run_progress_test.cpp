/*
 * Checks the counters and the list of running transfers that download workers update while others
 * read them. One test adds from several threads at once and then starts a second run on the same
 * object; the other follows transfers as they begin and end.
 */
#include "app/installer/run_progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace launcher {
namespace {

TEST(RunProgress, CountsEveryByteFromEveryWorker) {
  RunProgress progress;
  progress.start(3, 1'000'000);
  std::vector<std::jthread> workers;
  // 4 workers × 250 additions × 1000 bytes make exactly 1,000,000; a single lost update would show
  // as a smaller sum.
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (int j = 0; j < 250; ++j) progress.addBytes(1000);
      progress.addFiles(1);
    });
  }
  // Destroying a jthread joins it, so every addition is done before the figures are read.
  workers.clear();
  EXPECT_EQ(progress.downloadedBytes(), 1'000'000);
  // 4 files against 3 announced: the count is not capped at the total.
  EXPECT_EQ(progress.downloadedFiles(), 4);

  progress.start(2, 10);  // a new run forgets the last one's figures
  EXPECT_EQ(progress.downloadedBytes(), 0);
  EXPECT_EQ(progress.downloadedFiles(), 0);
  EXPECT_EQ(progress.totalFiles(), 2);
  progress.completeFiles();
  EXPECT_EQ(progress.downloadedFiles(), 2);
}

TEST(RunProgress, ActiveTransferIsOneOfThemOrEmpty) {
  RunProgress progress;
  EXPECT_EQ(progress.activeTransfer(), "");
  progress.beginTransfer("packages/a.lzma");
  progress.beginTransfer("packages/b.lzma");
  // Which of the two is named is left open; only that it is one still running.
  const std::string one = progress.activeTransfer();
  EXPECT_TRUE(one == "packages/a.lzma" || one == "packages/b.lzma") << one;
  progress.endTransfer("packages/a.lzma");
  EXPECT_EQ(progress.activeTransfer(), "packages/b.lzma");
  progress.endTransfer("packages/b.lzma");
  EXPECT_EQ(progress.activeTransfer(), "");
}

}  // namespace
}  // namespace launcher
