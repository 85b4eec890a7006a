// The progress line of launcher-cli: files, bytes, speed and time left, fitted to the terminal.

#include "tools/cli/transfer_progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/text_format.h"

namespace launcher {
namespace {

// The speed is what the last seconds brought: long enough to smooth a
// bursty line, short enough to follow a real change.
constexpr std::chrono::seconds kSpeedWindow{5};
// A time left from less than this would be a guess.
constexpr std::chrono::seconds kSteadyAfter{3};
// How much of each new estimate the shown time left takes.
constexpr double kSmoothing = 0.3;
constexpr size_t kWidestBar = 30;

uint64_t bytesOf(int64_t count) { return count > 0 ? static_cast<uint64_t>(count) : 0; }

std::string duration(std::chrono::seconds time) {
  const auto seconds = time.count();
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

double percentOf(const ProgressFigures& figures) {
  if (figures.totalBytes <= 0) return 0;
  return std::clamp(100.0 * static_cast<double>(figures.doneBytes) / static_cast<double>(figures.totalBytes), 0.0,
                    100.0);
}

std::string figuresText(const ProgressFigures& figures) {
  // Figures written as the player's screen writes them.
  std::string text = textf("%d/%d files  %s / %s  %.0f%%  %s/s", figures.doneFiles, figures.totalFiles,
                           readableBytes(bytesOf(figures.doneBytes)), readableBytes(bytesOf(figures.totalBytes)),
                           percentOf(figures), readableBytes(bytesOf(static_cast<int64_t>(figures.bytesPerSecond))));
  if (figures.timeLeft) text += "  " + duration(*figures.timeLeft) + " left";
  return text;
}

}  // namespace

void TransferRate::sample(Clock::time_point at, int64_t doneBytes) {
  samples_.push_back({at, doneBytes});
  // The oldest sample kept is the last one at least a window old.
  while (samples_.size() > 2 && samples_[1].at <= at - kSpeedWindow) samples_.pop_front();
}

double TransferRate::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const double seconds = std::chrono::duration<double>(samples_.back().at - samples_.front().at).count();
  const int64_t bytes = samples_.back().bytes - samples_.front().bytes;
  return seconds > 0 && bytes > 0 ? static_cast<double>(bytes) / seconds : 0;
}

std::optional<std::chrono::seconds> TransferRate::timeLeft(int64_t remainingBytes) {
  const double speed = bytesPerSecond();
  if (samples_.size() < 2 || samples_.back().at - samples_.front().at < kSteadyAfter || speed <= 0) {
    return std::nullopt;
  }
  const double estimate = static_cast<double>(std::max<int64_t>(remainingBytes, 0)) / speed;
  smoothedSeconds_ = smoothedSeconds_ ? *smoothedSeconds_ + kSmoothing * (estimate - *smoothedSeconds_) : estimate;
  return std::chrono::seconds(static_cast<int64_t>(std::ceil(*smoothedSeconds_)));
}

std::string progressLine(const ProgressFigures& figures, size_t columns) {
  const size_t width = columns > 1 ? columns - 1 : 0;
  const std::string text = figuresText(figures);
  const size_t barWidth = std::min(kWidestBar, width > text.size() + 4 ? (width - text.size() - 3) / 2 : 0);
  std::string line;
  if (barWidth >= 5) {
    const auto filled = static_cast<size_t>(percentOf(figures) / 100 * static_cast<double>(barWidth));
    line += '[';
    line.append(filled, '#');
    line.append(barWidth - filled, ' ');
    line += "] ";
  }
  line += text;
  if (!figures.activeFile.empty()) line += "  " + figures.activeFile;
  if (line.size() > width) {
    line.resize(width);
    // Never half a character: a name's UTF-8 sequence is cut before its first byte.
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
    if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
  }
  return line;
}

std::string progressSummary(const ProgressFigures& figures) { return figuresText(figures); }

}  // namespace launcher
