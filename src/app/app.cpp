#include "app/app.h"

#include <algorithm>
#include <cstdlib>

#include "app/folders.h"
#include "platform/platform.h"

namespace launcher {

App::App(Logger& logger, ConfigStore& config, std::string baseUrl, std::string appName, int64_t parallel,
         std::filesystem::path appDirectory)
    : logger_(logger),
      config_(config),
      baseUrl_(std::move(baseUrl)),
      appName_(std::move(appName)),
      appDirectory_(std::move(appDirectory)),
      manifests_(std::make_shared<const Manifests>()),
      parallel_(parallel) {}

App::~App() { tasks_.stopAndJoin(); }

std::string App::ActiveDownload() {
  MutexLock lock(mutex_);
  return activeDownloads_.empty() ? std::string() : *activeDownloads_.begin();
}

double App::DownloadPercent() {
  const int64_t totalBytes = counters.totalBytes.load();
  if (totalBytes == 0) {
    return 0;
  }
  const int64_t downloadedBytes = counters.downloadedBytes.load();
  const double percent = static_cast<double>(downloadedBytes) / static_cast<double>(totalBytes) * 100;
  logger_.info("Downloaded %d/%d files |  %d/%d bytes (%.2f%%)", counters.downloadedFiles.load(),
               counters.totalFiles.load(), downloadedBytes, totalBytes, percent);
  return percent;
}

void App::Exit() { std::_Exit(0); }

std::string App::LastError() {
  MutexLock lock(mutex_);
  return lastError_;
}

bool App::LocalEnabled() const { return config_.getBool("enableLocal").value_or(false); }

std::string App::OS() const { return std::string(platform::osWord()); }

int64_t App::Parallel() {
  MutexLock lock(mutex_);
  return parallel_;
}

int64_t App::SetParallel(int64_t n) {
  n = std::clamp(n, kMinParallel, kMaxParallel);
  {
    MutexLock lock(mutex_);
    parallel_ = n;
  }
  config_.set("parallel", ConfigValue{n});
  saveConfig();
  logger_.info("Parallel downloads set to %d", n);
  return n;
}

void App::ToggleLocal(bool value) {
  logger_.info("Setting enableLocal to %v", value);
  config_.set("enableLocal", ConfigValue{value});
  saveConfig();
}

int64_t App::Write(std::span<const char> bytes) {
  const auto count = static_cast<int64_t>(bytes.size());
  counters.downloadedBytes.fetch_add(count);
  return count;
}

void App::setLastError(const Error& error) {
  MutexLock lock(mutex_);
  lastError_ = error.text();
}

void App::clearLastError() {
  MutexLock lock(mutex_);
  lastError_.clear();
}

void App::saveConfig() {
  if (auto written = config_.write(); !written) {
    logger_.error("Error writing config: %v", written.error());
  }
}

void App::addActiveDownload(const std::string& url) {
  MutexLock lock(mutex_);
  activeDownloads_.insert(url);
}

void App::removeActiveDownload(const std::string& url) {
  MutexLock lock(mutex_);
  activeDownloads_.erase(url);
}

}  // namespace launcher
