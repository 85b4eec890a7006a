#pragma once

// Applying a patch from an earlier version of a file, within bounds.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace launcher {

// A patch applied to an earlier version of a file gives the new one. Two
// kinds: one zstd frame made with the earlier version as its reference
// ("patch from"; a manifest's patch entry without "kind"), and a
// bsdiff-style delta ("kind": "bsdiff"; core/bsdiff_format.h), which finds
// the scattered address changes of a rebuilt program where zstd can't.
// What the launcher accepts is bounded, so that a patch can never ask for
// more memory or disk than a whole file would; beyond, the whole file is fetched.
inline constexpr uint64_t kLargestPatchedFile = 1ull << 30;
inline constexpr unsigned kLargestPatchWindowLog = 30;

enum class PatchKind { kZstd, kBsdiff };

// The kind a patch entry's "kind" names; nothing for a kind this launcher
// doesn't know, whose entry is passed over.
std::optional<PatchKind> patchKindNamed(std::string_view kind);
// The "kind" a patch entry of that kind carries ("" for zstd, which older launchers read).
std::string_view patchKindName(PatchKind kind);

// Writes what `patch` makes of `reference` into `output`, which the patch
// must fill exactly. Fails, in words for the log, on a patch that is not
// whole, over the bounds or of another content size, and corrupt data. A
// zstd patch is one whole frame.
Result<void> applyPatch(PatchKind kind, std::span<const char> reference, std::span<const char> patch,
                        std::span<char> output);

}  // namespace launcher
