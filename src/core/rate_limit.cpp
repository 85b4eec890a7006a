// The byte budget all downloads share, and rates as a person writes them.

#include "core/rate_limit.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "base/text_format.h"

namespace launcher {
namespace {

// How far ahead of the budget a transfer may run: the first chunk of a
// quiet moment goes at once instead of waiting its own share.
constexpr std::chrono::milliseconds kBurst{100};

}  // namespace

RateLimit::RateLimit(int64_t bytesPerSecond) : rate_(bytesPerSecond), paidUntil_(Clock::now()) {}

bool RateLimit::take(int64_t bytes, std::stop_token stop) {
  if (rate_ <= 0) return !stop.stop_requested();
  Clock::time_point wakeAt;
  {
    MutexLock lock(mutex_);
    const Clock::time_point now = Clock::now();
    const auto cost = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate_)));
    // At 1,000,000 bytes a second, 500,000 taken after a long pause move paidUntil_ from now - 100
    // ms to now + 400 ms and wait 300 ms; idle time earns no more than the burst.
    paidUntil_ = std::max(paidUntil_, now - kBurst) + cost;
    wakeAt = paidUntil_ - kBurst;
  }
  const Clock::time_point now = Clock::now();
  return wakeAt <= now ? !stop.stop_requested() : sleepFor(wakeAt - now, stop);
}

int64_t RateLimit::slice() const { return rate_ <= 0 ? 0 : std::max<int64_t>(rate_ / 8, 1024); }

Result<int64_t> parseByteRate(std::string_view text) {
  const std::string trimmed = trimSpace(text);
  std::string_view digits = trimmed;
  int64_t unit = 1;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'k':
      case 'K': unit = int64_t{1} << 10; break;
      case 'm':
      case 'M': unit = int64_t{1} << 20; break;
      case 'g':
      case 'G': unit = int64_t{1} << 30; break;
      default: break;
    }
    if (unit != 1) digits.remove_suffix(1);
  }
  const std::optional<int64_t> value = parseDecimal(digits);
  // Compared by division before the product is made, which therefore can't overflow: with G,
  // 8589934591 is the largest number accepted.
  if (!value || *value > std::numeric_limits<int64_t>::max() / unit) {
    return fail(
        errorf("%q is not a rate in bytes per second (a number, optionally followed by K, M or G; 0 for no limit)",
               std::string(text)));
  }
  return *value * unit;
}

}  // namespace launcher
