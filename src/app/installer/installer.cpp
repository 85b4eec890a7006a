// The installer's run-wide state: the counters and transfers the page shows.

#include "app/installer/installer.h"

namespace launcher {

Installer::Installer(Logger& logger, Settings& settings, LastErrorRecord& lastError, InstallerSetup setup)
    : logger_(logger),
      settings_(settings),
      lastError_(lastError),
      baseUrl_(std::move(setup.baseUrl)),
      appDirectory_(std::move(setup.appDirectory)),
      fileSystem_(*setup.fileSystem),
      rateLimit_(setup.downloadLimit),
      retryPolicy_(std::move(setup.retryPolicy)),
      release_(logger, std::move(setup.trustedKeys), appDirectory_ / kAcceptedReleaseFile, fileSystem_),
      manifests_(std::make_shared<const Manifests>()) {}

Installer::~Installer() { tasks_.stopAndJoin(); }

std::string Installer::activeDownload() {
  MutexLock lock(mutex_);
  return activeDownloads_.empty() ? std::string() : *activeDownloads_.begin();
}

double Installer::downloadPercent() {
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

int64_t Installer::countDownloaded(std::span<const char> bytes) {
  const auto count = static_cast<int64_t>(bytes.size());
  counters.downloadedBytes.fetch_add(count);
  return count;
}

void Installer::addActiveDownload(const std::string& url) {
  MutexLock lock(mutex_);
  activeDownloads_.insert(url);
}

void Installer::removeActiveDownload(const std::string& url) {
  MutexLock lock(mutex_);
  activeDownloads_.erase(url);
}

void Installer::requestClose() { closing_.request_stop(); }

}  // namespace launcher
