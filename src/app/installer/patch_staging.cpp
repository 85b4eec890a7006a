// Staging an entry by its patch from the installed file. Nothing here
// touches the installation; any failure leaves the whole file to be fetched.

#include "app/installer/stager.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "base/text_format.h"
#include "core/patch_reader.h"
#include "core/sha256.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// Builds a staged file from the mapped installed file and a downloaded patch, checking SHA-256 at
// both ends: the input against the patch's `from`, the output against the entry's `unpackedHash`.
// The result is written to a `.tmp` sibling and takes the staged name only by the final rename. An
// early return runs the scope guards set so far, and stageFile then falls back to the packed file
// unless the launcher is closing.
bool holds(std::span<const char> bytes, std::string_view digest) {
  return equalIgnoringCase(digestText(sha256Of(std::string_view(bytes.data(), bytes.size()))), digest);
}

}  // namespace

Result<void> Stager::stagePatched(const StagedEntry& staged) {
  const ManifestEntry& entry = staged.entry();
  const ManifestPatch& patch = *staged.patch();
  if (entry.unpackedSize < 0 || static_cast<uint64_t>(entry.unpackedSize) > kLargestPatchedFile) {
    return fail(errorf("a file of %d bytes is over the patches' bound", entry.unpackedSize));
  }
  const DownloadTarget& download = *staged.patchDownload();
  if (auto downloaded = this->download(download); !downloaded) return downloaded;
  ScopeExit removeDownload([this, &download] { discardPartial(fileSystem_, download.partial); });

  // A copy: another program shrinking the installed file while it is read
  // must only fail the patch, never fault the launcher.
  (void)fileSystem_.remove(staged.referenceCopy());
  auto reference = platform::MappedFile::snapshotForReading(staged.destination(), staged.referenceCopy());
  if (!reference) return fail(reference.error());
  if (reference->bytes().size() > kLargestPatchedFile || !holds(reference->bytes(), patch.from)) {
    return fail(Error("the installed file changed since it was checked"));
  }
  auto patchBytes = platform::MappedFile::openForReading(download.partial);
  if (!patchBytes) return fail(patchBytes.error());

  const std::filesystem::path made = staged.unfinished();
  (void)fileSystem_.remove(made);  // what an earlier run left, or a planted link: never written through
  auto output = platform::MappedFile::create(made, static_cast<uint64_t>(entry.unpackedSize), staged.mode());
  if (!output) return fail(output.error());
  ScopeExit removeMade([this, &made] { (void)fileSystem_.remove(made); });
  const std::optional<PatchKind> kind = patchKindNamed(patch.kind);
  if (!kind) return fail(errorf("a patch of an unknown kind %q", patch.kind));
  if (auto applied = applyPatch(*kind, reference->bytes(), patchBytes->bytes(), output->writableBytes()); !applied) {
    return applied;
  }
  if (!holds(output->bytes(), entry.unpackedHash)) return fail(Error("the patched file has another SHA-256"));
  if (auto closed = output->close(); !closed) return closed;
  (void)fileSystem_.remove(staged.staged());
  if (auto moved = fileSystem_.rename(made, staged.staged()); !moved) return moved;
  removeMade.release();
  return {};
}

}  // namespace launcher
