// Update and Repair: what to install, and the background run that installs it.

#include "app/installer/installer.h"
#include "app/installer/stager.h"
#include "base/text_format.h"
#include "build_settings.h"
#include "core/file_failure.h"
#include "core/own_files.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace launcher {

Result<void> Installer::update() {
  auto differing = filesToUpdate();
  if (!differing) {
    lastError_.set(differing.error());
    return fail(differing.error());
  }
  if (differing->empty()) {
    clearMarkerOfCompleteInstallation();
  }
  return startUpdate(std::move(*differing));
}

Result<void> Installer::repair() {
  if (auto refreshed = refreshManifests(); !refreshed) {
    const Error error =
        errorf("nao foi possivel reparar: os manifestos nao puderam ser atualizados: %w", refreshed.error());
    lastError_.set(error);
    return fail(error);
  }
  const auto snapshot = manifests();
  auto entries = installationEntries(snapshot->client, snapshot->assets);
  if (!entries) {
    lastError_.set(entries.error());
    return fail(entries.error());
  }
  // A repair does not trust what is installed: no patch is made from it.
  for (ManifestEntry& entry : *entries) entry = withPatchFrom(std::move(entry), {});
  logger_.info("Full repair requested: %d files", entries->size());
  return startUpdate(std::move(*entries));
}

Result<void> refuseLinkedUpdateFolder(const std::filesystem::path& folder) {
  if (isLink(folder)) {
    return fail(errorf("a pasta de atualizacao %s e um link e nao sera usada; remova-a e tente novamente", folder));
  }
  return {};
}

Result<platform::FileLock> Installer::lockInstallation() {
  const std::filesystem::path root = updateRoot();
  // A link would put the lock, the staged files and the backup wherever it points.
  if (auto real = refuseLinkedUpdateFolder(root); !real) return fail(real.error());
  if (auto created = fileSystem_.createDirectories(root, kFolderMode); !created) {
    return fail(errorf("nao foi possivel preparar a area temporaria: %w", inPlayersWords(created.error())));
  }
  auto lock = platform::FileLock::acquire(root / own::kLockFile);
  if (!lock && !lock.error().is(std::errc::resource_unavailable_try_again)) {
    return fail(errorf("nao foi possivel preparar a area temporaria: %w", inPlayersWords(lock.error())));
  }
  return lock;
}

void Installer::clearMarkerOfCompleteInstallation() {
  if (!fileExists(updateFailureMarker())) {
    return;
  }
  // Under the installation's lock, so that another launcher's commit in
  // progress is never taken for a finished one; verified again under it.
  auto lock = lockInstallation();
  if (!lock) {
    return;
  }
  auto differing = filesToUpdate();
  if (!differing || !differing->empty()) {
    return;
  }
  if (auto removed = fileSystem_.remove(updateFailureMarker()); !removed) {
    logger_.warning("Could not remove the repair marker: %v", removed.error());
    return;
  }
  logger_.info("Every file matches the manifests: the repair marker of an interrupted update was removed");
}

Result<void> Installer::startUpdate(std::vector<ManifestEntry> entries) {
  if (entries.empty()) {
    // Nothing to install (another window's run, say, installed it all):
    // the page reads a finished run of no files, not the counters of an
    // earlier one, and no error of an earlier one either.
    lastError_.clear();
    progress_.start(0, 0);
    MutexLock lock(mutex_);
    updateFailed_ = false;
    return {};
  }
  // Every entry is checked before the first request: a hostile one is
  // refused with nothing downloaded, whatever its place in the list.
  const StagingLayout layout = stagingLayout();
  auto staged = stagedEntries(std::move(entries), layout);
  Result<void> ready = staged ? ensureClientClosedForUpdate() : fail(staged.error());
  if (!ready) {
    lastError_.set(ready.error());
    MutexLock lock(mutex_);
    updateFailed_ = true;
    return ready;
  }
  // The installation's lock is held from staging to clean-up, so that two
  // launchers (two windows, or a window and launcher-cli) never install at once.
  auto installationLock = lockInstallation();
  if (!installationLock) {
    if (!installationLock.error().is(std::errc::resource_unavailable_try_again)) {
      return fail(installationLock.error());
    }
    return fail(Error(updateInProgress() ? "uma atualizacao ja esta em andamento"
                                         : "outra instancia do launcher ja esta atualizando esta instalacao"));
  }
  {
    MutexLock lock(mutex_);
    if (updateInProgress_) {
      return fail(Error("uma atualizacao ja esta em andamento"));
    }
    updateInProgress_ = true;
    updateFailed_ = false;
  }
  lastError_.clear();
  const int64_t workers = settings_.parallel();
  int64_t totalBytes = 0;
  for (const StagedEntry& entry : *staged) totalBytes += entry.delivered().size;
  progress_.start(static_cast<int64_t>(staged->size()), totalBytes);
  auto held = std::make_shared<platform::FileLock>(std::move(*installationLock));
  tasks_.spawn([this, layout, entries = std::move(*staged), workers, held](std::stop_token) mutable {
    const Result<void> result = runTransactionalUpdate(layout, entries, workers);
    held.reset();  // released before the flags say the run is over
    // Recorded before the flags say the run is over: whoever sees it ended
    // and failed reads why, never an empty error.
    if (result) {
      lastError_.clear();
    } else {
      lastError_.set(result.error());
    }
    MutexLock lock(mutex_);
    updateInProgress_ = false;
    updateFailed_ = !result;
  });
  return {};
}

StagingLayout Installer::stagingLayout(std::optional<std::filesystem::path> staging) {
  StagingLayout layout;
  layout.staging = staging ? std::move(*staging) : updateRoot() / own::kStagingFolder;
  layout.backup = updateRoot() / own::kBackupFolder;
  layout.installation = appDirectory();
  layout.server = &server_;
  const auto snapshot = manifests();
  for (const std::string_view program :
       {std::string_view(snapshot->client.executable), std::string_view(build::kLocalClientPath)}) {
    if (program.empty()) continue;
    if (auto relative = safeRelativePath(program)) layout.programs.push_back(std::move(*relative));
  }
  return layout;
}

Result<void> Installer::stageFile(const std::filesystem::path& stagingDirectory, const ManifestEntry& entry) {
  auto staged = StagedEntry::make(entry, stagingLayout(stagingDirectory));
  if (!staged) return fail(staged.error());
  return Stager(logger_, progress_, downloadContext()).stage(*staged);
}

std::filesystem::path Installer::executable() { return joinBelow(appDirectory(), manifests()->client.executable); }

std::filesystem::path Installer::updateFailureMarker() const { return updateRoot() / own::kRepairMarker; }

bool Installer::updateInProgress() {
  MutexLock lock(mutex_);
  return updateInProgress_;
}

bool Installer::updateFailed() {
  MutexLock lock(mutex_);
  return updateFailed_;
}

}  // namespace launcher
