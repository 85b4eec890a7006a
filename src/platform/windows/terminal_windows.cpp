#include <io.h>
#include <stdio.h>

#include "platform/platform.h"

namespace launcher::platform {

bool isTerminal(std::FILE* stream) { return stream != nullptr && ::_isatty(::_fileno(stream)) != 0; }

void openMissingStandardStreams() {
  // A GUI program starts without standard streams: they go to the null device.
  const struct {
    std::FILE* stream;
    const char* mode;
  } streams[] = {{stdin, "r"}, {stdout, "w"}, {stderr, "w"}};
  for (const auto& entry : streams) {
    const int descriptor = ::_fileno(entry.stream);
    if (descriptor >= 0 && ::_get_osfhandle(descriptor) != -1) continue;
    (void)std::freopen("NUL", entry.mode, entry.stream);
  }
}

}  // namespace launcher::platform
