#pragma once

// A fetched manifest's bytes from the moment they arrive until they are read and kept.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/file_system.h"
#include "core/manifest.h"
#include "platform/platform.h"

namespace launcher {

// In memory while small. A large one goes, as it arrives, to a file beside
// its cached copy, and is read from there mapped, letting go of what the
// reader has passed: reading a 200,000-entry manifest never holds its text
// and its records at once. Where that file can't be written (a full disk),
// the body stays in memory. A body in a file that is never kept leaves
// nothing behind; what a killed launcher left goes with the next large body.
class ManifestBody {
 public:
  // Above this, a body goes to a file.
  static constexpr size_t kLargeBody = 4 * 1024 * 1024;

  // A body about to arrive, for the cached copy at `cachedCopy`.
  ManifestBody(FileSystem& fileSystem, std::filesystem::path cachedCopy)
      : fileSystem_(&fileSystem), cachedCopy_(std::move(cachedCopy)) {}
  // The cached copy itself, mapped: kept already.
  static Result<ManifestBody> cachedCopy(FileSystem& fileSystem, const std::filesystem::path& path);
  ManifestBody(ManifestBody&& other) noexcept;
  ManifestBody& operator=(ManifestBody&&) = delete;
  ~ManifestBody();

  void reserve(size_t size);
  void append(std::string_view chunk);
  // Every byte has arrived: a body in a file is mapped for reading. Fails
  // only when bytes that went to the file can't be had back from it.
  Result<void> finish();

  std::string_view bytes() const;
  // The bytes for a reader, with the pages behind it let go as it goes.
  DocumentText text() const;
  // Lets go of every mapped page, after a pass over all of them.
  void release() const { mapped_.releaseBefore(mapped_.bytes().size()); }

  bool isCachedCopy() const { return isCachedCopy_; }
  // The file a body went to; unmapped and handed over (the caller renames
  // or removes it), or nothing when the body is in memory.
  std::optional<std::filesystem::path> takeFile();

 private:
  void startFile();
  void removeAbandonedFiles();
  void backToMemory();

  FileSystem* fileSystem_;
  std::filesystem::path cachedCopy_;
  std::string bytes_;
  std::optional<platform::File> writing_;
  size_t written_ = 0;
  platform::MappedFile mapped_;
  bool isCachedCopy_ = false;
  std::optional<Error> lost_;                  // why bytes are missing
  std::optional<std::filesystem::path> file_;  // removed unless taken
};

}  // namespace launcher
