// A manifest's bytes in memory, or written to a mapped file when large.

#include "app/installer/manifest_body.h"

#include <chrono>
#include <utility>

#include "base/path_text.h"
#include "core/own_files.h"
#include "core/paths.h"
#include "core/temporary_file.h"

namespace launcher {

// file_ stays empty here, so the destructor never removes the cached copy; the flag alone sends
// readers to the mapping.
Result<ManifestBody> ManifestBody::cachedCopy(FileSystem& fileSystem, const std::filesystem::path& path) {
  auto mapped = platform::MappedFile::openForReading(path);
  if (!mapped) return fail(mapped.error());
  ManifestBody body(fileSystem, path);
  body.mapped_ = std::move(*mapped);
  body.isCachedCopy_ = true;
  return body;
}

// A moved-from optional still holds a value, so the handle and the path are exchanged for nothing.
// Otherwise the old body's destructor would remove the file this one now owns.
ManifestBody::ManifestBody(ManifestBody&& other) noexcept
    : fileSystem_(other.fileSystem_),
      cachedCopy_(std::move(other.cachedCopy_)),
      bytes_(std::move(other.bytes_)),
      writing_(std::exchange(other.writing_, std::nullopt)),
      written_(other.written_),
      mapped_(std::move(other.mapped_)),
      isCachedCopy_(other.isCachedCopy_),
      lost_(std::move(other.lost_)),
      file_(std::exchange(other.file_, std::nullopt)) {}

ManifestBody::~ManifestBody() {
  if (writing_) (void)writing_->close();
  if (auto file = takeFile()) (void)fileSystem_->remove(*file);
}

// A larger body will go to a file, so memory for it is not set aside.
void ManifestBody::reserve(size_t size) {
  if (size <= kLargeBody) bytes_.reserve(size);
}

void ManifestBody::append(std::string_view chunk) {
  // Exactly 4 MiB (4,194,304 bytes) still stays in memory. With 4,000,000 held, a chunk of 300,000
  // starts the file: the held bytes go first, then this chunk below. If no file can be made, the
  // next chunk tries again.
  if (!writing_ && !file_ && bytes_.size() + chunk.size() > kLargeBody) startFile();
  if (!writing_) {
    bytes_.append(chunk);
    return;
  }
  if (!writing_->write(chunk)) {
    backToMemory();
    bytes_.append(chunk);
    return;
  }
  // Counts whole chunks only, so a chunk that failed part way is left out when the file is read
  // back, and append adds it again from memory.
  written_ += chunk.size();
}

// What a launcher killed during a large download left beside the copy: a
// file still being written is never this old, since each chunk touches it.
void ManifestBody::removeAbandonedFiles() {
  constexpr auto kAbandonedAfter = std::chrono::minutes(10);
  const std::string prefix = pathText(cachedCopy_.filename()) + std::string(own::kTemporarySuffix);
  std::error_code code;
  const auto now = std::filesystem::file_time_type::clock::now();
  // The error-code forms end the loop on an unreadable folder instead of throwing; the clean-up
  // may fail without harm to the download.
  for (auto it = std::filesystem::directory_iterator(cachedCopy_.parent_path(), code);
       !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
    const std::filesystem::directory_entry& entry = *it;
    std::error_code ignored;
    if (!pathText(entry.path().filename()).starts_with(prefix) || !entry.is_regular_file(ignored)) continue;
    const auto written = entry.last_write_time(ignored);
    if (!ignored && now - written > kAbandonedAfter) (void)fileSystem_->remove(entry.path());
  }
}

void ManifestBody::startFile() {
  removeAbandonedFiles();
  auto temporary = createTemporarySibling(*fileSystem_, cachedCopy_, kFileMode);
  if (!temporary) return;
  file_ = temporary->path();
  writing_ = std::move(*temporary);
  written_ = 0;
  // written_ is still 0 here, so on a failure nothing is read back and bytes_ stays as it was.
  if (!writing_->write(bytes_)) return backToMemory();
  written_ = bytes_.size();
  // Swapped with an empty string because clear() could keep the memory allocated.
  std::string().swap(bytes_);
}

// What went to the file comes back, and the file goes.
void ManifestBody::backToMemory() {
  // Needs file_ to be set. The handle and the mapping go first, so that the file can be read back
  // and removed.
  if (writing_) (void)writing_->close();
  writing_.reset();
  mapped_ = {};
  const std::filesystem::path file = *std::exchange(file_, std::nullopt);
  if (written_ > 0) {
    auto back = readFilePrefix(file, written_);
    if (back) {
      bytes_ = std::move(*back) + bytes_;
    } else {
      // Kept for finish() to report, since append() returns nothing.
      lost_ = Error("o arquivo temporario do documento nao pode ser lido de volta");
    }
  }
  (void)fileSystem_->remove(file);
}

Result<void> ManifestBody::finish() {
  if (writing_) {
    if (!writing_->close()) {
      backToMemory();
    } else {
      writing_.reset();
      auto mapped = platform::MappedFile::openForReading(*file_);
      // A file of another length than was written is not trusted as the body; the bytes are read
      // back into memory instead.
      if (mapped && mapped->bytes().size() == written_) {
        mapped_ = std::move(*mapped);
      } else {
        backToMemory();
      }
    }
  }
  if (lost_) return fail(*lost_);
  return {};
}

// Once takeFile() has handed the file over, this no longer sees its bytes, so read them before.
std::string_view ManifestBody::bytes() const {
  if (!file_ && !isCachedCopy_) return bytes_;
  return {mapped_.bytes().data(), mapped_.bytes().size()};
}

DocumentText ManifestBody::text() const {
  if (!file_ && !isCachedCopy_) return DocumentText(bytes_);
  // The reader calls back into this body, which must neither move nor go while the text is in use.
  return DocumentText(bytes(), [this](size_t offset) { mapped_.releaseBefore(offset); });
}

std::optional<std::filesystem::path> ManifestBody::takeFile() {
  if (!file_) return std::nullopt;
  (void)mapped_.close();  // Windows renames no file while a view of it is open
  // Emptying file_ is what keeps the destructor from removing the file the caller now owns.
  return std::exchange(file_, std::nullopt);
}

}  // namespace launcher
