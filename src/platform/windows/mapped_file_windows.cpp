// Files mapped into memory with file mapping objects.

#include <algorithm>
#include <utility>

#include "base/path_text.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace launcher::platform {
namespace {

using win32::UniqueHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error mappingError(std::string_view operation, const std::filesystem::path& path) {
  const std::string text = pathText(path);
  return win32::lastWindowsError(operation, text).withPath(text);
}

// The view of `size` bytes of an open file; the view keeps the file and
// the mapping object alive once their handles close.
Result<void*> mapView(HANDLE file, uint64_t size, bool writable, const std::filesystem::path& path) {
  UniqueHandle mapping(::CreateFileMappingW(file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                            static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr));
  if (!mapping) return fail(mappingError("CreateFileMappingW", path));
  void* address = ::MapViewOfFile(mapping.get(), writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
  if (address == nullptr) return fail(mappingError("MapViewOfFile", path));
  return address;
}

}  // namespace

Result<MappedFile> MappedFile::openForReading(const std::filesystem::path& path) {
  UniqueHandle file(::CreateFileW(win32::extendedPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(mappingError("CreateFileW", path));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return fail(mappingError("GetFileSizeEx", path));
  if (size.QuadPart == 0) return MappedFile(nullptr, 0, false, path);
  auto address = mapView(file.get(), static_cast<uint64_t>(size.QuadPart), false, path);
  if (!address) return fail(address.error());
  return MappedFile(*address, static_cast<size_t>(size.QuadPart), false, path);
}

Result<MappedFile> MappedFile::snapshotForReading(const std::filesystem::path& path, const std::filesystem::path&) {
  return openForReading(path);
}

Result<MappedFile> MappedFile::create(const std::filesystem::path& path, uint64_t size, unsigned) {
  UniqueHandle file(::CreateFileW(win32::extendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(mappingError("CreateFileW", path));
  if (size == 0) return MappedFile(nullptr, 0, true, path);
  // Setting the end allocates the file's clusters: a full disk fails here.
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get())) {
    return fail(mappingError("SetEndOfFile", path));
  }
  auto address = mapView(file.get(), size, true, path);
  if (!address) return fail(address.error());
  return MappedFile(*address, static_cast<size_t>(size), true, path);
}

void MappedFile::releaseBefore(size_t offset) const {
  if (address_ == nullptr || writable_) return;
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const size_t length = std::min(offset, size_) / system.dwPageSize * system.dwPageSize;
  // Unlocking pages that were never locked takes them out of the working set (and fails, as documented).
  if (length > 0) (void)::VirtualUnlock(address_, length);
}

Result<void> MappedFile::close() {
  if (address_ == nullptr) return {};
  void* address = std::exchange(address_, nullptr);
  size_ = 0;
  // A file stays in use, and can't be renamed, while a view of it is open.
  const bool flushed = !writable_ || ::FlushViewOfFile(address, 0);
  const Error failure = flushed ? Error("") : mappingError("FlushViewOfFile", path_);
  ::UnmapViewOfFile(address);
  if (!flushed) return fail(failure);
  return {};
}

}  // namespace launcher::platform
