#pragma once

#include <algorithm>
#include <vector>

#include "core/file_system.h"

namespace launcher::test {

// The real file system, except that the renames whose 1-based numbers are
// listed fail with an I/O error: a fault root can't bypass.
class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(std::vector<int> failingRenames) : failing_(std::move(failingRenames)) {}

  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (std::find(failing_.begin(), failing_.end(), ++renames_) != failing_.end()) {
      return fail(systemError("rename", from.string() + " " + to.string(), std::make_error_code(std::errc::io_error)));
    }
    return realFileSystem().rename(from, to);
  }
  Result<void> remove(const std::filesystem::path& path) override { return realFileSystem().remove(path); }
  Result<void> writeFile(const std::filesystem::path& path, std::span<const char> bytes, unsigned mode) override {
    return realFileSystem().writeFile(path, bytes, mode);
  }
  Result<void> createDirectories(const std::filesystem::path& path, unsigned mode) override {
    return realFileSystem().createDirectories(path, mode);
  }
  Result<void> removeAll(const std::filesystem::path& path) override { return realFileSystem().removeAll(path); }
  Result<void> syncFileSystem(const std::filesystem::path& path) override {
    return realFileSystem().syncFileSystem(path);
  }
  int renames() const { return renames_; }

 private:
  std::vector<int> failing_;
  int renames_ = 0;
};

}  // namespace launcher::test
