#pragma once

// The last error the player was told, logged once when it is recorded.

#include <string>

#include "base/error.h"
#include "core/logger.h"
#include "core/sync.h"

namespace launcher {

// The last failure the player was told about (the report's "Ultimo erro"),
// written by whichever owner failed last. Every failure recorded is also a
// line in the log, with the detail the player's text leaves out.
class LastErrorRecord {
 public:
  explicit LastErrorRecord(Logger& logger) : logger_(logger) {}

  void set(const Error& error) {
    {
      MutexLock lock(mutex_);
      text_ = error.text();
    }
    logger_.error("%v", error);
  }
  // A failure the player is shown without recording it (a refused call, a
  // command of launcher-cli): logged, unless it is the one just recorded.
  void logShown(const Error& error) {
    if (text() != error.text()) logger_.error("%v", error);
  }
  void clear() {
    MutexLock lock(mutex_);
    text_.clear();
  }
  std::string text() {
    MutexLock lock(mutex_);
    return text_;
  }

 private:
  Logger& logger_;
  Mutex mutex_;
  std::string text_ LAUNCHER_GUARDED_BY(mutex_);
};

}  // namespace launcher
