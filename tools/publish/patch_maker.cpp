// Making a patch: one zstd frame with the earlier version as its reference.

#include "tools/publish/patch_maker.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "base/text_format.h"
#include "core/patch_reader.h"

namespace launcher::publish {
namespace {

struct FreeContext {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// The strongest levels find the scattered changes of a program (a third
// smaller than a fast level) at about 2 MB/s; on a large data file, whose
// reference already holds nearly all of it, a fast level makes patches as
// small or smaller in a second where they take minutes.
constexpr size_t kStrongLevelUpTo = 8 * 1024 * 1024;
constexpr int kStrongLevel = 19;
constexpr int kLargeFileLevel = 3;
// zstd's smallest window.
constexpr int kSmallestWindowLog = 10;

// A window that reaches from the end of the target back to the start of the reference.
int windowLogFor(size_t reference, size_t target) {
  const uint64_t reach = std::max<uint64_t>(uint64_t{reference} + target, 1);
  const int log = std::bit_width(reach - 1);
  return std::clamp(log, kSmallestWindowLog, static_cast<int>(kLargestPatchWindowLog));
}

Result<void> set(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value) {
  const size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
  if (ZSTD_isError(result)) return fail(errorf("zstd: %s", ZSTD_getErrorName(result)));
  return {};
}

}  // namespace

Result<std::string> makePatch(std::string_view reference, std::string_view target) {
  if (target.size() > kLargestPatchedFile || reference.size() > kLargestPatchedFile) {
    return fail(Error("zstd: a file over the patches' bound"));
  }
  std::unique_ptr<ZSTD_CCtx, FreeContext> context(ZSTD_createCCtx());
  if (!context) return fail(Error("zstd: could not make an encoder"));
  const int level = target.size() <= kStrongLevelUpTo ? kStrongLevel : kLargeFileLevel;
  for (const auto& [parameter, value] :
       {std::pair{ZSTD_c_compressionLevel, level}, std::pair{ZSTD_c_enableLongDistanceMatching, 1},
        std::pair{ZSTD_c_windowLog, windowLogFor(reference.size(), target.size())},
        std::pair{ZSTD_c_contentSizeFlag, 1}, std::pair{ZSTD_c_checksumFlag, 0}}) {
    if (auto ok = set(context.get(), parameter, value); !ok) return fail(ok.error());
  }
  const size_t referenced = ZSTD_CCtx_refPrefix(context.get(), reference.data(), reference.size());
  if (ZSTD_isError(referenced)) return fail(errorf("zstd: %s", ZSTD_getErrorName(referenced)));
  std::string patch(ZSTD_compressBound(target.size()), '\0');
  const size_t size = ZSTD_compress2(context.get(), patch.data(), patch.size(), target.data(), target.size());
  if (ZSTD_isError(size)) return fail(errorf("zstd: %s", ZSTD_getErrorName(size)));
  patch.resize(size);
  return patch;
}

}  // namespace launcher::publish
