// launcher-cli verify: the manifests refreshed and the installed files that differ listed.

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/platform.h"
#include "tools/cli/commands.h"

namespace launcher::cli {

namespace {

// Each call redraws the same line: it starts with a carriage return and writes no newline, so
// runVerify has to end the line.
void drawProgress(size_t done, size_t total) {
  // An empty total shows a full bar instead of dividing by zero. `done` must not exceed `total`,
  // or the unsigned padding below wraps around.
  const size_t filled = total == 0 ? kBarWidth : done * kBarWidth / total;
  std::fprintf(stderr, "\rverifying [%s%s] %zu/%zu", std::string(filled, '#').c_str(),
               std::string(kBarWidth - filled, ' ').c_str(), done, total);
  std::fflush(stderr);
}

}  // namespace

int runVerify(App& app) {
  if (auto refreshed = app.installer().refreshManifests(); !refreshed) return reportFailure(app, refreshed.error());
  const bool terminal = launcher::platform::isTerminal(stderr);
  const auto listed = app.installer().filesToUpdate(terminal ? launcher::VerifyProgress(drawProgress) : nullptr);
  // Ends the bar's line before the result is checked, so a failure report does not land on it.
  if (terminal) std::fputs("\n", stderr);
  if (!listed) return reportFailure(app, listed.error());
  const std::vector<launcher::ManifestEntry>& differing = *listed;
  for (const launcher::ManifestEntry& file : differing) {
    // Only paths go to stdout; the bar and the totals use stderr, so a pipe receives a plain list.
    std::cout << file.localFile << "\n";
  }
  const auto snapshot = app.installer().manifests();
  std::cerr << differing.size() << " of " << snapshot->client.files.size() + snapshot->assets.files.size()
            << " files need an update\n";
  return differing.empty() ? 0 : kExitDiffers;
}

}  // namespace launcher::cli
