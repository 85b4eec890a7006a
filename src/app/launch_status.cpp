// The launch status: what the launcher knows of its game client's last launch.

#include "app/app.h"
#include "core/text_format.h"
#include "platform/platform.h"

namespace launcher {

LaunchStatus App::LaunchStatus() {
  MutexLock lock(mutex_);
  return launchStatus_;
}

void App::setLaunchStatus(const std::string& state, const std::string& message, int64_t pid) {
  {
    MutexLock lock(mutex_);
    launchStatus_ = launcher::LaunchStatus{state, message, pid};
  }
  logger_.info("Client launch status: state=%s pid=%d message=%s", state, pid, message);
}

bool App::setLaunchStatusForPID(int64_t pid, const std::string& state, const std::string& message) {
  {
    MutexLock lock(mutex_);
    if (launchStatus_.PID != pid) {
      return false;
    }
    launchStatus_ = launcher::LaunchStatus{state, message, pid};
  }
  logger_.info("Client launch status: state=%s pid=%d message=%s", state, pid, message);
  return true;
}

void App::closeLauncherAfterClientWindow(int64_t pid, std::stop_token stop) {
  if (!sleepFor(launchTimings().closeDelay, stop)) {
    return;
  }
  const launcher::LaunchStatus status = LaunchStatus();
  if (status.PID != pid || status.State != "opened" || platform::windowForProcess(pid) == 0) {
    return;
  }
  logger_.info("Client window confirmed for PID %d; closing launcher", pid);
  std::function<void()> quit;
  {
    MutexLock lock(mutex_);
    quit = quitHook_;
  }
  if (quit) {
    quit();
  }
}

void App::setQuitHook(std::function<void()> quit) {
  MutexLock lock(mutex_);
  quitHook_ = std::move(quit);
}

void App::setLaunchTimings(const LaunchTimings& timings) {
  MutexLock lock(mutex_);
  timings_ = timings;
}

LaunchTimings App::launchTimings() {
  MutexLock lock(mutex_);
  return timings_;
}

void App::setUpdateFlags(bool inProgress, bool failed) {
  MutexLock lock(mutex_);
  updateInProgress_ = inProgress;
  updateFailed_ = failed;
}

}  // namespace launcher
