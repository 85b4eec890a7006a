// The start-up steps' times, written for the window benchmark when asked.

#include "app/startup_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace launcher {

void traceStartupStep(std::string_view step) {
  // Read once, at the first call; later changes to the environment have no effect.
  static const bool enabled = std::getenv("LAUNCHER_STARTUP_TRACE") != nullptr;
  if (!enabled) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::fprintf(stderr, "startup %.*s %.4f\n", static_cast<int>(step.size()), step.data(),
               std::chrono::duration<double>(now).count());
}

}  // namespace launcher
