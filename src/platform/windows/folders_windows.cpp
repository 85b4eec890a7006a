// The launcher's folders on Windows, from the known folders.

#include <shlobj.h>

#include "base/path_text.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace launcher::platform {
namespace {

// Finds the per-user data folders and the running executable's path, and gives the fixed words for
// system and processor. Both data folders go through one lookup, which passes a shell failure on
// as an error.
Result<std::filesystem::path> knownFolder(const KNOWNFOLDERID& id, std::string_view name) {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result)) {
    if (folder != nullptr) ::CoTaskMemFree(folder);
    return fail(win32::windowsError("SHGetKnownFolderPath", name, static_cast<DWORD>(result)));
  }
  // The path copies the text, so the shell's buffer can be freed next.
  std::filesystem::path path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

}  // namespace

Result<std::filesystem::path> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(win32::lastWindowsError("GetModuleFileNameW", ""));
    // A path that doesn't fit is cut and the buffer's size returned, so only a smaller length is
    // whole: 300 characters give 260 first, then 300 in 520.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::filesystem::path> roamingDataDirectory() { return knownFolder(FOLDERID_RoamingAppData, "RoamingAppData"); }

Result<std::filesystem::path> localDataDirectory() { return knownFolder(FOLDERID_LocalAppData, "LocalAppData"); }

std::string_view osWord() { return "windows"; }

std::string_view processorWord() { return "amd64"; }

}  // namespace launcher::platform
