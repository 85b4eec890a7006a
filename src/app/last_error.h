#pragma once

#include <string>

#include "base/error.h"
#include "core/sync.h"

namespace launcher {

// The last failure the player was told about (the report's "Ultimo erro"),
// written by whichever owner failed last.
class LastErrorRecord {
 public:
  void set(const Error& error) {
    MutexLock lock(mutex_);
    text_ = error.text();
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
  Mutex mutex_;
  std::string text_ LAUNCHER_GUARDED_BY(mutex_);
};

}  // namespace launcher
