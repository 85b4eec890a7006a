// Minimap archives: download one into the temporary folder, unpack it into the installation.

#include <zip.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "app/map_downloads.h"
#include "build_settings.h"
#include "core/http.h"
#include "base/clean_path.h"
#include "base/path_text.h"
#include "core/paths.h"
#include "base/scope_exit.h"
#include "core/temporary_file.h"
#include "base/text_format.h"
#include "platform/platform.h"

namespace launcher {
namespace {

constexpr unsigned kFolderMode = 0755;
constexpr unsigned kFileMode = 0666;
// The archive waits in a temporary folder shared with other users, so only its owner may read or
// write it.
constexpr unsigned kPrivateFileMode = 0600;
constexpr size_t kCopyBufferSize = 64 * 1024;

// Keyed by the word platform::osWord() gives. Archives are unpacked into the parent of the folder
// named here, so their entries must bring the last component, "minimap", themselves.
const std::map<std::string, std::string, std::less<>> kMapFolders = {
    {"windows", "minimap"}, {"linux", "minimap"}, {"mac", "Contents/Resources/minimap"}};

// The archive is opened read-only, so there are no changes to save and discarding it is enough.
// Unlike zip_close, zip_discard can't fail and leave the handle open.
struct ArchiveClose {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The text belongs to the zip_error_t; building a std::string copies it, so the Error stays valid
// after the zip_error_t is released.
Error zipError(zip_error_t* error) { return Error(std::string("zip: ") + zip_error_strerror(error)); }

// An entry name that is absolute, names a drive or climbs out of the root.
bool leavesRoot(std::string name) {
  // Backslashes count as separators on every system, so "..\x" is judged as "../x".
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.empty() || name.front() == '/') return true;
  // "C:x" has no leading slash, yet on Windows it is relative to another drive's current folder.
  // The test refuses such a name on other systems too.
  if (name.size() >= 2 && name[1] == ':') return true;
  const std::string cleaned = cleanPath(name, '/');
  // The slash is part of the prefix so that a name which merely begins with two dots, such as
  // "..map/x", is still accepted.
  return cleaned == ".." || cleaned.starts_with("../");
}

// Writes one file entry to `target`, replacing what the file held. The parent folders are created
// first because an archive may list a file without listing its folder. The entry handle closes on
// return, before unzip() discards the archive it belongs to.
Result<void> unpackEntry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target) {
  if (auto created = platform::createDirectories(target.parent_path(), kFolderMode); !created) return created;
  std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail(zipError(zip_get_error(archive)));
  auto file = platform::File::open(target, platform::OpenMode::kTruncate, kFileMode);
  if (!file) return fail(file.error());
  std::vector<char> buffer(kCopyBufferSize);
  while (true) {
    // Gives the bytes read, 0 at the end and a negative number on error. An entry of 150000 bytes
    // can come as 65536, 65536 and 18928, followed by the 0 that ends the loop.
    const zip_int64_t count = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (count < 0) return fail(zipError(zip_file_get_error(entry.get())));  // a CRC mismatch shows here, at the end
    if (count == 0) break;
    if (auto written = file->write(std::span<const char>(buffer.data(), static_cast<size_t>(count))); !written) {
      return written;
    }
  }
  // The result of closing is passed on, so an error that shows only then still fails the entry.
  return file->close();
}

}  // namespace

// Goes through the entries in archive order and stops at the first failure; entries already
// written stay in place. An archive without entries succeeds and writes nothing.
Result<void> MapDownloads::unzip(const std::filesystem::path& archivePath, const std::filesystem::path& root) {
  int openError = 0;
  std::unique_ptr<zip_t, ArchiveClose> archive(zip_open(pathText(archivePath).c_str(), ZIP_RDONLY, &openError));
  if (!archive) {
    // A failed zip_open leaves no archive to ask for its error, only a code. The code is put into
    // a temporary zip_error_t for its text, which must be copied out before zip_error_fini.
    zip_error_t error;
    zip_error_init_with_code(&error, openError);
    const Error result = zipError(&error);
    zip_error_fini(&error);
    return fail(result);
  }
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* rawName = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (rawName == nullptr) return fail(zipError(zip_get_error(archive.get())));
    const std::string name = rawName;
    // Checked before the name becomes a path, so a refused entry creates nothing. One such name
    // ends the whole unpacking instead of being skipped.
    if (leavesRoot(name)) {
      return fail(errorf("a entrada %q do arquivo sai da pasta de destino", name));
    }
    const std::filesystem::path target = joinBelow(root, name);
    // A trailing separator marks a folder entry, which has no content. Passed to unpackEntry, it
    // would be opened as a file.
    if (name.ends_with("/") || name.ends_with("\\")) {
      if (auto created = platform::createDirectories(target, kFolderMode); !created) return created;
      continue;
    }
    // A symbolic link's entry is written as a plain file holding its target text: nothing is followed.
    if (auto unpacked = unpackEntry(archive.get(), static_cast<zip_uint64_t>(i), target); !unpacked) return unpacked;
  }
  return {};
}

