#pragma once

// A copy of a program (the Windows fake client unless told otherwise)
// started from a path of the test's choosing, with variables of its own and,
// when asked, its standard error in a file and arguments (a command line's
// text, as the system passes it); ended when the object goes.

#include <windows.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/path_text.h"

namespace launcher::test {

class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& copyAt, const std::map<std::wstring, std::wstring>& variables,
                 const std::filesystem::path& program = FAKE_CLIENT_PATH,
                 const std::filesystem::path& standardError = {}, const std::wstring& arguments = {})
      : path_(copyAt) {
    std::filesystem::create_directories(copyAt.parent_path());
    std::filesystem::copy_file(program, copyAt, std::filesystem::copy_options::overwrite_existing);
    for (const auto& [name, value] : variables) ::SetEnvironmentVariableW(name.c_str(), value.c_str());
    std::wstring commandLine = L"\"" + copyAt.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    HANDLE errors = INVALID_HANDLE_VALUE;
    if (!standardError.empty()) {
      SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      errors = ::CreateFileW(standardError.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = errors;
    }
    // Wine now and then refuses to start a program copied a moment ago: a few tries.
    for (int attempt = 0; attempt < 20 && !started_; ++attempt) {
      if (attempt > 0) ::Sleep(100);
      started_ = ::CreateProcessW(copyAt.c_str(), commandLine.data(), nullptr, nullptr, errors != INVALID_HANDLE_VALUE,
                                  0, nullptr, nullptr, &startup, &process_) != 0;
      if (!started_) startError_ = ::GetLastError();
    }
    if (errors != INVALID_HANDLE_VALUE) ::CloseHandle(errors);
    for (const auto& [name, value] : variables) ::SetEnvironmentVariableW(name.c_str(), nullptr);
  }

  ~RunningProgram() {
    if (!started_) return;
    ::TerminateProcess(process_.hProcess, 0);
    ::WaitForSingleObject(process_.hProcess, 10000);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }

  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return started_; }
  // The system's code for the last failed start, 0 when none failed.
  DWORD startError() const { return startError_; }
  int64_t pid() const { return process_.dwProcessId; }
  const std::filesystem::path& path() const { return path_; }

  // The exit code once the program has ended within the time, else nothing.
  std::optional<DWORD> exitCode(DWORD milliseconds = 10000) const {
    if (::WaitForSingleObject(process_.hProcess, milliseconds) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.hProcess, &code)) return std::nullopt;
    return code;
  }

 private:
  std::filesystem::path path_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  DWORD startError_ = 0;
};

}  // namespace launcher::test
