#pragma once

// One entry of a run with its staging facts worked out once, when it passes its path check.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/manifest.h"
#include "core/resumable_download.h"
#include "core/server_address.h"

namespace launcher {

// A staged file's packed download, beside it in the staging area while it is partial.
inline constexpr std::string_view kPartialSuffix = ".download";
// A staged file's patch download, beside it in the same way.
inline constexpr std::string_view kPatchPartialSuffix = ".patch.download";
// A staged file being written (unpacked or patched) before its checks pass.
inline constexpr std::string_view kUnfinishedSuffix = ".tmp";
// Where a patch's private copy of the installed file is made (Linux), unlinked as soon as it is.
inline constexpr std::string_view kReferenceSuffix = ".reference";

// What every entry of one run shares: where its files go and come from.
struct StagingLayout {
  std::filesystem::path staging;
  std::filesystem::path backup;
  std::filesystem::path installation;
  const ServerAddress* server = nullptr;
  // The installation paths of the client's program (installed runnable), as
  // safeRelativePath gives them: the manifest's executable and the build's own.
  std::vector<std::string> programs;
};

// An entry whose path passed safeRelativePath, with everything its staging,
// the room check, the pruning and the commit read of it. Made only by
// `make`, so that holding one means its path is safe.
class StagedEntry {
 public:
  // Fails with safeRelativePath's message when the entry's path is unsafe.
  static Result<StagedEntry> make(ManifestEntry entry, const StagingLayout& layout);

  const ManifestEntry& entry() const { return entry_; }
  // The checked installation path, "\" separators.
  const std::string& relative() const { return relative_; }
  // Where it is staged, installed and backed up during the commit.
  const std::filesystem::path& staged() const { return staged_; }
  const std::filesystem::path& destination() const { return destination_; }
  const std::filesystem::path& backup() const { return backup_; }
  std::filesystem::path unfinished() const;
  std::filesystem::path referenceCopy() const;
  // The file mode it is installed with.
  unsigned mode() const { return mode_; }

  // The packed file's download; the patch's when the entry comes by patch
  // (the entry's first patch, see withPatchFrom).
  const DownloadTarget& package() const { return package_; }
  const ManifestPatch* patch() const { return entry_.patches.empty() ? nullptr : &entry_.patches.front(); }
  const std::optional<DownloadTarget>& patchDownload() const { return patchDownload_; }
  // What the staging fetches first: the patch, else the package.
  const DownloadTarget& delivered() const { return patchDownload_ ? *patchDownload_ : package_; }

  // A plain file (never a link) of the entry's size stands staged: what the
  // room check counts as done. Whether it holds the entry's bytes is
  // stageFile's question (holdsStagedFile), which hashes it.
  bool mayBeStaged() const;
  bool holdsStagedFile() const;

 private:
  StagedEntry() = default;

  ManifestEntry entry_;
  std::string relative_;
  std::filesystem::path staged_;
  std::filesystem::path destination_;
  std::filesystem::path backup_;
  unsigned mode_ = 0;
  DownloadTarget package_;
  std::optional<DownloadTarget> patchDownload_;
};

// Every entry made into a StagedEntry, in order; the first unsafe one fails
// the whole list ("falha ao preparar <url>: <why>"), before anything is fetched.
Result<std::vector<StagedEntry>> stagedEntries(std::vector<ManifestEntry> entries, const StagingLayout& layout);

}  // namespace launcher
