#pragma once

// Command lines on Windows: read as UTF-8, and written for a new process.

#include <string>
#include <vector>

namespace launcher::platform::win32 {

// A command line whose arguments a Windows program's startup code
// (CommandLineToArgvW's rules) reads back exactly as given: each one quoted
// when it must be, backslashes before a quote doubled. Nothing passes
// through a shell.
std::wstring commandLine(const std::vector<std::wstring>& arguments);

}  // namespace launcher::platform::win32
