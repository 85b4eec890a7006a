#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/platform.h"

namespace launcher {

// Creates "<target>.tmp-<random>" exclusively beside the target (so that a
// rename can put it in place), drawing another number while a name is taken.
Result<platform::File> createTemporarySibling(const std::filesystem::path& target, unsigned permissions);

// The same for a folder: "<target>.tmp-<random>", made new and empty.
Result<std::filesystem::path> createTemporaryFolderSibling(const std::filesystem::path& target);

}  // namespace launcher
