// The real file system behind the seam every file change goes through.

#include "core/file_system.h"

#include "base/path_text.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// A folder of the installation that the player linked to another disk can't
// take a file by a rename: it is copied beside its place and renamed there,
// so the place never holds part of a file; then the source goes.
std::error_code moveAcrossDisks(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::filesystem::path copy = withSuffix(to, ".launcher-copy");
  std::error_code code;
  // copy_file doesn't overwrite by default, so a copy left by an interrupted move would block this
  // one. The code this removal sets is replaced by the next call.
  std::filesystem::remove(copy, code);
  std::filesystem::copy_file(from, copy, code);
  if (!code) code = platform::renameReplacing(copy, to);
  // The source is still whole here. The clean-up has its own error code, so that the caller gets
  // the reason the copy or the rename failed.
  if (code) {
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    return code;
  }
  // The destination is already in place, so an error from here means both files exist, not that
  // the move was undone.
  std::filesystem::remove(from, code);
  return code;
}

// Keeps no state of its own, so one instance can serve the whole program. Its work is to turn
// error codes into errors that name the operation and the path.
class RealFileSystem : public FileSystem {
 public:
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::error_code code;
    code = platform::renameReplacing(from, to);
    // Only the refusal to rename between disks leads to a copy. symlink_status doesn't follow
    // links, so a link or a folder keeps the first error instead of being copied.
    if (code == std::errc::cross_device_link &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(from))) {
      code = moveAcrossDisks(from, to);
    }
    if (code) return fail(renameError(pathText(from), pathText(to), code));
    return {};
  }

  Result<void> remove(const std::filesystem::path& path) override {
    if (const std::error_code code = platform::removeEntry(path))
      return fail(systemError("remove", pathText(path), code));
    return {};
  }

  Result<void> createDirectories(const std::filesystem::path& path, unsigned permissions) override {
    return platform::createDirectories(path, permissions);
  }

  Result<void> removeAll(const std::filesystem::path& path) override {
    if (const std::error_code code = platform::removeTree(path))
      return fail(systemError("remove", pathText(path), code));
    return {};
  }

  Result<uint64_t> availableSpace(const std::filesystem::path& path) override {
    std::error_code code;
    const std::filesystem::space_info space = std::filesystem::space(path, code);
    if (code) return fail(systemError("statfs", pathText(path), code));
    // `available` is what an ordinary user may fill; it can be less than `free`, which counts
    // reserved blocks too.
    return static_cast<uint64_t>(space.available);
  }
  Result<void> syncFileSystem(const std::filesystem::path& path) override { return platform::syncFileSystem(path); }

  Result<void> writeFile(const std::filesystem::path& path, std::span<const char> bytes,
                         unsigned permissions) override {
    auto file = createFile(path, permissions);
    if (!file) return fail(file.error());
    if (auto written = file->write(bytes); !written) return written;
    // The close result is the result of the whole write, since some systems report lost data only
    // then.
    return file->close();
  }

  Result<platform::File> createFile(const std::filesystem::path& path, unsigned permissions) override {
    // Made anew, never written through whatever stands at the path (a planted link).
    (void)platform::removeEntry(path);
    return platform::File::open(path, platform::OpenMode::kExclusive, permissions);
  }

  Result<platform::File> openFile(const std::filesystem::path& path, platform::OpenMode mode,
                                  unsigned permissions) override {
    return platform::File::open(path, mode, permissions);
  }

  Result<void> createDirectory(const std::filesystem::path& path) override {
    std::error_code code;
    // create_directory returns false without a code when the folder already exists, so that case
    // is given the file_exists the interface promises.
    if (!std::filesystem::create_directory(path, code) && !code) code = std::make_error_code(std::errc::file_exists);
    if (code) return fail(systemError("mkdir", pathText(path), code));
    return {};
  }

  Result<void> copyFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::error_code code;
    // No overwrite option is passed, so an existing target is refused. A false return without a
    // code becomes an error too, so success means that a copy was made.
    if (!std::filesystem::copy_file(from, to, code) && !code) code = std::make_error_code(std::errc::file_exists);
    if (code) return fail(systemError("copy", pathText(from), code));
    return {};
  }

  Result<void> hideFile(const std::filesystem::path& path) override { return platform::hideFile(path); }
};

}  // namespace

FileSystem& realFileSystem() {
  // Built on the first call, and the language makes that first call safe from several threads.
  static RealFileSystem fileSystem;
  return fileSystem;
}

}  // namespace launcher
