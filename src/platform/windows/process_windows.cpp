// The launcher's own process on Windows: its executable, starting programs, the shell's actions.

#include <windows.h>

#include <shellapi.h>

#include "base/path_text.h"
#include "platform/platform.h"
#include "platform/windows/command_line.h"
#include "platform/windows/win32.h"

namespace launcher::platform {
namespace {

using win32::UniqueHandle;

std::vector<std::wstring> wideArguments(std::wstring program, const std::vector<std::string>& arguments) {
  std::vector<std::wstring> wide = {std::move(program)};
  for (const std::string& argument : arguments) wide.push_back(win32::toWide(argument));
  return wide;
}

// Starts the program with its console (if it has one) and no handle of ours.
Result<DWORD> create(const wchar_t* application, std::vector<std::wstring> arguments, std::string_view name) {
  std::wstring line = win32::commandLine(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return fail(win32::lastWindowsError("CreateProcessW", name));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return process.dwProcessId;
}

}  // namespace

Result<void> startProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  auto started = create(program.c_str(), wideArguments(program.wstring(), arguments), pathText(program));
  if (!started) return fail(started.error());
  return {};
}

Result<int64_t> startProgram(const std::string& name, const std::vector<std::string>& arguments) {
  // No application name: the system looks the program up as a command line's first word.
  auto started = create(nullptr, wideArguments(win32::toWide(name), arguments), name);
  if (!started) return fail(started.error());
  return static_cast<int64_t>(*started);
}

bool canStartProgramAt(const std::filesystem::path& program, const std::filesystem::path& workingDirectory) {
  // MAX_PATH counts the terminating zero, and the folder's limit a trailing separator too.
  std::error_code ignored;
  return std::filesystem::absolute(program, ignored).native().size() < MAX_PATH &&
         std::filesystem::absolute(workingDirectory, ignored).native().size() < MAX_PATH - 1;
}

// By full path: a bare name is looked for in the launcher's own folder and
// the working folder before the system's, where anyone can leave a namesake.
std::string desktopOpener(DesktopItem item) {
  const bool text = item == DesktopItem::kTextFile;
  wchar_t folder[MAX_PATH];
  UINT length = text ? ::GetSystemDirectoryW(folder, MAX_PATH) : ::GetWindowsDirectoryW(folder, MAX_PATH);
  if (length >= MAX_PATH) length = 0;
  return win32::toUtf8(std::wstring(folder, length) + (text ? L"\\notepad.exe" : L"\\explorer.exe"));
}

// Windows keeps no ended children around: this only answers whether it ended.
bool reapIfEnded(int64_t pid) {
  UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return !process || ::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT;
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    // Entries such as "=C:=C:\..." are the shell's drive folders, not variables.
    if (entry[0] != L'=') entries.push_back(win32::toUtf8(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

std::vector<std::string> programArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(win32::toUtf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace launcher::platform
