// The player's settings kept in config.toml: parallel downloads and the local build.

#include "app/settings.h"

#include <algorithm>

namespace launcher {

// Serves the parallel count from a member guarded by the mutex, and the local-build flag straight
// from the configuration. Both setters update the configuration and then call save, which only
// logs a failed write, so the new value still holds in this process.
Settings::Settings(Logger& logger, ConfigStore& config, int64_t parallel)
    : logger_(logger), config_(config), parallel_(parallel) {}

int64_t Settings::parallel() {
  MutexLock lock(mutex_);
  return parallel_;
}

int64_t Settings::setParallel(int64_t n) {
  // 0 becomes 1 and 100 becomes 32; callers should use the returned value.
  n = std::clamp(n, kMinParallel, kMaxParallel);
  {
    MutexLock lock(mutex_);
    parallel_ = n;
  }
  config_.set("parallel", ConfigValue{n});
  save();
  logger_.info("Parallel downloads set to %d", n);
  return n;
}

bool Settings::localEnabled() const { return config_.getBool("enableLocal").value_or(false); }

void Settings::setLocalEnabled(bool value) {
  logger_.info("Setting enableLocal to %v", value);
  config_.set("enableLocal", ConfigValue{value});
  save();
}

void Settings::save() {
  if (auto written = config_.write(); !written) {
    logger_.error("Error writing config: %v", written.error());
  }
}

}  // namespace launcher
