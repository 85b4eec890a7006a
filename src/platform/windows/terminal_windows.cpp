// Consoles on Windows: whether an output is one, its width, and standard streams reopened when missing.

#include <windows.h>

#include <io.h>
#include <stdio.h>

#include "platform/platform.h"

namespace launcher::platform {

bool isTerminal(std::FILE* stream) { return stream != nullptr && ::_isatty(::_fileno(stream)) != 0; }

std::optional<size_t> terminalColumns(std::FILE* stream) {
  if (!isTerminal(stream)) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  if (!::GetConsoleScreenBufferInfo(handle, &info)) return std::nullopt;
  // Both edges are inclusive, hence the + 1: Left 0 and Right 119 give 120 columns.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? std::optional<size_t>(static_cast<size_t>(columns)) : std::nullopt;
}

void openMissingStandardStreams() {
  // A GUI program starts without standard streams: they go to the null device.
  const struct {
    std::FILE* stream;
    const char* mode;
  } streams[] = {{stdin, "r"}, {stdout, "w"}, {stderr, "w"}};
  for (const auto& entry : streams) {
    const int descriptor = ::_fileno(entry.stream);
    // The descriptor is tested first because _fileno gives a negative one for a stream without a
    // file.
    if (descriptor >= 0 && ::_get_osfhandle(descriptor) != -1) continue;
    (void)std::freopen("NUL", entry.mode, entry.stream);
  }
}

}  // namespace launcher::platform
