// launcher-cli update: check, then install what differs (or everything, with --repair).

#include <chrono>
#include <cstdio>
#include <iostream>

#include "platform/platform.h"
#include "tools/cli/commands.h"
#include "tools/cli/transfer_progress.h"

namespace launcher::cli {

namespace {

constexpr size_t kColumnsWithoutTerminal = 80;

// The run's figures, each counter read on its own.
ProgressFigures figuresOf(Installer& installer, TransferRate& rate) {
  ProgressFigures figures;
  figures.doneFiles = installer.progress().downloadedFiles();
  figures.totalFiles = installer.progress().totalFiles();
  figures.doneBytes = installer.progress().downloadedBytes();
  figures.totalBytes = installer.progress().totalBytes();
  // The sample goes in before speed and time left are read, so both take in the byte count just
  // fetched.
  rate.sample(TransferRate::Clock::now(), figures.doneBytes);
  figures.bytesPerSecond = rate.bytesPerSecond();
  figures.timeLeft = rate.timeLeft(figures.totalBytes - figures.doneBytes);
  figures.activeFile = installer.progress().activeTransfer();
  return figures;
}

}  // namespace

int runUpdate(App& app, bool repair) {
  Installer& installer = app.installer();
  if (!repair) {
    if (auto refreshed = installer.refreshManifests(); !refreshed) return reportFailure(app, refreshed.error());
  }
  if (auto started = repair ? installer.repair() : installer.update(); !started) {
    return reportFailure(app, started.error());
  }
  // Both tests are needed: a run still going may have no total yet, and one already ended with
  // files counted must still reach awaitRun for its status.
  if (!installer.updateInProgress() && installer.progress().totalFiles() == 0) {
    std::cerr << "Nothing to update.\n";
    return 0;
  }
  const bool terminal = platform::isTerminal(stderr);
  TransferRate rate;
  // Without a terminal, a plain line each tenth of the way: a log or a pipe
  // gets the run's course without a redrawn line's control characters.
  int tenthsShown = -1;
  const auto showProgress = [&] {
    const ProgressFigures figures = figuresOf(installer, rate);
    if (terminal) {
      const size_t columns = platform::terminalColumns(stderr).value_or(kColumnsWithoutTerminal);
      std::fprintf(stderr, "\r\x1b[K%s", progressLine(figures, columns).c_str());
    } else {
      // Integer division: 350 of 1000 bytes gives 3. An unknown total counts as 0, which still
      // prints one first line because tenthsShown starts at -1.
      const int tenths = figures.totalBytes > 0 ? static_cast<int>(10 * figures.doneBytes / figures.totalBytes) : 0;
      if (tenths <= tenthsShown) return;
      tenthsShown = tenths;
      std::fprintf(stderr, "%s\n", progressSummary(figures).c_str());
    }
    std::fflush(stderr);
  };
  const int status = awaitRun(app, showProgress);
  // The redrawn line has no line end of its own; without this the next message would continue it.
  if (terminal) std::fputs("\n", stderr);
  if (status == 0) std::cerr << installer.progress().totalFiles() << " files installed\n";
  return status;
}

}  // namespace launcher::cli
