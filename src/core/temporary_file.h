#pragma once

// A temporary file beside its target, for a replace by rename.

#include <filesystem>

#include "base/error.h"
#include "core/file_system.h"
#include "platform/platform.h"

namespace launcher {

// Creates "<target>.tmp-<random>" exclusively beside the target (so that a
// rename can put it in place), drawing another number while a name is taken.
Result<platform::File> createTemporarySibling(FileSystem& fileSystem, const std::filesystem::path& target,
                                              unsigned permissions);

// The same for a folder: "<target>.tmp-<random>", made new and empty.
Result<std::filesystem::path> createTemporaryFolderSibling(FileSystem& fileSystem, const std::filesystem::path& target);

}  // namespace launcher
