#pragma once

// The player's settings: parallel downloads and the local build.

#include <cstdint>

#include "core/config.h"
#include "core/logger.h"
#include "core/sync.h"

namespace launcher {

// The player's choices that outlive the process: how many downloads run at
// once and whether Play starts the local build. Each change is written to
// the configuration at once; a failed write is logged, not returned.
class Settings {
 public:
  static constexpr int64_t kMinParallel = 1;
  static constexpr int64_t kMaxParallel = 32;
  // What a new configuration holds, and what replaces a stored value out of range.
  static constexpr int64_t kDefaultParallel = 8;
  static constexpr bool parallelInRange(int64_t n) { return n >= kMinParallel && n <= kMaxParallel; }

  // `parallel` is the value start-up read (already within bounds).
  Settings(Logger& logger, ConfigStore& config, int64_t parallel);

  int64_t parallel();
  // Clamps `n` into bounds, stores and returns it.
  int64_t setParallel(int64_t n);
  bool localEnabled() const;
  void setLocalEnabled(bool value);

 private:
  void save();

  Logger& logger_;
  ConfigStore& config_;
  Mutex mutex_;
  int64_t parallel_ LAUNCHER_GUARDED_BY(mutex_);
};

}  // namespace launcher
