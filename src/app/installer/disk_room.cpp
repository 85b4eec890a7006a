// Whether an update fits on the installation's disk, asked before the first
// package is: a disk that fills half way is found before anything is fetched.

#include "app/installer/disk_room.h"

#include "base/text_format.h"

namespace launcher {
namespace {

// For what the counts leave out: folders, the records beside partial
// downloads, the file system's own blocks.
constexpr uint64_t kRoomMargin = 16 * 1024 * 1024;

uint64_t positive(int64_t bytes) { return bytes > 0 ? static_cast<uint64_t>(bytes) : 0; }

}  // namespace

uint64_t roomNeeded(const std::vector<StagedEntry>& entries) {
  uint64_t needed = kRoomMargin;
  for (const StagedEntry& entry : entries) {
    if (entry.mayBeStaged()) continue;
    needed += positive(entry.entry().unpackedSize);
    const DownloadTarget& delivered = entry.delivered();
    needed += positive(delivered.size - resumableBytes(delivered));
  }
  return needed;
}

Result<void> checkRoomFor(FileSystem& fileSystem, Logger& logger, const StagingLayout& layout,
                          const std::vector<StagedEntry>& entries) {
  auto available = fileSystem.availableSpace(layout.staging);
  if (!available) {
    // Not knowing is no reason to refuse: a full disk still fails the run cleanly.
    logger.warning("Could not tell the free space for the update: %v", available.error());
    return {};
  }
  const uint64_t needed = roomNeeded(entries);
  if (needed > *available) {
    return fail(errorf("espaco insuficiente em %q: a atualizacao precisa de %s livres e ha %s", layout.installation,
                       readableBytes(needed), readableBytes(*available)));
  }
  return {};
}

}  // namespace launcher
