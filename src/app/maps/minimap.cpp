// Minimap archives: download one into the temporary folder, unpack it into the installation.

#include <zip.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "app/maps/map_downloads.h"
#include "base/clean_path.h"
#include "base/path_text.h"
#include "base/scope_exit.h"
#include "base/text_format.h"
#include "build_settings.h"
#include "core/file_failure.h"
#include "core/file_system.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/temporary_file.h"
#include "platform/platform.h"

namespace launcher {
namespace {

constexpr unsigned kPrivateFileMode = 0600;
constexpr size_t kCopyBufferSize = 64 * 1024;
// Archives this small are never taken for bombs, however well they pack.
constexpr zip_uint64_t kRatioFreeBytes = 1024 * 1024;

const std::map<std::string, std::string, std::less<>> kMapFolders = {
    {"windows", "minimap"}, {"linux", "minimap"}, {"mac", "Contents/Resources/minimap"}};

struct ArchiveClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The archive library's words are the detail; the player reads what it means.
Error zipError(zip_error_t* error) {
  return Error("o arquivo de minimapa esta danificado").withDetail(std::string("zip: ") + zip_error_strerror(error));
}

// An entry name that is absolute, names a drive or climbs out of the root.
bool leavesRoot(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  const std::string cleaned = cleanPath(name, '/');
  return cleaned == ".." || cleaned.starts_with("../");
}

bool isFolderEntry(std::string_view name) { return name.ends_with("/") || name.ends_with("\\"); }

// The entries of an open archive, each checked before anything is written:
// a name that leaves the root or lies outside the map folder, and sizes past
// the limits, refuse the whole archive.
struct ArchiveEntry {
  zip_uint64_t index = 0;
  std::string name;
  zip_uint64_t size = 0;
};

Result<std::vector<ArchiveEntry>> checkedEntries(zip_t* archive, std::string_view folderName,
                                                 const MapArchiveLimits& limits) {
  std::vector<ArchiveEntry> entries;
  zip_uint64_t total = 0;
  zip_uint64_t packed = 0;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE)) {
      return fail(zipError(zip_get_error(archive)));
    }
    const std::string name = stat.name;
    if (leavesRoot(name)) {
      return fail(errorf("a entrada %q do arquivo sai da pasta de destino", name));
    }
    std::string slashForm = name;
    std::replace(slashForm.begin(), slashForm.end(), '\\', '/');
    slashForm = cleanPath(slashForm, '/');
    if (slashForm != folderName && !slashForm.starts_with(std::string(folderName) + "/")) {
      return fail(errorf("a entrada %q do arquivo fica fora da pasta %s", name, folderName));
    }
    total += stat.size;
    packed += stat.comp_size;
    if (total > limits.totalBytes) {
      return fail(errorf("o arquivo de minimapa passa do limite de %d MB", limits.totalBytes / (1024 * 1024)));
    }
    entries.push_back({static_cast<zip_uint64_t>(i), name, stat.size});
  }
  // A zip bomb's declared sizes may all be true: what gives it away is how little it is packed into.
  if (total > kRatioFreeBytes && total / std::max<zip_uint64_t>(packed, 1) > limits.packingRatio) {
    return fail(errorf("o arquivo de minimapa descompacta mais de %d vezes o seu tamanho", limits.packingRatio));
  }
  return entries;
}

