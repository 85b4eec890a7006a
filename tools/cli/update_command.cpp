#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "platform/platform.h"
#include "tools/cli/commands.h"

namespace launcher::cli {

namespace {

std::string mebibytes(int64_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20)); }

}  // namespace

int runUpdate(App& app, bool repair) {
  if (!repair) {
    if (auto refreshed = app.installer().refreshManifests(); !refreshed) {
      std::cerr << refreshed.error().text() << "\n";
      return kExitFailed;
    }
  }
  if (auto started = repair ? app.installer().repair() : app.installer().update(); !started) {
    std::cerr << started.error().text() << "\n";
    return kExitFailed;
  }
  if (!app.installer().updateInProgress() && app.installer().counters.totalFiles.load() == 0) {
    std::cerr << "Nothing to update.\n";
    return 0;
  }
  const bool terminal = launcher::platform::isTerminal(stderr);
  const auto start = std::chrono::steady_clock::now();
  const auto showProgress = [&] {
    if (!terminal) return;
    const int64_t total = app.installer().counters.totalBytes.load();
    const int64_t done = app.installer().counters.downloadedBytes.load();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double percent = total > 0 ? std::min(100.0, 100.0 * static_cast<double>(done) / total) : 0;
    const size_t filled = static_cast<size_t>(percent / 100 * kBarWidth);
    std::fprintf(stderr, "\r\x1b[K[%s%s] %lld/%lld files  %s/%s  %.1f%%  %s/s  %s",
                 std::string(filled, '#').c_str(), std::string(kBarWidth - filled, ' ').c_str(),
                 static_cast<long long>(app.installer().counters.downloadedFiles.load()), static_cast<long long>(app.installer().counters.totalFiles.load()),
                 mebibytes(done).c_str(), mebibytes(total).c_str(), percent,
                 mebibytes(seconds > 0 ? static_cast<int64_t>(done / seconds) : 0).c_str(), app.installer().activeDownload().c_str());
    std::fflush(stderr);
  };
  const int status = awaitRun(app, showProgress);
  if (terminal) std::fputs("\n", stderr);
  if (status == 0) std::cerr << app.installer().counters.totalFiles.load() << " files installed\n";
  return status;
}


}  // namespace launcher::cli
