// Applying a patch: one zstd frame decoded with the installed file as its reference.

#include "core/patch_reader.h"

// The frame header is read before decoding: an API of the static-linking section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>

#include "base/text_format.h"
#include "core/bsdiff_reader.h"

namespace launcher {
namespace {

// Rebuilds a file from its earlier version and a patch, all in caller-owned memory. applyPatch
// bounds the output size, then hands over to the bsdiff reader or to applyZstdPatch, which lets
// checkFrame judge the frame's header and extent before a decoder exists. The output span's size
// is the expected file size throughout, so the caller must size it exactly beforehand. After a
// failed decode the output may hold partial data.
struct FreeContext {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

Result<void> checkFrame(std::span<const char> patch, size_t outputSize) {
  ZSTD_frameHeader header{};
  // Zero means a complete header was read; a positive result is the byte count needed when the
  // patch is cut short.
  const size_t headerResult = ZSTD_getFrameHeader(&header, patch.data(), patch.size());
  if (ZSTD_isError(headerResult) || headerResult != 0 || header.frameType != ZSTD_frame) {
    return fail(Error("the patch is not a zstd frame"));
  }
  // The bound is inclusive: 1 << 30 admits a window of 1073741824 bytes, not one more.
  if (header.windowSize > (1ull << kLargestPatchWindowLog)) {
    return fail(errorf("the patch asks for a window of %d bytes, more than the launcher accepts", header.windowSize));
  }
  if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || header.frameContentSize != outputSize ||
      outputSize > kLargestPatchedFile) {
    return fail(errorf("the patch makes a file of another size than %d bytes", outputSize));
  }
  // Trailing bytes or a second frame make the sizes differ, and so does an error, whose code is a
  // huge size_t.
  if (ZSTD_findFrameCompressedSize(patch.data(), patch.size()) != patch.size()) {
    return fail(Error("the patch is not one whole zstd frame"));
  }
  return {};
}

Result<void> applyZstdPatch(std::span<const char> reference, std::span<const char> patch, std::span<char> output) {
  if (auto checked = checkFrame(patch, output.size()); !checked) return checked;
  std::unique_ptr<ZSTD_DCtx, FreeContext> context(ZSTD_createDCtx());
  if (!context) return fail(Error("zstd could not make a decoder"));
  // Decoded in one call into the output's own memory: no window buffer of
  // the file's size beside it, whatever the frame's window.
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, static_cast<int>(kLargestPatchWindowLog));
  // The prefix is referenced, not copied, and serves only the next frame, so the reference must
  // stay unchanged until decoding ends.
  const size_t referenced = ZSTD_DCtx_refPrefix(context.get(), reference.data(), reference.size());
  if (ZSTD_isError(referenced)) return fail(errorf("zstd refused the reference: %s", ZSTD_getErrorName(referenced)));
  const size_t made = ZSTD_decompressDCtx(context.get(), output.data(), output.size(), patch.data(), patch.size());
  if (ZSTD_isError(made)) return fail(errorf("the patch is corrupt: %s", ZSTD_getErrorName(made)));
  if (made != output.size()) return fail(errorf("the patch made %d bytes, %d expected", made, output.size()));
  return {};
}

constexpr std::string_view kBsdiffName = "bsdiff";

}  // namespace

// Matching is exact and case-sensitive: "BSDIFF" gives nullopt, not the zstd default.
std::optional<PatchKind> patchKindNamed(std::string_view kind) {
  if (kind.empty()) return PatchKind::kZstd;
  if (kind == kBsdiffName) return PatchKind::kBsdiff;
  return std::nullopt;
}

std::string_view patchKindName(PatchKind kind) { return kind == PatchKind::kBsdiff ? kBsdiffName : ""; }

Result<void> applyPatch(PatchKind kind, std::span<const char> reference, std::span<const char> patch,
                        std::span<char> output) {
  if (output.size() > kLargestPatchedFile) {
    return fail(errorf("a file of %d bytes is over the patches' bound", output.size()));
  }
  return kind == PatchKind::kBsdiff ? applyBsdiffPatch(reference, patch, output)
                                    : applyZstdPatch(reference, patch, output);
}

}  // namespace launcher
