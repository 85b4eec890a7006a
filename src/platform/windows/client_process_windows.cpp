// The game client's processes found with Toolhelp32, and ended.

#include <windows.h>

#include <tlhelp32.h>

#include "base/path_text.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace launcher::platform {
namespace {

using win32::UniqueHandle;

// Paths compare as Windows compares them: letter case ignored, either slash.
std::wstring comparable(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  // The buffer is upper-cased in place, unit for unit, so "C:/Games/a.exe" and "c:\games\A.EXE"
  // both become "C:\GAMES\A.EXE".
  if (!path.empty()) ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  return path;
}

// Failures of reaching the process at all start with this operation.
constexpr std::string_view kOpenProcess = "OpenProcess";

}  // namespace

// Gives "" when the process cannot be opened or its path cannot be read, which findClientProcesses
// takes as unknown rather than different.
std::string queryProcessPath(int64_t pid) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return {};
  std::wstring buffer(32768, L'\0');
  // The size goes in as the buffer's capacity and comes back as the path's length without its NUL,
  // hence the resize below.
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return {};
  buffer.resize(size);
  return win32::toUtf8(buffer);
}

Result<std::vector<ClientProcessInfo>> findClientProcesses(const std::filesystem::path& executable) {
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return fail(win32::lastWindowsError("CreateToolhelp32Snapshot", ""));
  const std::wstring wantedName = comparable(executable.filename().wstring());
  const std::wstring wantedPath = comparable(std::filesystem::absolute(executable).wstring());
  std::vector<ClientProcessInfo> found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (comparable(entry.szExeFile) != wantedName) continue;
    const int64_t pid = entry.th32ProcessID;
    const std::string path = queryProcessPath(pid);
    // Only a path that was read and differs rules a process out; with an unreadable path the
    // matching file name is enough.
    if (!path.empty() && comparable(win32::toWide(path)) != wantedPath) continue;
    found.push_back({pid, windowForProcess(pid) != 0});
  }
  // The walk ends with "no more files"; anything else is a failure.
  if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) {
    return fail(win32::windowsError("Process32NextW", "", code));
  }
  return found;
}

bool clientProcessExists(int64_t pid) {
  // An ended process can still be opened while somebody holds a handle to it, so a wait of zero
  // length decides: WAIT_TIMEOUT means it is still running.
  UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

Result<void> stopClientProcess(int64_t pid) {
  UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  if (!process) return fail(win32::lastWindowsError(kOpenProcess, std::to_string(pid)));
  // This only starts the ending and does not wait for it; clientProcessExists tells when the
  // process is gone. The process's exit code becomes 1.
  if (!::TerminateProcess(process.get(), 1)) {
    return fail(win32::lastWindowsError("TerminateProcess", std::to_string(pid)));
  }
  return {};
}

// Tells a process that could not be opened from one that opened but would not end, whose error
// names TerminateProcess.
bool couldNotReachProcess(const Error& error) { return error.text().starts_with(kOpenProcess); }

}  // namespace launcher::platform
