/*
 * Checks the parser that turns a typed rate into bytes per second, and the limiter that makes a
 * caller wait for its budget until a stop is requested.
 */
#include "core/rate_limit.h"

#include <gtest/gtest.h>

#include <thread>

namespace launcher {
namespace {

TEST(ParseByteRate, NumbersWithAnOptionalBinaryUnit) {
  const std::pair<std::string, int64_t> accepted[] = {
      {"0", 0}, {"65536", 65536}, {"500k", 500 * 1024}, {"2M", 2 << 20}, {" 1G ", int64_t{1} << 30}, {"2m", 2 << 20},
  };
  for (const auto& [text, rate] : accepted) {
    auto parsed = parseByteRate(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, rate) << text;
  }
  // The last two fail on range: 9999999999999 fits an int64_t, but times 2^30 it is about 1.07e22,
  // past the 9.2e18 limit.
  for (const std::string text :
       {"fast", "-1", "2X", "", "M", "1.5M", "2 M", "99999999999999999999", "9999999999999G"}) {
    auto parsed = parseByteRate(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_NE(parsed.error().text().find("is not a rate in bytes per second"), std::string::npos) << text;
  }
}

TEST(RateLimit, AWaitForTheBudgetEndsOnAStop) {
  RateLimit limit(1024);
  std::stop_source stop;
  ASSERT_TRUE(limit.take(100, stop.get_token())) << "a first small chunk goes at once";
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // At 1024 bytes a second this needs about 1024 seconds, so a return within five can only come
  // from the stop.
  EXPECT_FALSE(limit.take(1 << 20, stop.get_token())) << "a MiB at 1 KiB/s waits far longer than the stop";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RateLimit, NoLimitNeverWaits) {
  RateLimit limit(0);
  // An empty token can't be stopped.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limit.take(1 << 30, {}));
}

}  // namespace
}  // namespace launcher
