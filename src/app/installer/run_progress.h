#pragma once

// What the page reads of a run: files and bytes done of the total, and the transfers under way.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "core/sync.h"

namespace launcher {

// What the page shows of the running download: its counters and the files
// in transfer. Several workers add at once; readers take each figure on its
// own, so a snapshot of all of them may mix moments.
class RunProgress {
 public:
  // A run starts: `files` and `bytes` to go, nothing done yet.
  void start(int64_t files, int64_t bytes);
  // The total, once known after the start (an answer's length; -1 when the server does not say).
  void setTotalBytes(int64_t bytes) { totalBytes_.store(bytes); }
  // More to fetch than the start said (a patch given up for the whole file).
  void addTotalBytes(int64_t bytes) { totalBytes_.fetch_add(bytes); }
  // Bytes gained, or (negative) thrown away.
  void addBytes(int64_t bytes) { downloadedBytes_.fetch_add(bytes); }
  void addFiles(int64_t files) { downloadedFiles_.fetch_add(files); }
  // Every file of the run is in place.
  void completeFiles() { downloadedFiles_.store(totalFiles_.load()); }

  int64_t totalBytes() const { return totalBytes_.load(); }
  int64_t totalFiles() const { return totalFiles_.load(); }
  int64_t downloadedBytes() const { return downloadedBytes_.load(); }
  int64_t downloadedFiles() const { return downloadedFiles_.load(); }

  // A worker's transfer begins and ends.
  void beginTransfer(const std::string& url) LAUNCHER_EXCLUDES(mutex_);
  void endTransfer(const std::string& url) LAUNCHER_EXCLUDES(mutex_);
  // One of the files in transfer now ("" for none).
  std::string activeTransfer() LAUNCHER_EXCLUDES(mutex_);

 private:
  std::atomic<int64_t> totalBytes_{0};
  std::atomic<int64_t> totalFiles_{0};
  std::atomic<int64_t> downloadedBytes_{0};
  std::atomic<int64_t> downloadedFiles_{0};

  Mutex mutex_;
  std::set<std::string> transfers_ LAUNCHER_GUARDED_BY(mutex_);
};

}  // namespace launcher
