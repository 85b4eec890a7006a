// The floor of the window benchmark: the same window host and engine as
// the launcher, the same window options, showing a blank page and nothing else.

#include <cstdio>

#include "app/registry.h"
#include "app/startup_trace.h"
#include "ui/window.h"

namespace launcher::ui {
const PackedSite& blankPage();
}

int main() {
  using namespace launcher;
  traceStartupStep("main");
  MethodRegistry methods;
  ui::WindowOptions options;
  options.title = "Blank Window";
  options.site = &ui::blankPage();
  options.onStart = [](ui::QuitWindow) { traceStartupStep("window"); };
  options.onPageDrawn = [] { traceStartupStep("page-drawn"); };
  if (auto shown = ui::runWindow(options, methods); !shown) {
    std::fprintf(stderr, "Error: %s\n", shown.error().text().c_str());
    return 1;
  }
  return 0;
}
