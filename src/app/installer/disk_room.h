#pragma once

// Whether an update fits on the installation's disk.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/installer/staged_entry.h"
#include "base/error.h"
#include "core/file_system.h"
#include "core/logger.h"

namespace launcher {

// What the entries still need: their downloads' bytes not yet fetched and
// their unpacked files not yet staged, with a margin. The commit's backup is
// a rename and costs nothing.
uint64_t roomNeeded(const std::vector<StagedEntry>& entries);

// Fails, saying how much is needed and free, when the disk holding the
// staging area can't take roomNeeded; not knowing the free room is only logged.
Result<void> checkRoomFor(FileSystem& fileSystem, Logger& logger, const StagingLayout& layout,
                          const std::vector<StagedEntry>& entries);

}  // namespace launcher
