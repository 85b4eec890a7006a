// Whether an update fits on the installation's disk, asked before the first
// package is: a disk that fills half way is found before anything is fetched.

#include "app/installer/installer.h"
#include "base/text_format.h"
#include "core/paths.h"

namespace launcher {
namespace {

// For what the counts leave out: folders, the records beside partial
// downloads, the file system's own blocks.
constexpr uint64_t kRoomMargin = 16 * 1024 * 1024;

uint64_t positive(int64_t bytes) { return bytes > 0 ? static_cast<uint64_t>(bytes) : 0; }

}  // namespace

int64_t deliveredBytes(const ManifestEntry& entry) {
  return entry.patches.empty() ? entry.packedSize : entry.patches.front().packedSize;
}

DownloadTarget Installer::packedDownloadOf(const std::filesystem::path& staged, const ManifestEntry& entry) const {
  return DownloadTarget{serverFileUrl(entry.url), entry.packedSize, entry.packedHash,
                        withSuffix(staged, kPartialSuffix)};
}

DownloadTarget Installer::patchDownloadOf(const std::filesystem::path& staged, const ManifestPatch& patch) const {
  return DownloadTarget{serverFileUrl(patch.url), patch.packedSize, patch.packedHash,
                        withSuffix(staged, kPatchPartialSuffix)};
}

uint64_t Installer::roomNeeded(const std::filesystem::path& staging, const std::vector<ManifestEntry>& entries) const {
  uint64_t needed = kRoomMargin;
  for (const ManifestEntry& entry : entries) {
    const std::filesystem::path staged = joinBelow(staging, *safeRelativePath(entry.localFile));
    std::error_code code;
    const auto stagedSize = std::filesystem::file_size(staged, code);
    const bool isStaged = !code && entry.unpackedSize > 0 && static_cast<int64_t>(stagedSize) == entry.unpackedSize;
    if (!isStaged) {
      needed += positive(entry.unpackedSize);
      const DownloadTarget delivered =
          entry.patches.empty() ? packedDownloadOf(staged, entry) : patchDownloadOf(staged, entry.patches.front());
      needed += positive(delivered.size - resumableBytes(delivered));
    }
  }
  return needed;
}

Result<void> Installer::checkRoomFor(const std::filesystem::path& staging, const std::vector<ManifestEntry>& entries) {
  auto available = fileSystem_.availableSpace(staging);
  if (!available) {
    // Not knowing is no reason to refuse: a full disk still fails the run cleanly.
    logger_.warning("Could not tell the free space for the update: %v", available.error());
    return {};
  }
  const uint64_t needed = roomNeeded(staging, entries);
  if (needed > *available) {
    return fail(errorf("espaco insuficiente em %q: a atualizacao precisa de %s livres e ha %s", appDirectory(),
                       readableBytes(needed), readableBytes(*available)));
  }
  return {};
}

}  // namespace launcher
