#pragma once

// A download limit shared by every transfer, and parsing rates.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "core/sync.h"

namespace launcher {

// One budget of bytes per second shared by every transfer that takes from
// it: four parallel downloads under a 2 MB/s limit take 2 MB/s together.
// Safe to use from any number of threads.
class RateLimit {
 public:
  // 0 is no limit.
  explicit RateLimit(int64_t bytesPerSecond = 0);

  // Waits until `bytes` more fit the budget; false when a stop came first.
  bool take(int64_t bytes, std::stop_token stop);

  // Bytes per second; 0 for no limit.
  int64_t rate() const { return rate_; }

  // The most bytes a transfer should take at once: an eighth of a second's
  // worth, never under 1 KiB; 0 for no limit. Bytes taken in larger lumps
  // reach the progress in steps of seconds under a low limit, and a speed
  // read over a few seconds from them overstates the rate reached.
  int64_t slice() const;

 private:
  using Clock = std::chrono::steady_clock;

  Mutex mutex_;
  const int64_t rate_;
  // When the bytes taken so far have all been paid for at the rate.
  Clock::time_point paidUntil_ LAUNCHER_GUARDED_BY(mutex_);
};

// A rate as a person writes it: bytes per second, either a whole number or
// a number with a K, M or G suffix (multiples of 1024, either case): "2M",
// "500k", "65536". 0 is no limit. Fails naming the value.
Result<int64_t> parseByteRate(std::string_view text);

}  // namespace launcher