// Writes one entry, never more bytes than it declared: libzip checks the CRC
// once the declared size is read, and a longer stream is refused before then.
Result<void> unpackEntry(FileSystem& fileSystem, zip_t* archive, const ArchiveEntry& entry,
                         const std::filesystem::path& target) {
  if (auto created = fileSystem.createDirectories(target.parent_path(), kFolderMode); !created) return created;
  std::unique_ptr<zip_file_t, EntryClose> file(zip_fopen_index(archive, entry.index, 0));
  if (!file) return fail(zipError(zip_get_error(archive)));
  auto output = fileSystem.openFile(target, platform::OpenMode::kExclusive, kFileMode);
  if (!output) return fail(output.error());
  std::vector<char> buffer(kCopyBufferSize);
  zip_uint64_t written = 0;
  while (true) {
    const zip_int64_t count = zip_fread(file.get(), buffer.data(), buffer.size());
    if (count < 0) return fail(zipError(zip_file_get_error(file.get())));  // a CRC mismatch shows here, at the end
    if (count == 0) break;
    written += static_cast<zip_uint64_t>(count);
    if (written > entry.size) return fail(errorf("a entrada %q do arquivo e maior do que declara", entry.name));
    if (auto copied = output->write(std::span<const char>(buffer.data(), static_cast<size_t>(count))); !copied) {
      return copied;
    }
  }
  return output->close();
}

// What the old folder holds that the archive does not name is kept: copied
// (regular files only, no link followed) into the new folder before the swap.
Result<void> keepUnnamedFiles(FileSystem& fileSystem, const std::filesystem::path& previous,
                              const std::filesystem::path& fresh) {
  std::error_code code;
  if (isLink(previous) || !std::filesystem::is_directory(previous, code)) return {};
  for (auto it = std::filesystem::recursive_directory_iterator(previous, code);
       !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
    if (!it->is_regular_file(code) || it->is_symlink(code)) continue;
    const std::filesystem::path target = fresh / it->path().lexically_relative(previous);
    if (std::filesystem::exists(std::filesystem::symlink_status(target, code))) continue;
    if (auto created = fileSystem.createDirectories(target.parent_path(), kFolderMode); !created) return created;
    if (auto copied = fileSystem.copyFile(it->path(), target); !copied) return copied;
  }
  if (code) return fail(systemError("read", pathText(previous), code));
  return {};
}

// Puts `fresh` in place of `destination` in one rename; the old folder (or a
// link that stood there) goes to `aside` and comes back if the rename fails.
Result<void> swapFolder(FileSystem& fileSystem, const std::filesystem::path& fresh,
                        const std::filesystem::path& destination, const std::filesystem::path& aside) {
  std::error_code code;
  const bool hadPrevious = std::filesystem::exists(std::filesystem::symlink_status(destination, code));
  if (hadPrevious) {
    if (auto moved = fileSystem.rename(destination, aside); !moved) return moved;
  }
  if (auto moved = fileSystem.rename(fresh, destination); !moved) {
    if (hadPrevious) (void)fileSystem.rename(aside, destination);
    return moved;
  }
  return {};
}

}  // namespace

Result<void> MapDownloads::unzip(const std::filesystem::path& archivePath, const std::filesystem::path& destination) {
  int openError = 0;
  std::unique_ptr<zip_t, ArchiveClose> archive(zip_open(pathText(archivePath).c_str(), ZIP_RDONLY, &openError));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, openError);
    const Error result = zipError(&error);
    zip_error_fini(&error);
    return fail(result);
  }
  const std::string folderName = pathText(destination.filename());
  auto entries = checkedEntries(archive.get(), folderName, limits_);
  if (!entries) return fail(entries.error());

  // Everything is unpacked into a folder of this run's own beside the
  // destination, and takes its place only once every entry is whole.
  auto workspace = createTemporaryFolderSibling(fileSystem_, destination);
  if (!workspace) return fail(workspace.error());
  ScopeExit removeWorkspace([this, &workspace] { (void)fileSystem_.removeAll(*workspace); });
  const std::filesystem::path unpacked = *workspace / "unpacked";
  const std::filesystem::path fresh = unpacked / folderName;
  if (auto created = fileSystem_.createDirectories(fresh, kFolderMode); !created) return created;
  for (const ArchiveEntry& entry : *entries) {
    const std::filesystem::path target = joinBelow(unpacked, entry.name);
    if (isFolderEntry(entry.name)) {
      if (auto created = fileSystem_.createDirectories(target, kFolderMode); !created) return created;
      continue;
    }
    // A symbolic link's entry is written as a plain file holding its target text: nothing is followed.
    if (auto written = unpackEntry(fileSystem_, archive.get(), entry, target); !written) return written;
  }
  if (auto kept = keepUnnamedFiles(fileSystem_, destination, fresh); !kept) return kept;
  const std::filesystem::path aside = *workspace / "previous";
  auto swapped = swapFolder(fileSystem_, fresh, destination, aside);
  std::error_code code;
  if (!swapped && std::filesystem::exists(std::filesystem::symlink_status(aside, code))) {
    removeWorkspace.release();  // the old folder could not go back: it stays where it is, never deleted
  }
  return swapped;
}

