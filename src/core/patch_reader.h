#pragma once

// Applying a patch from an earlier version of a file, within bounds.

#include <cstdint>
#include <span>

#include "base/error.h"

namespace launcher {

// A patch is one zstd frame made with the earlier version of a file as its
// reference ("patch from"): applied to that version it gives the new one.
// What the launcher accepts is bounded, so that a patch can never ask for
// more memory or disk than a whole file would; beyond, the whole file is fetched.
inline constexpr uint64_t kLargestPatchedFile = 1ull << 30;
inline constexpr unsigned kLargestPatchWindowLog = 30;

// Writes what `patch` makes of `reference` into `output`, which the frame
// must fill exactly. Fails, in words for the log, on anything but one whole
// frame, a frame over the bounds or of another content size, and corrupt data.
Result<void> applyPatch(std::span<const char> reference, std::span<const char> patch, std::span<char> output);

}  // namespace launcher
