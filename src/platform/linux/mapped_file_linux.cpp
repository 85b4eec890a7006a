// Files mapped into memory with mmap.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace launcher::platform {
namespace {

// Takes the number as an argument because posix_fallocate returns its error instead of setting
// errno.
std::error_code errorCode(int code) { return std::error_code(code, std::generic_category()); }

// A descriptor closed when it goes: the mapping outlives it.
struct Descriptor {
  int handle;
  ~Descriptor() {
    if (handle >= 0) ::close(handle);
  }
};

}  // namespace

Result<MappedFile> MappedFile::openForReading(const std::filesystem::path& path) {
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.handle < 0) return fail(systemError("open", path.string(), errorCode(errno)));
  struct stat info {};
  if (::fstat(file.handle, &info) != 0) return fail(systemError("fstat", path.string(), errorCode(errno)));
  // Only regular files are mapped; a folder or a pipe, for instance, is refused as an invalid
  // argument.
  if (!S_ISREG(info.st_mode)) {
    return fail(systemError("mmap", path.string(), std::make_error_code(std::errc::invalid_argument)));
  }
  const auto size = static_cast<size_t>(info.st_size);
  // mmap rejects a length of 0, so an empty file becomes an object with a null address.
  if (size == 0) return MappedFile(nullptr, 0, false, path);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.handle, 0);
  if (address == MAP_FAILED) return fail(systemError("mmap", path.string(), errorCode(errno)));
  return MappedFile(address, size, false, path);
}

Result<MappedFile> MappedFile::create(const std::filesystem::path& path, uint64_t size, unsigned permissions) {
  // O_EXCL makes an existing file an error, so nothing already there is overwritten.
  const Descriptor file{::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions))};
  if (file.handle < 0) return fail(systemError("open", path.string(), errorCode(errno)));
  if (size == 0) return MappedFile(nullptr, 0, true, path);
  // Gives the file its full size and reserves its blocks. Touching pages past the end of a file
  // raises SIGBUS, and so may a full disk on a sparse one; here a lack of space is an ordinary
  // error.
  if (const int code = ::posix_fallocate(file.handle, 0, static_cast<off_t>(size)); code != 0) {
    return fail(systemError("fallocate", path.string(), errorCode(code)));
  }
  // MAP_SHARED carries writes through to the file; a private mapping would keep them in memory.
  void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.handle, 0);
  if (address == MAP_FAILED) return fail(systemError("mmap", path.string(), errorCode(errno)));
  return MappedFile(address, static_cast<size_t>(size), true, path);
}

// Clears the fields before unmapping, so a second call finds null and succeeds without doing
// anything, as it does for an empty file.
Result<void> MappedFile::close() {
  if (address_ == nullptr) return {};
  void* address = std::exchange(address_, nullptr);
  const size_t size = std::exchange(size_, 0);
  // The written pages reach the file here; the disk, with the commit's sync.
  const int synced = writable_ ? ::msync(address, size, MS_ASYNC) : 0;
  // Saved now because munmap may change errno; the pages are unmapped even when msync failed.
  const int code = synced != 0 ? errno : 0;
  ::munmap(address, size);
  if (code != 0) return fail(systemError("msync", path_.string(), errorCode(code)));
  return {};
}

}  // namespace launcher::platform
