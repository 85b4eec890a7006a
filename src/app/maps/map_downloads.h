#pragma once

// The MapDownloads: minimap archives fetched and unpacked beside the installation.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "app/installer/run_progress.h"
#include "base/error.h"
#include "core/file_system.h"
#include "core/logger.h"

namespace launcher {

// The minimap archives' URLs as built.
std::vector<std::string> defaultMapArchiveUrls();

// What a minimap archive may hold: the minimaps published today are a few
// tens of MiB, and images pack at a few to one.
struct MapArchiveLimits {
  uint64_t archiveBytes = 256 * 1024 * 1024;  // the download itself
  uint64_t totalBytes = 256 * 1024 * 1024;    // every entry unpacked, by the sizes the archive declares
  uint64_t packingRatio = 100;                // unpacked bytes per packed byte, over the whole archive
};

struct MapDownloadSetup {
  // The five archives, by index.
  std::vector<std::string> urls = defaultMapArchiveUrls();
  MapArchiveLimits limits;
  FileSystem* fileSystem = &realFileSystem();
  // Stops a transfer in progress when the launcher closes.
  std::stop_token closing;
};

// The optional minimap archives: one is downloaded into a private temporary
// file (its progress in the installer's counters) and unpacked into the installation.
class MapDownloads {
 public:
  // The archive goes below `appDirectory`; its download counts in `progress`, the page's figures of a run.
  MapDownloads(Logger& logger, std::filesystem::path appDirectory, RunProgress& progress, MapDownloadSetup setup);

  // Downloads archive `index` (0 to 4) and unpacks it; a failure is logged
  // and returned, and leaves the map folder as it was.
  Result<void> download(int64_t index);
  // Downloads into a private temporary file (removed on every way out) and unpacks into `folder`.
  Result<void> downloadZip(const std::string& url, const std::string& folder, bool progress);
  // Replaces the folder `destination` with the archive's entries below its
  // name ("minimap/..."), keeping the files of the old folder the archive
  // does not name. Every entry is checked first (names, sizes, packing
  // ratio), unpacked into a new folder beside it (CRC checked, no link
  // followed) and put in place with one rename: any failure leaves the old
  // folder exactly as it was and nothing else behind.
  Result<void> unzip(const std::filesystem::path& archive, const std::filesystem::path& destination);

 private:
  Logger& logger_;
  const std::filesystem::path appDirectory_;
  RunProgress& progress_;
  FileSystem& fileSystem_;
  const std::stop_token closing_;
  const std::vector<std::string> urls_;
  const MapArchiveLimits limits_;
};

}  // namespace launcher
