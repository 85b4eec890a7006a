/*
 * Checks the one-line progress display and the speed estimate behind its time left. The line must
 * fit the terminal and keep its characters whole, and the estimate must hold back until it has
 * seen enough samples. Times are passed in as values, so the tests don't sleep.
 */
#include "tools/cli/transfer_progress.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

using namespace std::chrono_literals;

// Every lead byte followed by as many continuation bytes as it announces.
bool isWholeUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length: 0xC3, which begins "ç", announces two bytes, so a text
    // that ends right after it would run past its end and is refused.
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length > text.size()) return false;
    i += length;
  }
  return true;
}

TEST(ProgressLine, NeverReachesTheTerminalsLastColumn) {
  ProgressFigures figures{1234,
                          56789,
                          int64_t{3} << 30,
                          int64_t{40} << 30,
                          12.5 * (1 << 20),
                          3725s,
                          "packages/data/a-very-long-folder-name/with/a/deep/path/and/a/long-file-name.dat.lzma"};
  for (const size_t columns : {0, 1, 20, 40, 60, 80, 100, 120, 200, 400}) {
    const std::string line = progressLine(figures, columns);
    // With 0 or 1 columns the bound is 1, so the line must be empty.
    EXPECT_LT(line.size(), std::max<size_t>(columns, 1)) << columns;
  }
  // With room for everything, each figure can be checked: 3 of 40 GB is 7.5%, shown as 8%, and
  // 3725 seconds are 1:02:05.
  const std::string wide = progressLine(figures, 400);
  EXPECT_TRUE(wide.starts_with("[##")) << wide;
  EXPECT_NE(wide.find("1234/56789 files  3.0 GB / 40.0 GB  8%  12.5 MB/s  1:02:05 left  packages/"), std::string::npos)
      << wide;
  EXPECT_EQ(progressLine(figures, 60).find('['), std::string::npos) << "no room for a bar: the figures come first";
}

TEST(ProgressLine, ANameIsNeverCutInsideACharacter) {
  ProgressFigures figures;
  figures.activeFile = "mapas/ação/ções/coração.dat";
  // Widths go up one by one, so the cut falls at different bytes of a name full of two-byte
  // letters.
  for (size_t columns = 40; columns < 90; ++columns) {
    const std::string line = progressLine(figures, columns);
    ASSERT_FALSE(line.empty());
    EXPECT_TRUE(isWholeUtf8(line)) << "cut inside a character at " << columns << ": " << line;
  }
}

TEST(TransferRate, TheTimeLeftWaitsForASteadySpeed) {
  TransferRate rate;
  const auto start = TransferRate::Clock::now();
  // 100,000 bytes every 100 ms is 1,000,000 bytes a second, here for two seconds.
  for (int tenth = 0; tenth <= 20; ++tenth) rate.sample(start + tenth * 100ms, tenth * 100'000);
  EXPECT_NEAR(rate.bytesPerSecond(), 1'000'000, 1);
  EXPECT_FALSE(rate.timeLeft(5'000'000).has_value()) << "two seconds are too few to tell";
  for (int tenth = 21; tenth <= 40; ++tenth) rate.sample(start + tenth * 100ms, tenth * 100'000);
  // Four seconds of samples are enough: 5,000,000 bytes at 1,000,000 a second.
  EXPECT_EQ(rate.timeLeft(5'000'000), 5s);
  // A sudden halt: the speed over the window falls, the time left moves towards it without jumping.
  for (int tenth = 41; tenth <= 60; ++tenth) rate.sample(start + tenth * 100ms, 4'000'000);
  const auto smoothed = rate.timeLeft(1'000'000);
  ASSERT_TRUE(smoothed.has_value());
  // One second is what the old speed would give, so the two seconds of halt must already have
  // lengthened it.
  EXPECT_GT(*smoothed, 1s);
  // By the end, eight seconds have gone by without a new byte.
  for (int tenth = 61; tenth <= 120; ++tenth) rate.sample(start + tenth * 100ms, 4'000'000);
  EXPECT_FALSE(rate.timeLeft(1'000'000).has_value()) << "nothing moves: no time left to tell";
}

}  // namespace
}  // namespace launcher
