#pragma once

// The file system seam: every change the launcher makes to its files, and a forwarding base for test doubles.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.h"
#include "platform/platform.h"

namespace launcher {

// The permission bits of every folder and file the launcher creates (the
// user's umask still applies).
inline constexpr unsigned kFolderMode = 0755;
inline constexpr unsigned kFileMode = 0666;

// Every change the launcher makes to its files and folders (the installation,
// the update area, the maps, the settings and the log) goes through here, so
// that a test can make one of them fail (as root, permissions can't).
// Errors read "<operation> <path>: <reason>".
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file or an empty folder; a missing one is an error.
  virtual Result<void> remove(const std::filesystem::path& path) = 0;
  // Creates the folder and every missing parent.
  virtual Result<void> createDirectories(const std::filesystem::path& path, unsigned permissions) = 0;
  // Removes a folder tree; a missing one is no error.
  virtual Result<void> removeAll(const std::filesystem::path& path) = 0;
  // Puts everything written to the file system that holds `path` on disk.
  virtual Result<void> syncFileSystem(const std::filesystem::path& path) = 0;
  // Replaces whatever is at the path (a link is removed, never followed) by a
  // new file with the permission bits, and writes all bytes.
  virtual Result<void> writeFile(const std::filesystem::path& path, std::span<const char> bytes,
                                 unsigned permissions) = 0;
  // Replaces whatever is at the path (a link is removed, never followed) by a
  // new, empty file with the permission bits, open to write.
  virtual Result<platform::File> createFile(const std::filesystem::path& path, unsigned permissions) = 0;
  // Opens a file to change it (any mode but reading); the bits apply when it is created.
  virtual Result<platform::File> openFile(const std::filesystem::path& path, platform::OpenMode mode,
                                          unsigned permissions) = 0;
  // Creates one folder (the system's default bits); fails with
  // std::errc::file_exists when anything stands there.
  virtual Result<void> createDirectory(const std::filesystem::path& path) = 0;
  // Copies a regular file to a name nothing holds yet.
  virtual Result<void> copyFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Marks a file hidden where the system has such a mark; elsewhere nothing.
  virtual Result<void> hideFile(const std::filesystem::path& path) = 0;
  // The bytes the file system holding `path` has free for this user.
  virtual Result<uint64_t> availableSpace(const std::filesystem::path& path) = 0;
};

// The real file system.
FileSystem& realFileSystem();

// Forwards every operation to another file system, so that a test double
// overrides only the operations it breaks.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target = realFileSystem()) : target_(&target) {}

  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return target().rename(from, to);
  }
  Result<void> remove(const std::filesystem::path& path) override { return target().remove(path); }
  Result<void> createDirectories(const std::filesystem::path& path, unsigned permissions) override {
    return target().createDirectories(path, permissions);
  }
  Result<void> removeAll(const std::filesystem::path& path) override { return target().removeAll(path); }
  Result<void> syncFileSystem(const std::filesystem::path& path) override { return target().syncFileSystem(path); }
  Result<void> writeFile(const std::filesystem::path& path, std::span<const char> bytes,
                         unsigned permissions) override {
    return target().writeFile(path, bytes, permissions);
  }
  Result<platform::File> createFile(const std::filesystem::path& path, unsigned permissions) override {
    return target().createFile(path, permissions);
  }
  Result<platform::File> openFile(const std::filesystem::path& path, platform::OpenMode mode,
                                  unsigned permissions) override {
    return target().openFile(path, mode, permissions);
  }
  Result<void> createDirectory(const std::filesystem::path& path) override { return target().createDirectory(path); }
  Result<void> copyFile(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return target().copyFile(from, to);
  }
  Result<void> hideFile(const std::filesystem::path& path) override { return target().hideFile(path); }
  Result<uint64_t> availableSpace(const std::filesystem::path& path) override { return target().availableSpace(path); }

 protected:
  virtual FileSystem& target() { return *target_; }

 private:
  FileSystem* target_;
};

}  // namespace launcher
