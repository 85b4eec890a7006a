// The installer's run-wide state and what the page reads of a run.

#include "app/installer/installer.h"
#include "build_settings.h"
#include "core/own_files.h"

namespace launcher {

// The file system pointer in the setup must not be null, and its object must outlive the
// installer, which keeps a reference. The release verifier's path is built from appDirectory_, so
// that member has to stay declared before release_. The empty first snapshot lets readers ask for
// manifests before any refresh.
Installer::Installer(Logger& logger, Settings& settings, LastErrorRecord& lastError, InstallerSetup setup)
    : logger_(logger),
      settings_(settings),
      lastError_(lastError),
      server_(std::move(setup.baseUrl)),
      appDirectory_(std::move(setup.appDirectory)),
      fileSystem_(*setup.fileSystem),
      rateLimit_(setup.downloadLimit),
      retryPolicy_(std::move(setup.retryPolicy)),
      release_(logger, std::move(setup.trustedKeys), build::kProduct, appDirectory_ / own::kAcceptedReleaseFile,
               fileSystem_),
      closing_(std::move(setup.closing)),
      manifests_(std::make_shared<const Manifests>()) {}

Installer::~Installer() { tasks_.stopAndJoin(); }

// The context points at members of this installer, so no transfer may outlive it.
DownloadContext Installer::downloadContext() {
  DownloadContext context;
  context.stop = closing_;
  context.rateLimit = &rateLimit_;
  // Worked out anew for each context, from the parallel setting as it is now.
  context.stallFloor = stallFloorUnderLimit(rateLimit_.rate(), settings_.parallel());
  context.retry = retryPolicy_;
  context.logger = &logger_;
  context.fileSystem = &fileSystem_;
  return context;
}

double Installer::downloadPercent() {
  const int64_t totalBytes = progress_.totalBytes();
  // Nothing to download yet: dividing would give no number.
  if (totalBytes == 0) {
    return 0;
  }
  const int64_t downloadedBytes = progress_.downloadedBytes();
  // Converted before dividing, since whole numbers would give 0 until the end: 50 of 200 bytes is
  // 25.
  const double percent = static_cast<double>(downloadedBytes) / static_cast<double>(totalBytes) * 100;
  logger_.info("Downloaded %d/%d files |  %d/%d bytes (%.2f%%)", progress_.downloadedFiles(), progress_.totalFiles(),
               downloadedBytes, totalBytes, percent);
  return percent;
}

}  // namespace launcher
