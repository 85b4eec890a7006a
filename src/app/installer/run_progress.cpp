// What the page reads of a run: its counters and the transfers under way.

#include "app/installer/run_progress.h"

namespace launcher {

void RunProgress::start(int64_t files, int64_t bytes) {
  totalFiles_.store(files);
  totalBytes_.store(bytes);
  downloadedFiles_.store(0);
  downloadedBytes_.store(0);
}

void RunProgress::beginTransfer(const std::string& url) {
  MutexLock lock(mutex_);
  transfers_.insert(url);
}

void RunProgress::endTransfer(const std::string& url) {
  MutexLock lock(mutex_);
  transfers_.erase(url);
}

std::string RunProgress::activeTransfer() {
  MutexLock lock(mutex_);
  // The first url in sort order, not the oldest transfer.
  return transfers_.empty() ? std::string() : *transfers_.begin();
}

}  // namespace launcher
