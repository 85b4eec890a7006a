// The launch status: what the launcher knows of its game client's last launch.

#include "app/client/client_launcher.h"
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
  return "";
}

ClientLauncher::ClientLauncher(Logger& logger, Installer& installer, LastErrorRecord& lastError, LaunchTimings timings,
                               std::stop_token closing, std::function<void()> quitLauncher)
    : logger_(logger),
      installer_(installer),
      lastError_(lastError),
      timings_(timings),
      closing_(std::move(closing)),
      quitLauncher_(std::move(quitLauncher)) {}

ClientLauncher::~ClientLauncher() { tasks_.stopAndJoin(); }

LaunchStatus ClientLauncher::status() {
  MutexLock lock(mutex_);
  return status_;
}

void ClientLauncher::setStatus(LaunchState state, const std::string& message, int64_t pid) {
  const LaunchStatus status{state, message, pid};
  std::function<void(const LaunchStatus&)> observer;
  {
    MutexLock lock(mutex_);
    observer = storeStatus(status);
  }
  if (observer) observer(status);
}

// The log line is written under the lock, so that the log lists the changes
// in the order they were made (two threads setting the status one after the
// other could otherwise log in the other order). The observer is called
// after the lock is released: it may ask for the status.
std::function<void(const LaunchStatus&)> ClientLauncher::storeStatus(const LaunchStatus& status) {
  status_ = status;
  logger_.info("Client launch status: state=%s pid=%d message=%s", launchStateText(status.state), status.pid,
               status.message);
  return statusObserver_;
}

void ClientLauncher::setStatusObserver(std::function<void(const LaunchStatus&)> observer) {
  MutexLock lock(mutex_);
  statusObserver_ = std::move(observer);
}

bool ClientLauncher::setStatusForPid(int64_t pid, LaunchState state, const std::string& message) {
  const LaunchStatus status{state, message, pid};
  std::function<void(const LaunchStatus&)> observer;
  {
    MutexLock lock(mutex_);
    if (status_.pid != pid) {
      return false;
    }
    observer = storeStatus(status);
  }
  if (observer) observer(status);
  return true;
}

void ClientLauncher::closeLauncherAfterClientWindow(int64_t pid, std::stop_token stop) {
  if (!sleepFor(timings_.closeDelay, stop)) {
    return;
  }
  const LaunchStatus current = status();
  if (current.pid != pid || current.state != LaunchState::kOpened ||
      (platform::windowForProcess(pid) == 0 && !platform::connectedToCompositor(pid))) {
    return;
  }
  logger_.info("Client window confirmed for PID %d; closing launcher", pid);
  quitLauncher_();
}

}  // namespace launcher
