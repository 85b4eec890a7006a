// Files on Linux: opening, locks, renames, syncing, free space.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/folder_chain.h"
#include "platform/platform.h"

namespace launcher::platform {
namespace {

// Does its file work through POSIX calls and hands failures back as values, mostly built from
// errno, which must be read before another call can overwrite it. File and FileLock each own one
// descriptor, with -1 meaning none; a move leaves -1 behind, so a descriptor has one closer. A
// File is opened, then read, written or synced, and closed either explicitly, which reports a
// failure, or by its destructor, which drops it. The questions about name equality, hiding and
// holders get fixed or purely textual answers, without asking the system.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

int openFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead: return O_RDONLY;
    case OpenMode::kAppend: return O_RDWR | O_CREAT | O_APPEND;
    case OpenMode::kTruncate: return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::kExclusive: return O_WRONLY | O_CREAT | O_EXCL;
    // Without O_CREAT the file must already exist, and O_NOFOLLOW makes the open fail when the
    // last part of the path is a symbolic link.
    case OpenMode::kContinue: return O_WRONLY | O_APPEND | O_NOFOLLOW;
  }
  return O_RDONLY;
}

}  // namespace

bool sameFileName(std::string_view a, std::string_view b) { return a == b; }

std::string fileNameKey(std::string_view name) { return std::string(name); }

// NAME_MAX (255) counts bytes, not letters: 128 two-byte UTF-8 letters make 256 bytes and do not
// fit.
bool fileNameFits(std::string_view name) { return name.size() <= NAME_MAX; }

bool fileNameIsPlain(std::string_view) { return true; }

// Making an entry in a folder takes search permission (X_OK) as well as write permission.
bool canWriteFolder(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

Result<void> createDirectories(const std::filesystem::path& path, unsigned mode) {
  const auto kindOf = [](const char* prefix) {
    struct stat info {};
    // stat follows links, so a link to a folder counts as a folder. Any failure reads as missing,
    // which leaves mkdir to report the real cause.
    if (::stat(prefix, &info) != 0) return PathKind::kMissing;
    return S_ISDIR(info.st_mode) ? PathKind::kFolder : PathKind::kOther;
  };
  const auto makeFolder = [mode](const char* prefix) -> Result<void> {
    // EEXIST is accepted because another process may make the folder between the stat and this
    // call.
    if (::mkdir(prefix, static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return fail(systemError("mkdir", prefix, lastError()));
    }
    return {};
  };
  const auto notAFolder = [](const char* prefix) {
    return systemError("mkdir", prefix, std::make_error_code(std::errc::not_a_directory));
  };
  return createFolderChain(path.native(), path.is_absolute() ? 1 : 0, std::string_view("/"), kindOf, makeFolder,
                           notAFolder);
}

std::error_code renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : lastError();
}

Result<void> hideFile(const std::filesystem::path&) { return {}; }

FileHold holdBehind(std::error_code) { return FileHold::kNone; }

std::vector<std::string> programsHolding(const std::filesystem::path&) { return {}; }

std::error_code removeEntry(const std::filesystem::path& path) {
  std::error_code code;
  // remove gives false with no error when nothing was there; that becomes an error here, whereas
  // removeTree succeeds on a missing path.
  if (!std::filesystem::remove(path, code) && !code) return std::make_error_code(std::errc::no_such_file_or_directory);
  return code;
}

std::error_code removeTree(const std::filesystem::path& path) {
  std::error_code code;
  std::filesystem::remove_all(path, code);
  return code;
}

Result<void> syncFileSystem(const std::filesystem::path& path) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return fail(systemError("open", path.string(), lastError()));
  const int result = ::syncfs(handle);
  // errno is saved before the close below, which could change it.
  const std::error_code code = result == 0 ? std::error_code() : lastError();
  ::close(handle);
  if (code) return fail(systemError("syncfs", path.string(), code));
  return {};
}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { (void)close(); }

Result<File> File::open(const std::filesystem::path& path, OpenMode mode, unsigned permissions) {
  // The permissions matter only when the call creates the file, and the umask still narrows them.
  const int handle = ::open(path.c_str(), openFlags(mode) | O_CLOEXEC, static_cast<mode_t>(permissions));
  if (handle < 0) {
    return fail(systemError("open", path.string(), lastError()));
  }
  return File(handle, path);
}

Result<void> File::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(handle_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(systemError("write", path_.string(), lastError()));
    }
    // A write may take only part: of 10 bytes with 4 taken, the last 6 go round again. After a
    // failure, the bytes already taken stay written.
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return {};
}

Result<size_t> File::read(std::span<char> bytes) {
  while (true) {
    const ssize_t count = ::read(handle_, bytes.data(), bytes.size());
    if (count >= 0) {
      // May be fewer bytes than asked for; 0 for a non-empty buffer means the end of the file.
      return static_cast<size_t>(count);
    }
    if (errno != EINTR) {
      return fail(systemError("read", path_.string(), lastError()));
    }
  }
}

Result<void> File::sync() {
  if (::fsync(handle_) != 0) {
    return fail(systemError("fsync", path_.string(), lastError()));
  }
  return {};
}

Result<void> File::close() {
  if (handle_ < 0) {
    return {};
  }
  const int handle = handle_;
  // Cleared before closing, so a failed close is not repeated: Linux frees the number anyway, and
  // another open may already have reused it.
  handle_ = -1;
  if (::close(handle) != 0) {
    return fail(systemError("close", path_.string(), lastError()));
  }
  return {};
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  const int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (handle < 0) {
    return fail(systemError("open", path.string(), lastError()));
  }
  // flock, not fcntl locks: a second holder in this same process is refused too.
  if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere gets its own error code, so a caller can tell it from a real failure.
    const std::error_code code =
        errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again) : lastError();
    ::close(handle);
    return fail(systemError("flock", path.string(), code));
  }
  return FileLock(handle);
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Closing the descriptor lets go of the lock held so far; the lock file itself stays on disk.
    if (handle_ >= 0) ::close(handle_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(handle_);
}

}  // namespace launcher::platform
