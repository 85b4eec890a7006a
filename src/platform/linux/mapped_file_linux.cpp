// Files mapped into memory with mmap.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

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

// The source's bytes, as many as it still holds, copied to the end of
// `target` by read and write: where copy_file_range can't be used.
bool copyByReading(int source, int target) {
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(target, buffer.data() + put, static_cast<size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      put += wrote;
    }
  }
}

// A clone where the file system shares blocks (btrfs, XFS), else a copy
// the kernel makes from the page cache; a source shrinking meanwhile only
// gives a shorter copy.
bool copyInto(int source, int target) {
  if (::ioctl(target, FICLONE, source) == 0) return true;
  while (true) {
    const ssize_t copied = ::copy_file_range(source, nullptr, target, nullptr, size_t{1} << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    return ::lseek(target, 0, SEEK_END) >= 0 && copyByReading(source, target);
  }
}

struct Mapping {
  void* address = nullptr;
  size_t size = 0;
};

// A regular file's whole content mapped for reading; nothing for an empty one.
Result<Mapping> mapReadable(int handle, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return fail(systemError("fstat", path.string(), errorCode(errno)));
  if (!S_ISREG(info.st_mode)) {
    return fail(systemError("mmap", path.string(), std::make_error_code(std::errc::invalid_argument)));
  }
  const auto size = static_cast<size_t>(info.st_size);
  if (size == 0) return Mapping{};
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, handle, 0);
  if (address == MAP_FAILED) return fail(systemError("mmap", path.string(), errorCode(errno)));
  return Mapping{address, size};
}

}  // namespace

Result<MappedFile> MappedFile::snapshotForReading(const std::filesystem::path& path,
                                                  const std::filesystem::path& scratch) {
  const Descriptor source{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (source.handle < 0) return fail(systemError("open", path.string(), errorCode(errno)));
  struct stat info {};
  if (::fstat(source.handle, &info) != 0) return fail(systemError("fstat", path.string(), errorCode(errno)));
  if (!S_ISREG(info.st_mode)) {
    return fail(systemError("open", path.string(), std::make_error_code(std::errc::invalid_argument)));
  }
  const Descriptor copy{::open(scratch.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (copy.handle < 0) return fail(systemError("open", scratch.string(), errorCode(errno)));
  ::unlink(scratch.c_str());  // the copy lives as long as its descriptor and mapping
  if (!copyInto(source.handle, copy.handle)) {
    return fail(systemError("copy_file_range", path.string(), errorCode(errno)));
  }
  auto mapping = mapReadable(copy.handle, path);
  if (!mapping) return fail(mapping.error());
  return MappedFile(mapping->address, mapping->size, false, path);
}

Result<MappedFile> MappedFile::openForReading(const std::filesystem::path& path) {
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.handle < 0) return fail(systemError("open", path.string(), errorCode(errno)));
  auto mapping = mapReadable(file.handle, path);
  if (!mapping) return fail(mapping.error());
  return MappedFile(mapping->address, mapping->size, false, path);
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

void MappedFile::releaseBefore(size_t offset) const {
  if (address_ == nullptr || writable_) return;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t length = std::min(offset, size_) / page * page;
  // A private mapping nobody wrote to: the pages come back from the file unchanged.
  if (length > 0) (void)::madvise(address_, length, MADV_DONTNEED);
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
