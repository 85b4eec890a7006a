#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>

#include "core/config.h"
#include "core/error.h"
#include "core/logger.h"
#include "core/sync.h"

namespace launcher {

// Progress of the running download. Several workers add at once; readers
// take each counter on its own, so a snapshot of all four may mix moments.
struct DownloadCounters {
  std::atomic<int64_t> totalBytes{0};
  std::atomic<int64_t> totalFiles{0};
  std::atomic<int64_t> downloadedBytes{0};
  std::atomic<int64_t> downloadedFiles{0};
};

// The one application object: the launcher's shared state and every method
// the page can call. Lives from start-up until the process ends and is
// shared by every thread; all methods are safe to call concurrently.
class App {
 public:
  static constexpr int64_t kMinParallel = 1;
  static constexpr int64_t kMaxParallel = 32;

  App(Logger& logger, ConfigStore& config, std::string baseUrl, std::string appName, int64_t parallel);

  // --- bound to the page ---
  std::string ActiveDownload();
  double DownloadPercent();
  int64_t DownloadedBytes() const { return counters.downloadedBytes.load(); }
  int64_t DownloadedFiles() const { return counters.downloadedFiles.load(); }
  int64_t TotalBytes() const { return counters.totalBytes.load(); }
  int64_t TotalFiles() const { return counters.totalFiles.load(); }
  // Ends the process at once with status 0; nothing is flushed or closed first.
  [[noreturn]] void Exit();
  std::string LastError();
  bool LocalEnabled() const;
  std::string OS() const;
  int64_t Parallel();
  int64_t SetParallel(int64_t n);
  void ToggleLocal(bool value);
  // A byte sink beside a download's real destination: counts the bytes as downloaded.
  int64_t Write(std::span<const char> bytes);

  // --- for the launcher's own operations ---
  void setLastError(const Error& error);
  void clearLastError();
  // Writes the configuration; a failure is logged, not returned.
  void saveConfig();
  // The roaming application-data folder joined with the application name,
  // or the empty path (after logging why) when it can't be determined.
  std::filesystem::path appDirectory();

  void addActiveDownload(const std::string& url);
  void removeActiveDownload(const std::string& url);

  Logger& logger() const { return logger_; }
  ConfigStore& config() const { return config_; }
  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& appName() const { return appName_; }

  DownloadCounters counters;

 private:
  Logger& logger_;
  ConfigStore& config_;
  const std::string baseUrl_;
  const std::string appName_;

  Mutex mutex_;
  int64_t parallel_ LAUNCHER_GUARDED_BY(mutex_);
  std::set<std::string> activeDownloads_ LAUNCHER_GUARDED_BY(mutex_);
  std::string lastError_ LAUNCHER_GUARDED_BY(mutex_);
};

}  // namespace launcher
