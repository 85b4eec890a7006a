// Terminals on Linux: whether an output is one, its width, and standard streams reopened when missing.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace launcher::platform {

bool isTerminal(std::FILE* stream) { return stream != nullptr && ::isatty(::fileno(stream)) == 1; }

std::optional<size_t> terminalColumns(std::FILE* stream) {
  winsize size{};
  // A terminal may report 0 columns when its size is unknown, which counts as no answer.
  if (!isTerminal(stream) || ::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

// Otherwise the next files opened would get the numbers 0 to 2 and receive stray output. Going
// upwards matters: with 0 and 2 closed, the first open yields 0 and the second 2.
void openMissingStandardStreams() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the missing one.
    (void)::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
  }
}

}  // namespace launcher::platform
