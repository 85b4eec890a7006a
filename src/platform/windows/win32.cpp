// UTF-8 and UTF-16, the system's error texts and handles, for the Windows sources.

#include "platform/windows/win32.h"

#include <algorithm>
#include <system_error>

namespace launcher::platform::win32 {

std::wstring toWide(std::string_view text) {
  // The conversion call treats a length of 0 as an error, so empty text is answered before it.
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures: "é" is one UTF-16 unit but two UTF-8 bytes, so text.size() can't
  // size the result. With an explicit length, no terminating null is counted.
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

namespace {

constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kExtendedShare = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";

}  // namespace

std::wstring extendedPath(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(kExtendedPrefix) || text.starts_with(kDevicePrefix)) return text;
  const auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // "\\server\share\...": the C++ library does not take a share for an absolute path.
  const bool share = text.size() > 2 && isSeparator(text[0]) && isSeparator(text[1]) && !isSeparator(text[2]);
  if (!share && !path.is_absolute()) return text;
  // A share is normalized without its two leading separators, which the UNC prefix replaces:
  // "\\srv\pub\a\..\b" becomes "srv\pub\b", then "\\?\UNC\srv\pub\b".
  std::wstring normal = (share ? std::filesystem::path(text.substr(2)) : path).lexically_normal().native();
  std::replace(normal.begin(), normal.end(), L'/', L'\\');
  return std::wstring(share ? kExtendedShare : kExtendedPrefix) + normal;
}

size_t extendedRootLength(std::wstring_view extended) {
  // Tested before the plain prefix, which a share's path also starts with: the drive rule would
  // end the root after "\\?\UNC".
  if (extended.starts_with(kExtendedShare)) {
    // "server\share\" after the prefix: two names and their separators.
    size_t end = kExtendedShare.size();
    for (int name = 0; name < 2 && end < extended.size(); ++name) {
      // For "\\?\UNC\srv\pub\a", end goes from 8 to 12, past "srv\", then to 16, past "pub\". When
      // no separator is left, find gives npos and min turns it into the text's length, so the
      // whole path is root.
      end = std::min(extended.find(L'\\', end), extended.size());
      if (end < extended.size()) ++end;
    }
    return end;
  }
  if (extended.starts_with(kExtendedPrefix)) return std::min(extended.size(), kExtendedPrefix.size() + 3);  // "C:\"
  return 0;
}

std::string plainPathText(std::wstring_view extended) {
  if (extended.starts_with(kExtendedShare)) return "\\\\" + toUtf8(extended.substr(kExtendedShare.size()));
  if (extended.starts_with(kExtendedPrefix)) return toUtf8(extended.substr(kExtendedPrefix.size()));
  return toUtf8(extended);
}

namespace {

// WinHTTP's codes (12000 to 12199) are described by its own module, not the system's table.
constexpr DWORD kFirstWinHttpError = 12000;
constexpr DWORD kLastWinHttpError = 12199;

std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE source = nullptr;
  if (code >= kFirstWinHttpError && code <= kLastWinHttpError) {
    // This neither loads the module nor adds a reference, so there is nothing to release. When
    // WinHTTP isn't loaded, only the system's table is searched.
    source = ::GetModuleHandleW(L"winhttp.dll");
    if (source != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store the address of a buffer it allocates,
  // hence the cast of &buffer and the LocalFree below.
  const DWORD length = ::FormatMessageW(flags, source, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length == 0 ? "error " + std::to_string(code) : toUtf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages usually end in a full stop and a line break; without them the text fits inside
  // a longer line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

Error windowsError(std::string_view operation, std::string_view subject, DWORD code) {
  std::string text(operation);
  if (!subject.empty()) {
    text += ' ';
    text += subject;
  }
  text += ": ";
  text += systemMessage(code);
  return Error(std::move(text), std::error_code(static_cast<int>(code), std::system_category()));
}

Error lastWindowsError(std::string_view operation, std::string_view subject) {
  // Call this straight after the failure: another system call in between, even one made while
  // building the arguments, can overwrite the thread's last error.
  return windowsError(operation, subject, ::GetLastError());
}

}  // namespace launcher::platform::win32
