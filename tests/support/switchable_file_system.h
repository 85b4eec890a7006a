#pragma once

#include <atomic>

#include "core/file_system.h"

namespace launcher::test {

// Forwards to the file system a test chose, so that one App can meet a
// fault in one run and the real thing in the next.
class SwitchableFileSystem : public FileSystem {
 public:
  void use(FileSystem& fileSystem) { current_ = &fileSystem; }

  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return current_.load()->rename(from, to);
  }
  Result<void> remove(const std::filesystem::path& path) override { return current_.load()->remove(path); }
  Result<void> writeFile(const std::filesystem::path& path, std::span<const char> bytes, unsigned mode) override {
    return current_.load()->writeFile(path, bytes, mode);
  }
  Result<void> createDirectories(const std::filesystem::path& path, unsigned mode) override {
    return current_.load()->createDirectories(path, mode);
  }
  Result<void> removeAll(const std::filesystem::path& path) override { return current_.load()->removeAll(path); }
  Result<void> syncFileSystem(const std::filesystem::path& path) override {
    return current_.load()->syncFileSystem(path);
  }

 private:
  std::atomic<FileSystem*> current_{&realFileSystem()};
};

}  // namespace launcher::test
