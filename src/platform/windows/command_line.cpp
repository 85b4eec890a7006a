// The wide command line read as UTF-8 arguments, and arguments quoted for CreateProcessW.

#include "platform/windows/command_line.h"

namespace launcher::platform::win32 {
namespace {

void appendQuoted(std::wstring& line, const std::wstring& argument) {
  // An empty argument is quoted too, since without "" it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::wstring commandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    appendQuoted(line, argument);
  }
  return line;
}

}  // namespace launcher::platform::win32
