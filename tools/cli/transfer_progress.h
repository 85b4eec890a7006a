#pragma once

// The progress line of a run on a terminal, and its speed and time left.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace launcher {

// A transfer's speed over its last seconds and, once that speed has held
// long enough to mean something, the time it still needs.
class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  // Records the bytes done by `at` (non-decreasing times; the count may fall
  // back when a download starts a file over).
  void sample(Clock::time_point at, int64_t doneBytes);
  // Bytes per second over the last few seconds; 0 before two samples.
  double bytesPerSecond() const;
  // The time the remaining bytes need at the recent speed, smoothed so that
  // it does not jump with every sample; nothing until the speed has been
  // measured over a few seconds, or while nothing moves.
  std::optional<std::chrono::seconds> timeLeft(int64_t remainingBytes);

 private:
  struct Sample {
    Clock::time_point at;
    int64_t bytes;
  };
  std::deque<Sample> samples_;
  std::optional<double> smoothedSeconds_;
};

// What a progress line shows.
struct ProgressFigures {
  int64_t doneFiles = 0;
  int64_t totalFiles = 0;
  int64_t doneBytes = 0;
  int64_t totalBytes = 0;
  double bytesPerSecond = 0;
  std::optional<std::chrono::seconds> timeLeft;
  std::string activeFile;
};

// One line for a terminal `columns` wide, never wider than columns - 1 (a
// line that fills the last column wraps on many terminals): a bar, files,
// bytes, percent, speed and time left, then as much of the active file's
// name as fits; the bar shrinks on a narrow terminal.
std::string progressLine(const ProgressFigures& figures, size_t columns);

// The same figures as a plain line, for a log or a pipe.
std::string progressSummary(const ProgressFigures& figures);

}  // namespace launcher
