// Making a patch: one zstd frame with the earlier version as its reference.

#include "tools/publish/patch_maker.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "base/text_format.h"
#include "core/patch_reader.h"
#include "tools/publish/bsdiff_maker.h"
#include "tools/publish/zstd_frame.h"

namespace launcher::publish {
namespace {

// The strongest level finds a fifth more than level 9 on programs and packed
// data alike (a browser's 280 MB program: 77.6 MB against 89.1 MB), at about
// 1.4 MB/s a core against 40. Up to this size it costs about what packing
// the file with LZMA does; above, level 9 keeps the build within twice a
// build without patches, and a patch that large seldom saves enough on its
// package to be kept.
constexpr size_t kStrongUpTo = 64 * 1024 * 1024;
constexpr int kStrongLevel = 19;
constexpr int kLargeFileLevel = 9;
// From this size the frame is made by libzstd's workers, one a core.
constexpr size_t kWorkersFrom = 8 * 1024 * 1024;
// zstd's smallest window.
constexpr int kSmallestWindowLog = 10;

// A window that reaches from the end of the target back to the start of the reference.
int windowLogFor(size_t reference, size_t target) {
  const uint64_t reach = std::max<uint64_t>(uint64_t{reference} + target, 1);
  const int log = std::bit_width(reach - 1);
  return std::clamp(log, kSmallestWindowLog, static_cast<int>(kLargestPatchWindowLog));
}

Result<std::string> makeZstdPatch(std::string_view reference, std::string_view target) {
  const int level = target.size() <= kStrongUpTo ? kStrongLevel : kLargeFileLevel;
  return zstdFrame(target, FrameSettings{level, windowLogFor(reference.size(), target.size()), true, reference,
                                         workersFor(target.size(), kWorkersFrom)});
}

}  // namespace

Result<MadePatch> makePatch(std::string_view reference, std::string_view target, const std::vector<PatchKind>& kinds) {
  if (target.size() > kLargestPatchedFile || reference.size() > kLargestPatchedFile) {
    return fail(Error("a file over the patches' bound"));
  }
  std::optional<MadePatch> smallest;
  for (const PatchKind kind : kinds) {
    if (kind == PatchKind::kBsdiff && std::max(reference.size(), target.size()) > kLargestBsdiffFile) continue;
    auto made = kind == PatchKind::kBsdiff ? makeBsdiffPatch(reference, target) : makeZstdPatch(reference, target);
    if (!made) return fail(made.error());
    if (!smallest || made->size() < smallest->bytes.size()) smallest = MadePatch{kind, std::move(*made)};
  }
  if (!smallest) return fail(Error("no kind of patch can be made for this file"));
  return std::move(*smallest);
}

}  // namespace launcher::publish
