#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher::publish {

struct BuildOptions {
  std::filesystem::path clientDir;  // files of the client manifest, paths relative to it
  std::filesystem::path assetsDir;  // files of the assets manifest, paths relative to it
  std::filesystem::path outDir;
  std::string os = "linux";
  int64_t revision = 1;
  std::string version = "1.0.0";
  std::string executable = "bin/otclient";
  std::optional<std::filesystem::path> launcher;  // the launcher build to publish beside the manifests
  uint32_t preset = 6;
  unsigned threads = 0;  // 0: one per core
};

// The launcher build's name on the server for the operating system's word:
// "ZentarvikLauncher.exe" for "windows", else "ZentarvikLauncher".
std::string publishedLauncherName(std::string_view os);

struct BuildSummary {
  size_t files = 0;
  size_t packed = 0;
  size_t reused = 0;
};

using BuildProgress = std::function<void(size_t done, size_t total)>;

// Writes a distribution the launcher accepts into outDir: every file packed
// as packages/<path>.lzma with both sizes and both hashes, the two manifests,
// and optionally the launcher with its ".sha256". A packed file whose source
// is unchanged since the last build in outDir is reused. Files are packed in
// parallel.
Result<BuildSummary> buildDistribution(const BuildOptions& options, const BuildProgress& progress = {});

}  // namespace launcher::publish
