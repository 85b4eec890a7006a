#pragma once

// The path guard and small file helpers every part shares.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher {

// True unless the file system answers that the path does not exist; any
// other failure of the query (access denied, say) counts as existing.
bool fileExists(const std::filesystem::path& path);

// Whether the file holds exactly these bytes (read through a small buffer);
// false when it can't be read.
bool fileHolds(const std::filesystem::path& path, std::string_view bytes);

// Whether two files hold the same bytes (each read through a small buffer);
// false when either can't be read.
bool filesHoldTheSame(const std::filesystem::path& a, const std::filesystem::path& b);

// The first `size` bytes of a file; nullopt when it can't be read or is shorter.
std::optional<std::string> readFilePrefix(const std::filesystem::path& path, size_t size);

// Turns a manifest's `localfile` into a relative path with "\" separators
// that stays inside the application folder, or fails with
// "caminho inseguro no manifesto: %q" quoting the text as the manifest gave it.
// Also refused: control characters, a name the file system can't hold, a
// cleaned path over 1,024 bytes or 64 elements deep, and
// the launcher's own names in the installation folder (core/own_files.h:
// its files, the copies made while replacing them, the update area).
Result<std::string> safeRelativePath(std::string_view path);

// Whether the path itself is a symbolic link (not followed); false when it does not exist.
bool isLink(const std::filesystem::path& path);

// Whether one folder is the other, or lies inside it, once every link is
// resolved.
bool foldersOverlap(const std::filesystem::path& a, const std::filesystem::path& b);

// The relative path ("\" or "/" separators) placed below the directory and
// cleaned; whatever it holds, the result never leaves the directory.
std::filesystem::path joinBelow(const std::filesystem::path& directory, std::string_view relative);

}  // namespace launcher
