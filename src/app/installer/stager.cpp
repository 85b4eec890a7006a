// Staging one entry by its package: download, check, unpack, check, put in
// place in the staging area. The installation is never touched here.

#include <algorithm>
#include <vector>

#include "app/installer/stager.h"
#include "base/path_text.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "base/text_format.h"
#include "core/lzma_reader.h"
#include "core/resumable_download.h"
#include "core/sha256.h"
#include "platform/platform.h"

namespace launcher {
namespace {

constexpr size_t kCopyBufferSize = 256 * 1024;

// Exactly ".lzma", taken from the manifest's own url: from the last "."
// after the last "/" or "\".
bool isLzmaUrl(std::string_view url) {
  const size_t slash = url.find_last_of("/\\");
  const size_t dot = url.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  return url.substr(dot) == ".lzma";
}

// The last element of a manifest url, as the player knows the file.
std::string_view fileNameOf(std::string_view url) {
  const size_t slash = url.find_last_of("/\\");
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// A source of unpacked bytes: the packed file itself, or its LZMA stream.
using ReadChunk = std::function<Result<size_t>(std::span<char>)>;

// Copies the unpacked stream into `target`, stopping as soon as more than a
// positive `limit` has come (a hostile stream must not fill the disk).
Result<int64_t> copyUnpacked(const ReadChunk& read, platform::File& target, int64_t limit) {
  std::vector<char> buffer(kCopyBufferSize);
  int64_t written = 0;
  while (true) {
    auto count = read(buffer);
    if (!count) return fail(count.error());
    if (*count == 0) return written;
    if (auto ok = target.write(std::span<const char>(buffer.data(), *count)); !ok) return fail(ok.error());
    written += static_cast<int64_t>(*count);
    if (limit > 0 && written > limit) return written;
  }
}

}  // namespace

Stager::Stager(Logger& logger, RunProgress& progress, const DownloadContext& downloads)
    : logger_(logger), progress_(progress), downloads_(downloads), fileSystem_(*downloads.fileSystem) {
  downloads_.onProgress = [this](int64_t bytes) { progress_.addBytes(bytes); };
}

Result<void> Stager::stage(const StagedEntry& entry) {
  if (entry.holdsStagedFile()) {
    progress_.addFiles(1);
    progress_.addBytes(entry.delivered().size);
    return {};
  }
  if (auto created = fileSystem_.createDirectories(entry.staged().parent_path(), kFolderMode); !created) {
    return fail(created.error());
  }
  if (const ManifestPatch* patch = entry.patch()) {
    auto patched = stagePatched(entry);
    if (patched) {
      progress_.addFiles(1);
      return {};
    }
    if (downloads_.stop.stop_requested()) return patched;
    logger_.warning("The patch %s for %s was not used (%v): the whole file is fetched", patch->url,
                    entry.entry().localFile, patched.error());
    progress_.addTotalBytes(entry.package().size);
  }
  // The packed file is kept between tries and runs while it may still be
  // continued; once unpacked, or refused, it goes.
  const DownloadTarget& packed = entry.package();
  if (auto downloaded = download(packed); !downloaded) return downloaded;
  ScopeExit removeDownload([this, &packed] { discardPartial(fileSystem_, packed.partial); });
  if (auto unpacked = unpackVerified(entry); !unpacked) return unpacked;
  progress_.addFiles(1);
  return {};
}

Result<void> Stager::download(const DownloadTarget& target) { return downloadResumable(target, downloads_); }

Result<void> Stager::unpackVerified(const StagedEntry& staged) {
  const ManifestEntry& entry = staged.entry();
  const std::filesystem::path unpacked = staged.unfinished();
  auto source = platform::File::open(staged.package().partial, platform::OpenMode::kRead, 0);
  if (!source) return fail(source.error());
  std::optional<LzmaReader> lzma;
  if (isLzmaUrl(entry.url)) {
    auto reader = LzmaReader::open(*source, std::string(fileNameOf(entry.url)));
    if (!reader) return fail(reader.error());
    lzma = std::move(*reader);
  }
  auto target = fileSystem_.createFile(unpacked, staged.mode());
  if (!target) return fail(target.error());
  // Whatever fails below, no half-checked file is left to be taken for a staged one.
  ScopeExit removeUnpacked([this, &unpacked] { (void)fileSystem_.remove(unpacked); });
  const ReadChunk read = lzma ? ReadChunk([&lzma](std::span<char> bytes) { return lzma->read(bytes); })
                              : ReadChunk([&source](std::span<char> bytes) { return source->read(bytes); });
  auto written = copyUnpacked(read, *target, entry.unpackedSize);
  (void)source->close();
  auto closed = target->close();
  if (!written || !closed) return fail(!written ? written.error() : closed.error());
  if (entry.unpackedSize > 0 && *written != entry.unpackedSize) {
    return fail(errorf("tamanho final invalido: recebido %d, esperado %d", *written, entry.unpackedSize));
  }
  auto digest = sha256OfFile(unpacked);
  if (!digest || (!entry.unpackedHash.empty() && !equalIgnoringCase(*digest, entry.unpackedHash))) {
    return fail(Error("SHA-256 final invalido"));
  }
  (void)fileSystem_.remove(staged.staged());
  if (auto moved = fileSystem_.rename(unpacked, staged.staged()); !moved) return moved;
  removeUnpacked.release();
  return {};
}

}  // namespace launcher
