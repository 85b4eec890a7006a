// Making a run's staged entries: each entry's path checked once and its places worked out from it.

#include "app/installer/staged_entry.h"

#include <algorithm>

#include "base/path_text.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/text_format.h"
#include "core/file_system.h"
#include "core/paths.h"
#include "core/sha256.h"

namespace launcher {
namespace {

// The client's program must be runnable once installed: the manifest
// carries no file modes, so its executable is named by the manifest itself.
constexpr unsigned kProgramMode = 0777;

// The comparison is exact, case included, so `relative` must already be in the form
// safeRelativePath gives, as `make` passes it.
bool isProgram(const StagingLayout& layout, const std::string& relative) {
  return std::find(layout.programs.begin(), layout.programs.end(), relative) != layout.programs.end();
}

}  // namespace

Result<StagedEntry> StagedEntry::make(ManifestEntry entry, const StagingLayout& layout) {
  auto relative = safeRelativePath(entry.localFile);
  if (!relative) return fail(relative.error());
  StagedEntry staged;
  staged.relative_ = std::move(*relative);
  staged.staged_ = joinBelow(layout.staging, staged.relative_);
  staged.destination_ = joinBelow(layout.installation, staged.relative_);
  staged.backup_ = joinBelow(layout.backup, staged.relative_);
  staged.mode_ = isProgram(layout, staged.relative_) ? kProgramMode : kFileMode;
  staged.package_ = DownloadTarget{layout.server->fileUrl(entry.url), entry.packedSize, entry.packedHash,
                                   withSuffix(staged.staged_, kPartialSuffix)};
  if (!entry.patches.empty()) {
    const ManifestPatch& patch = entry.patches.front();
    // For a staged "a.dat" the package partial is "a.dat.download" and this one
    // "a.dat.patch.download". With separate names, a package fetched after a failed patch never
    // continues from the patch's bytes.
    staged.patchDownload_ = DownloadTarget{layout.server->fileUrl(patch.url), patch.packedSize, patch.packedHash,
                                           withSuffix(staged.staged_, kPatchPartialSuffix)};
  }
  // Moved last: both downloads are built from the entry's fields, and `patch` above refers into
  // its list.
  staged.entry_ = std::move(entry);
  return staged;
}

std::filesystem::path StagedEntry::unfinished() const { return withSuffix(staged_, kUnfinishedSuffix); }

std::filesystem::path StagedEntry::referenceCopy() const { return withSuffix(staged_, kReferenceSuffix); }

bool StagedEntry::mayBeStaged() const {
  std::error_code code;
  // symlink_status looks at the link itself, so a link to a regular file is refused below; a
  // missing file also ends as false.
  const auto status = std::filesystem::symlink_status(staged_, code);
  if (code || !std::filesystem::is_regular_file(status)) return false;
  const auto size = std::filesystem::file_size(staged_, code);
  // A manifest size of 0 or less accepts any length, while 500 accepts exactly 500 bytes.
  return !code && (entry_.unpackedSize <= 0 || static_cast<int64_t>(size) == entry_.unpackedSize);
}

bool StagedEntry::holdsStagedFile() const {
  // The cheap size check comes first and spares hashing a file of the wrong length. Without a
  // manifest hash nothing can prove the content, so the entry is staged again.
  if (!mayBeStaged() || entry_.unpackedHash.empty()) return false;
  auto digest = sha256OfFile(staged_);
  // A file that can't be hashed counts as not staged.
  return digest && equalIgnoringCase(*digest, entry_.unpackedHash);
}

Result<std::vector<StagedEntry>> stagedEntries(std::vector<ManifestEntry> entries, const StagingLayout& layout) {
  std::vector<StagedEntry> staged;
  staged.reserve(entries.size());
  for (ManifestEntry& entry : entries) {
    // Copied because the move into `make` leaves `entry` unusable for the error text.
    const std::string url = entry.url;
    auto made = StagedEntry::make(std::move(entry), layout);
    if (!made) return fail(errorf("falha ao preparar %s: %w", shownText(url), made.error()));
    staged.push_back(std::move(*made));
  }
  return staged;
}

}  // namespace launcher
