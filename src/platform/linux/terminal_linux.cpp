#include <unistd.h>

#include "platform/platform.h"

namespace launcher::platform {

bool isTerminal(std::FILE* stream) { return stream != nullptr && ::isatty(::fileno(stream)) == 1; }

}  // namespace launcher::platform
