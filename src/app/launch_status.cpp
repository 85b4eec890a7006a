// The launch status: what the launcher knows of its game client's last launch.

#include "app/app.h"
#include "base/text_format.h"
#include "platform/platform.h"

namespace launcher {

std::string_view launchStateText(LaunchState state) {
  switch (state) {
    case LaunchState::kNone: return "";
    case LaunchState::kStarting: return "starting";
    case LaunchState::kRunning: return "running";
    case LaunchState::kOpened: return "opened";
    case LaunchState::kStuck: return "stuck";
    case LaunchState::kStopping: return "stopping";
    case LaunchState::kIdle: return "idle";
    case LaunchState::kFailed: return "failed";
  }
  // Reached only by a value outside the enumeration. Without a default case, compilers can warn
  // about a state missing above.
  return "";
}

LaunchStatus App::LaunchStatus() {
  MutexLock lock(mutex_);
  return launchStatus_;
}

void App::setLaunchStatus(LaunchState state, const std::string& message, int64_t pid) {
  // The type needs its namespace here: inside App the plain name means the method LaunchStatus().
  const launcher::LaunchStatus status{state, message, pid};
  {
    MutexLock lock(mutex_);
    launchStatus_ = status;
  }
  reportLaunchStatus(status);
}

// After the lock is released: the log line, then the observer.
void App::reportLaunchStatus(const launcher::LaunchStatus& status) {
  logger_.info("Client launch status: state=%s pid=%d message=%s", launchStateText(status.state), status.pid, status.message);
  std::function<void(const launcher::LaunchStatus&)> observer;
  {
    MutexLock lock(mutex_);
    // Copied under the lock and called after it, so an observer may itself call LaunchStatus() or
    // replace the observer.
    observer = statusObserver_;
  }
  if (observer) {
    observer(status);
  }
}

void App::setLaunchStatusObserver(std::function<void(const launcher::LaunchStatus&)> observer) {
  MutexLock lock(mutex_);
  statusObserver_ = std::move(observer);
}

// Comparing and storing happen under one lock, so late news of an older process can't overwrite a
// newer launch: with pid 120 stored, a call for 95 changes nothing, reports nothing and returns
// false.
bool App::setLaunchStatusForPID(int64_t pid, LaunchState state, const std::string& message) {
  const launcher::LaunchStatus status{state, message, pid};
  {
    MutexLock lock(mutex_);
    if (launchStatus_.pid != pid) {
      return false;
    }
    launchStatus_ = status;
  }
  reportLaunchStatus(status);
  return true;
}

void App::closeLauncherAfterClientWindow(int64_t pid, std::stop_token stop) {
  // launchTimings() returns a copy, so the wait doesn't hold the lock. A wait that returns false
  // ends the method without quitting.
  if (!sleepFor(launchTimings().closeDelay, stop)) {
    return;
  }
  const launcher::LaunchStatus status = LaunchStatus();
  // Read after the delay, because the client may have failed, closed its window or given way to
  // another launch meanwhile. All three conditions must still hold.
  if (status.pid != pid || status.state != LaunchState::kOpened || platform::windowForProcess(pid) == 0) {
    return;
  }
  logger_.info("Client window confirmed for PID %d; closing launcher", pid);
  std::function<void()> quit;
  {
    MutexLock lock(mutex_);
    quit = quitHook_;
  }
  // Runs without the lock, so the hook can call back into App. With no hook set, nothing closes.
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

// Both flags change under one lock, so a reader holding it never sees a mix of two updates.
void App::setUpdateFlags(bool inProgress, bool failed) {
  MutexLock lock(mutex_);
  updateInProgress_ = inProgress;
  updateFailed_ = failed;
}

}  // namespace launcher
