#include "core/file_system.h"

#include "platform/platform.h"

namespace launcher {
namespace {

class RealFileSystem : public FileSystem {
 public:
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::error_code code;
    std::filesystem::rename(from, to, code);
    if (code) return fail(systemError("rename", from.string() + " " + to.string(), code));
    return {};
  }

  Result<void> remove(const std::filesystem::path& path) override {
    std::error_code code;
    if (!std::filesystem::remove(path, code) && !code) {
      code = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (code) return fail(systemError("remove", path.string(), code));
    return {};
  }

  Result<void> createDirectories(const std::filesystem::path& path, unsigned permissions) override {
    return platform::createDirectories(path, permissions);
  }

  Result<void> removeAll(const std::filesystem::path& path) override {
    std::error_code code;
    std::filesystem::remove_all(path, code);
    if (code) return fail(systemError("remove", path.string(), code));
    return {};
  }

  Result<void> syncFileSystem(const std::filesystem::path& path) override { return platform::syncFileSystem(path); }

  Result<void> writeFile(const std::filesystem::path& path, std::span<const char> bytes,
                         unsigned permissions) override {
    auto file = platform::File::open(path, platform::OpenMode::kTruncate, permissions);
    if (!file) return fail(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->close();
  }
};

}  // namespace

FileSystem& realFileSystem() {
  static RealFileSystem fileSystem;
  return fileSystem;
}

}  // namespace launcher
