// Update and Repair: what to install, and the background run that installs it.

#include "app/app.h"
#include "core/text_format.h"

namespace launcher {

Result<void> App::Update() { return startUpdate(filesToUpdate()); }

Result<void> App::Repair() {
  // The manifests are refreshed before the list is built, so the repair covers the files they name
  // now. A failed refresh stops here with nothing counted or started, and %w keeps the original
  // error as the cause.
  if (auto refreshed = refreshManifests(); !refreshed) {
    const Error error =
        errorf("nao foi possivel reparar: os manifestos nao puderam ser atualizados: %w", refreshed.error());
    setLastError(error);
    return fail(error);
  }
  const auto snapshot = manifests();
  std::vector<File> entries = combinedFileList(snapshot->client, snapshot->assets);
  logger_.info("Full repair requested: %d files", entries.size());
  return startUpdate(std::move(entries));
}

Result<void> App::startUpdate(std::vector<File> entries) {
  // Nothing to install counts as success: the failure flag of an earlier run is cleared, with no
  // client check and no background run.
  if (entries.empty()) {
    MutexLock lock(mutex_);
    updateFailed_ = false;
    return {};
  }
  if (auto closed = ensureClientClosedForUpdate(); !closed) {
    setLastError(closed.error());
    MutexLock lock(mutex_);
    updateFailed_ = true;
    return closed;
  }
  int64_t workers = 0;
  {
    MutexLock lock(mutex_);
    // Checking and claiming updateInProgress_ in one hold lets a single caller through when two
    // start together. The counters are reset only after that, so a refused call leaves the running
    // update's progress alone.
    if (updateInProgress_) {
      return fail(Error("uma atualizacao ja esta em andamento"));
    }
    workers = parallel_;
    lastError_.clear();
    updateInProgress_ = true;
    updateFailed_ = false;
  }
  counters.totalFiles.store(static_cast<int64_t>(entries.size()));
  counters.totalBytes.store(0);
  counters.downloadedBytes.store(0);
  counters.downloadedFiles.store(0);
  for (const File& entry : entries) {
    counters.totalBytes.fetch_add(entry.PackedSize);
  }
  // The task takes over the list, so the byte sum above has to come first. Success from here only
  // means the run was handed to tasks_; how it ended is read through updateInProgress() and
  // updateFailed().
  tasks_.spawn([this, entries = std::move(entries), workers](std::stop_token stop) {
    const Result<void> result = runTransactionalUpdate(entries, workers, stop);
    {
      MutexLock lock(mutex_);
      updateInProgress_ = false;
      updateFailed_ = !result;
    }
    if (result) {
      clearLastError();
    } else {
      setLastError(result.error());
      logger_.error("%s", result.error().text());
    }
  });
  return {};
}

bool App::updateInProgress() {
  MutexLock lock(mutex_);
  return updateInProgress_;
}

bool App::updateFailed() {
  MutexLock lock(mutex_);
  return updateFailed_;
}

}  // namespace launcher
