#pragma once

// What the Windows layer's files share: UTF-8 <-> UTF-16 at the seam, the
// system's error text, and handles that close themselves.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher::platform::win32 {

std::wstring toWide(std::string_view text);
std::string toUtf8(std::wstring_view text);

// A path as the wide file calls take it past MAX_PATH (260 units): an
// absolute path gets the "\\?\" prefix ("\\?\UNC\" for a share), with the
// clean-up the prefix turns off done here (slashes, ".", ".."). A relative or
// already prefixed path is given as it stands.
std::wstring extendedPath(const std::filesystem::path& path);

// How much of an extended path is its root ("\\?\C:\", "\\?\UNC\server\share\"),
// which no folder walk may try to make.
size_t extendedRootLength(std::wstring_view extended);

// An extended path as a person reads it (in messages): without its prefix, as UTF-8.
std::string plainPathText(std::wstring_view extended);

// "<operation> <subject>: <the system's message for code>", carrying the code.
Error windowsError(std::string_view operation, std::string_view subject, DWORD code);
// The same for GetLastError().
Error lastWindowsError(std::string_view operation, std::string_view subject);

// A kernel handle, closed when the object goes.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (*this) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace launcher::platform::win32
