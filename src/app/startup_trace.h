#pragma once

// Marks of start-up's steps for the window benchmark (LAUNCHER_STARTUP_TRACE=1).

#include <string_view>

namespace launcher {

// With LAUNCHER_STARTUP_TRACE set, writes "startup <step> <seconds>" to
// standard error, the seconds on the system's monotonic clock: the window
// benchmark places each start-up step against the moment it started the
// program. Without it, nothing.
void traceStartupStep(std::string_view step);

}  // namespace launcher