Result<void> MapDownloads::downloadZip(const std::string& url, const std::string& folder, bool progress) {
  const std::filesystem::path destination = joinBelow(appDirectory_, folder);
  const std::filesystem::path root = destination.parent_path();
  if (auto created = fileSystem_.createDirectories(root, kFolderMode); !created) return created;
  // A private file of this download's own, created exclusively: a name
  // another user (or a planted link) holds in the shared folder changes nothing.
  std::error_code code;
  const std::filesystem::path shared = std::filesystem::temp_directory_path(code);
  if (code) return fail(systemError("temp", "", code));
  auto archive = createTemporarySibling(fileSystem_, shared / destination.filename(), kPrivateFileMode);
  if (!archive) return fail(archive.error());
  const std::filesystem::path temporary = archive->path();
  // Removed on every way out: a failed download leaves nothing behind.
  ScopeExit removeTemporary([this, &temporary] { (void)fileSystem_.remove(temporary); });

  HttpOptions options;
  options.stop = closing_;
  options.onHead = [this](const HttpHead& head) -> Result<void> {
    progress_.setTotalBytes(head.contentLength.value_or(-1));
    return {};
  };
  int64_t received = 0;
  auto head = httpGet(
      url,
      [&](std::string_view chunk) -> Result<void> {
        received += static_cast<int64_t>(chunk.size());
        if (received > static_cast<int64_t>(limits_.archiveBytes)) {
          return fail(errorf("o arquivo de minimapa passa do limite de %d MB", limits_.archiveBytes / (1024 * 1024)));
        }
        if (progress) progress_.addBytes(static_cast<int64_t>(chunk.size()));
        return archive->write(chunk);
      },
      options);
  if (!head) return fail(head.error());
  if (head->status != 200) return fail(errorf("servidor respondeu %s", head->statusLine));
  if (auto closed = archive->close(); !closed) return closed;
  if (auto unpacked = unzip(temporary, destination); !unpacked) return unpacked;
  progress_.addFiles(1);
  return {};
}

MapDownloads::MapDownloads(Logger& logger, std::filesystem::path appDirectory, RunProgress& progress,
                           MapDownloadSetup setup)
    : logger_(logger),
      appDirectory_(std::move(appDirectory)),
      progress_(progress),
      fileSystem_(*setup.fileSystem),
      closing_(std::move(setup.closing)),
      urls_(std::move(setup.urls)),
      limits_(setup.limits) {}

Result<void> MapDownloads::download(int64_t index) {
  progress_.start(1, 0);
  std::string url;
  if (index >= 0 && static_cast<size_t>(index) < urls_.size()) url = urls_[static_cast<size_t>(index)];
  logger_.info("Downloading %s", url);
  const auto folder = kMapFolders.find(platform::osWord());
  if (auto downloaded = downloadZip(url, folder->second, true); !downloaded) {
    logger_.error("Error downloading %s: %v", url, downloaded.error());
    return fail(errorf("nao foi possivel baixar o minimapa: %w", inPlayersWords(downloaded.error())));
  }
  return {};
}

std::vector<std::string> defaultMapArchiveUrls() {
  return {build::kMapArchiveUrl0, build::kMapArchiveUrl1, build::kMapArchiveUrl2, build::kMapArchiveUrl3,
          build::kMapArchiveUrl4};
}

}  // namespace launcher
