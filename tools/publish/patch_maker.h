#pragma once

// Making patches from earlier versions of a file.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/patch_reader.h"

namespace launcher::publish {

struct MadePatch {
  PatchKind kind = PatchKind::kZstd;
  std::string bytes;
};

// The smallest patch of the given kinds that turns `reference` into `target`
// (the formats core/patch_reader.h applies). A zstd patch is one frame with
// `reference` as its prefix, long-distance matching, a window that covers
// both within what the launcher accepts, level 19 (9 above 64 MiB) and
// workers for a large file. A bsdiff-style one (tools/publish/bsdiff_maker.h) is tried for
// files up to kLargestBsdiffFile: its search holds several bytes a byte.
Result<MadePatch> makePatch(std::string_view reference, std::string_view target, const std::vector<PatchKind>& kinds);

inline constexpr size_t kLargestBsdiffFile = 128 * 1024 * 1024;

}  // namespace launcher::publish
