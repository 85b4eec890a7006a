// A temporary sibling of a file, created exclusively, to rename into its place.

#include "core/temporary_file.h"

#include <random>
#include <string>

#include "base/path_text.h"
#include "core/own_files.h"

namespace launcher {
namespace {

constexpr int kTemporaryNameAttempts = 10000;

}  // namespace

Result<platform::File> createTemporarySibling(FileSystem& fileSystem, const std::filesystem::path& target,
                                              unsigned permissions) {
  // Seeded once per thread, so concurrent callers share no generator state and need no lock.
  thread_local std::mt19937 random{std::random_device{}()};
  Result<platform::File> file = fail(Error("no name tried"));
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::filesystem::path name =
        withSuffix(target, std::string(own::kTemporarySuffix) + std::to_string(random()));
    file = fileSystem.openFile(name, platform::OpenMode::kExclusive, permissions);
    // If every attempt collides, the last file_exists error is what the caller gets.
    if (file || !file.error().is(std::errc::file_exists)) {
      break;
    }
  }
  return file;
}

Result<std::filesystem::path> createTemporaryFolderSibling(FileSystem& fileSystem,
                                                           const std::filesystem::path& target) {
  thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::filesystem::path name =
        withSuffix(target, std::string(own::kTemporarySuffix) + std::to_string(random()));
    // Made here and now, so nothing below it is anybody else's (or a link).
    auto created = fileSystem.createDirectory(name);
    if (created) return name;
    if (!created.error().is(std::errc::file_exists)) return fail(created.error());
  }
  // Reached only after every draw collided; the error names the target, not the last name tried.
  return fail(systemError("mkdir", pathText(target), std::make_error_code(std::errc::file_exists)));
}

}  // namespace launcher
