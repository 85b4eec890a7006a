#pragma once

// SHA-256 digests: of bytes, of a file, and as 64 hexadecimal digits.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace launcher {

using Sha256Digest = platform::Sha256Digest;
// An incremental SHA-256: the platform's engine.
using Sha256 = platform::Sha256Engine;

// Digest text: 64 lower-case hexadecimal digits, high nibble first.
std::string digestText(const Sha256Digest& digest);

// The digest of 64 hexadecimal digits in either case, or nothing.
std::optional<Sha256Digest> parseDigestText(std::string_view text);

// The SHA-256 of bytes held in memory.
Sha256Digest sha256Of(std::string_view bytes);

// The digest text of a file's whole content, streamed through a fixed
// buffer, or the file system's error when it can't be opened or read.
Result<std::string> sha256OfFile(const std::filesystem::path& path);

}  // namespace launcher
