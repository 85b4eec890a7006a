#pragma once

// The staging area between runs: what an earlier run left that this one will not reuse goes.

#include <filesystem>
#include <vector>

#include "app/installer/staged_entry.h"
#include "core/file_system.h"

namespace launcher {

// Removes from the staging area everything but the entries' staged files
// and their partial downloads (with their records): a file no entry names
// any more, the partial download of one, a tree a hostile list made.
// Folders left empty go too.
void pruneStaging(FileSystem& fileSystem, const std::filesystem::path& staging,
                  const std::vector<StagedEntry>& entries);

}  // namespace launcher
