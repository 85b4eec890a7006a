#pragma once

// Reading a whole file, and writing one whole.

#include <filesystem>
#include <string>

#include "base/error.h"

namespace launcher::publish {

// A file's whole content, or an error naming it.
Result<std::string> readTextFile(const std::filesystem::path& path);

// Writes `text` under a temporary name beside `path` and renames it into
// place: a reader sees the old file or the new one, never half of one.
Result<void> writeTextFile(const std::filesystem::path& path, const std::string& text);

}  // namespace launcher::publish
