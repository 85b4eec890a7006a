#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "app/installer.h"
#include "base/error.h"
#include "core/logger.h"

namespace launcher {

// The minimap archives' URLs as built.
std::vector<std::string> defaultMapArchiveUrls();

// The optional minimap archives: one is downloaded into a private temporary
// file (its progress in the installer's counters) and unpacked into the installation.
class MapDownloads {
 public:
  // `urls` are the five archives, by index.
  MapDownloads(Logger& logger, Installer& installer, std::vector<std::string> urls);

  // Downloads archive `index` (0 to 4) and unpacks it; failures are logged.
  void download(int64_t index);
  Result<void> downloadZip(const std::string& url, const std::string& folder, bool progress);
  // Unpacks below `root` in central-directory order; an entry that would leave it ends the unpacking.
  Result<void> unzip(const std::filesystem::path& archive, const std::filesystem::path& root);
  // The launcher is closing: a transfer in progress stops.
  void requestClose() { closing_.request_stop(); }

 private:
  Logger& logger_;
  Installer& installer_;
  const std::vector<std::string> urls_;
  std::stop_source closing_;
};

}  // namespace launcher
