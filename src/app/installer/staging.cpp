// Staging one manifest entry: download, check, unpack, check, put in place
// in the staging area. The installation is never touched here.

#include <algorithm>
#include <vector>

#include "app/installer/installer.h"
#include "base/path_text.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "base/text_format.h"
#include "build_settings.h"
#include "core/http.h"
#include "core/lzma_reader.h"
#include "core/paths.h"
#include "core/resumable_download.h"
#include "core/sha256.h"
#include "platform/platform.h"

namespace launcher {
namespace {

constexpr size_t kCopyBufferSize = 256 * 1024;
// The client's program must be runnable once installed: the manifest
// carries no file modes, so its executable is named by the manifest itself.
constexpr unsigned kProgramMode = 0777;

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

bool alreadyStaged(const std::filesystem::path& staged, const ManifestEntry& entry) {
  // Only a plain file the launcher staged itself is reused, never a link to one.
  std::error_code code;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(staged, code))) return false;
  auto digest = sha256OfFile(staged);
  if (!digest || entry.unpackedHash.empty() || !equalIgnoringCase(*digest, entry.unpackedHash)) return false;
  const auto size = std::filesystem::file_size(staged, code);
  return !code && (entry.unpackedSize <= 0 || static_cast<int64_t>(size) == entry.unpackedSize);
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

std::string Installer::serverFileUrl(std::string_view url) const { return server_.fileUrl(url); }

bool Installer::isClientProgram(std::string_view relative) {
  const auto names = [relative](std::string_view path) {
    auto safe = safeRelativePath(path);
    return safe && *safe == relative;
  };
  const std::string executable = manifests()->client.executable;
  return (!executable.empty() && names(executable)) || names(build::kLocalClientPath);
}

Result<void> Installer::stageFile(const std::filesystem::path& stagingDirectory, const ManifestEntry& entry) {
  auto relative = safeRelativePath(entry.localFile);
  if (!relative) return fail(relative.error());
  const std::filesystem::path staged = joinBelow(stagingDirectory, *relative);
  if (alreadyStaged(staged, entry)) {
    progress_.addFiles(1);
    progress_.addBytes(deliveredBytes(entry));
    return {};
  }
  if (auto created = fileSystem_.createDirectories(staged.parent_path(), kFolderMode); !created) {
    return fail(created.error());
  }
  const unsigned mode = isClientProgram(*relative) ? kProgramMode : kFileMode;
  if (!entry.patches.empty()) {
    auto patched = stagePatched(staged, entry, mode);
    if (patched) {
      progress_.addFiles(1);
      return {};
    }
    if (closing_.stop_requested()) return patched;
    logger_.warning("The patch %s for %s was not used (%v): the whole file is fetched", entry.patches.front().url,
                    entry.localFile, patched.error());
    progress_.addTotalBytes(entry.packedSize);
  }
  // The packed file is kept between tries and runs while it may still be
  // continued; once unpacked, or refused, it goes.
  const DownloadTarget packed = packedDownloadOf(staged, entry);
  if (auto downloaded = downloadPacked(packed); !downloaded) return downloaded;
  ScopeExit removeDownload([this, &packed] { discardPartial(fileSystem_, packed.partial); });
  if (auto unpacked = unpackVerified(packed.partial, entry, staged, mode); !unpacked) return unpacked;
  progress_.addFiles(1);
  return {};
}

Result<void> Installer::downloadPacked(const DownloadTarget& packed) {
  DownloadContext context;
  context.stop = closing_;
  context.rateLimit = &rateLimit_;
  context.stallFloor = stallFloorUnderLimit(rateLimit_.rate(), settings_.parallel());
  context.retry = retryPolicy_;
  context.logger = &logger_;
  context.fileSystem = &fileSystem_;
  context.onProgress = [this](int64_t bytes) { progress_.addBytes(bytes); };
  return downloadResumable(packed, context);
}

Result<void> Installer::unpackVerified(const std::filesystem::path& packed, const ManifestEntry& entry,
                                       const std::filesystem::path& staged, unsigned mode) {
  const std::filesystem::path unpacked = withSuffix(staged, ".tmp");
  auto source = platform::File::open(packed, platform::OpenMode::kRead, 0);
  if (!source) return fail(source.error());
  std::optional<LzmaReader> lzma;
  if (isLzmaUrl(entry.url)) {
    auto reader = LzmaReader::open(*source, std::string(fileNameOf(entry.url)));
    if (!reader) return fail(reader.error());
    lzma = std::move(*reader);
  }
  auto target = fileSystem_.createFile(unpacked, mode);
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
  (void)fileSystem_.remove(staged);
  if (auto moved = fileSystem_.rename(unpacked, staged); !moved) return moved;
  removeUnpacked.release();
  return {};
}

}  // namespace launcher
