// The check begun at start-up: the manifests fetched and the files hashed
// while the window and its page load, for the page's first questions.

#include "app/installer/installer.h"
#include "app/startup_trace.h"
#include "core/own_files.h"
#include "core/paths.h"

namespace launcher {
namespace {

// Until the signal is set or the launcher closes: whichever comes first.
bool waitForSignal(OneShotSignal& signal, const std::stop_token& closing) {
  return signal.waitUntil(std::chrono::steady_clock::time_point::max(), closing);
}

}  // namespace

void Installer::beginStartupCheck() {
  auto check = std::make_shared<StartupCheck>();
  {
    MutexLock lock(mutex_);
    startupCheck_ = check;
  }
  tasks_.spawn([this, check](std::stop_token) {
    check->refresh = refreshManifests();
    check->refreshed.set();
    check->answer = checkAfterRefresh(check->refresh);
    check->checked.set();
    traceStartupStep("check-done");
    removeLeftBackup();
  });
}

void Installer::removeLeftBackup() {
  const std::filesystem::path backup = updateRoot() / own::kBackupFolder;
  // With the marker, the backup may hold what a failed rollback could not put back: a repair decides.
  if (!fileExists(backup) || fileExists(updateFailureMarker())) return;
  auto lock = lockInstallation();  // another launcher's run in progress owns its backup
  if (!lock || fileExists(updateFailureMarker())) return;
  if (auto removed = fileSystem_.removeAll(backup); !removed) {
    logger_.warning("Could not remove the backup an earlier update left behind: %v", removed.error());
    return;
  }
  logger_.info("The backup an earlier update left behind was removed");
}

std::shared_ptr<Installer::StartupCheck> Installer::startupCheck() {
  MutexLock lock(mutex_);
  return startupCheck_;
}

bool Installer::startupAnswerWaiting() {
  const std::shared_ptr<StartupCheck> check = startupCheck();
  return check && check->checked.isSet() && !check->answerTaken.load();
}

std::optional<Result<bool>> Installer::takeStartupAnswer() {
  const std::shared_ptr<StartupCheck> check = startupCheck();
  if (!check || check->answerTaken.exchange(true)) return std::nullopt;
  if (!waitForSignal(check->checked, closing_)) return fail(Error(kCancelledByClose));
  return check->answer;
}

bool Installer::takeStartupRefresh(std::atomic<bool> StartupCheck::*taken) {
  const std::shared_ptr<StartupCheck> check = startupCheck();
  if (!check || ((*check).*taken).exchange(true)) return false;
  return waitForSignal(check->refreshed, closing_);
}

}  // namespace launcher
