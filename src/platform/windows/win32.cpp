#include "platform/windows/win32.h"

#include <system_error>

namespace launcher::platform::win32 {

std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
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
    source = ::GetModuleHandleW(L"winhttp.dll");
    if (source != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  const DWORD length = ::FormatMessageW(flags, source, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length == 0 ? "error " + std::to_string(code) : toUtf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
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
  return windowsError(operation, subject, ::GetLastError());
}

}  // namespace launcher::platform::win32