Result<void> MapDownloads::downloadZip(const std::string& url, const std::string& folder, bool progress) {
  // With "Contents/Resources/minimap" the root is Contents/Resources below the application folder;
  // with "minimap" it is the application folder itself. The last component serves only to name the
  // temporary file.
  const std::filesystem::path destination = joinBelow(installer_.appDirectory(), folder);
  const std::filesystem::path root = destination.parent_path();
  if (auto created = platform::createDirectories(root, kFolderMode); !created) return created;
  // A private file of this download's own, created exclusively: a name
  // another user (or a planted link) holds in the shared folder changes nothing.
  std::error_code code;
  // The overload with an error code turns a missing temporary folder into a returned error instead
  // of an exception.
  const std::filesystem::path shared = std::filesystem::temp_directory_path(code);
  if (code) return fail(systemError("temp", "", code));
  auto archive = createTemporarySibling(shared / destination.filename(), kPrivateFileMode);
  if (!archive) return fail(archive.error());
  const std::filesystem::path temporary = archive->path();
  // Covers every return from here on, success included. The lambda holds `temporary` by reference,
  // so that variable must stay declared before it.
  ScopeExit removeTemporary([&temporary] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  });

  HttpOptions options;
  options.stop = closing_.get_token();
  options.onHead = [this](const HttpHead& head) -> Result<void> {
    // -1 stands for a length the server did not give, distinct from the 0 that download() stores
    // before the request.
    installer_.counters.totalBytes.store(head.contentLength.value_or(-1));
    return {};
  };
  auto head = httpGet(
      url,
      [&](std::string_view chunk) -> Result<void> {
        if (progress) installer_.write(chunk);
        // The result of the write goes back to httpGet, so a disk error is not lost in the middle
        // of the transfer.
        return archive->write(chunk);
      },
      options);
  if (!head) return fail(head.error());
  // The status is examined after the transfer, so the body of an error reply may already be in the
  // temporary file. It is removed without being unpacked.
  if (head->status != 200) return fail(errorf("servidor respondeu %s", head->statusLine));
  // unzip() opens the file again by its path, so everything must be written out and the handle
  // closed first.
  if (auto closed = archive->close(); !closed) return closed;
  if (auto unpacked = unzip(temporary, root); !unpacked) return unpacked;
  // Counted only once the archive is unpacked: a failed download leaves the count at the 0 set by
  // download().
  installer_.counters.downloadedFiles.fetch_add(1);
  return {};
}

MapDownloads::MapDownloads(Logger& logger, Installer& installer, std::vector<std::string> urls)
    : logger_(logger), installer_(installer), urls_(std::move(urls)) {}

// Resets the shared counters to one file of unknown progress before the request, so figures from
// an earlier download don't linger. The outcome is not returned: a failure ends in the log.
void MapDownloads::download(int64_t index) {
  DownloadCounters& counters = installer_.counters;
  counters.totalBytes.store(0);
  counters.downloadedBytes.store(0);
  counters.totalFiles.store(1);
  counters.downloadedFiles.store(0);
  std::string url;
  // Both bounds are tested before the index is used as a subscript.
  if (index >= 0 && static_cast<size_t>(index) < urls_.size()) url = urls_[static_cast<size_t>(index)];
  logger_.info("Downloading %s", url);
  const auto folder = kMapFolders.find(platform::osWord());
  if (auto downloaded = downloadZip(url, folder->second, true); !downloaded) {
    logger_.error("Error downloading %s: %v", url, downloaded.error());
  }
}

std::vector<std::string> defaultMapArchiveUrls() {
  return {build::kMapArchiveUrl0, build::kMapArchiveUrl1, build::kMapArchiveUrl2, build::kMapArchiveUrl3,
          build::kMapArchiveUrl4};
}

}  // namespace launcher
