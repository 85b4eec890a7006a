#pragma once

// The ClientLauncher: playing, the launch status the page polls, and watching the started client.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "app/client/launch_status.h"
#include "app/client/launched_client.h"
#include "app/installer/installer.h"
#include "app/last_error.h"
#include "base/error.h"
#include "core/logger.h"
#include "core/sync.h"

namespace launcher {

// Every wait of a launch in one place. Tests shorten them through the App's setup.
struct LaunchTimings {
  std::chrono::milliseconds survival{2000};        // a client must live this long after it starts
  std::chrono::milliseconds retryPause{600};       // between the two attempts
  std::chrono::milliseconds windowTick{500};       // how often supervision looks for the window
  std::chrono::milliseconds stuckDeadline{28000};  // after the survival wait: about 30 s after the start
  std::chrono::milliseconds closeDelay{250};       // the window must still be there this much later
  // A client connected to the Wayland compositor, whose windows can't be
  // seen, counts as opened once it has stayed connected and alive this long.
  std::chrono::milliseconds compositorGrace{2000};
  int stopChecks = 30;                               // StopStuckClient looks this many times...
  std::chrono::milliseconds stopCheckInterval{100};  // ...this far apart for the process to go
};

// Starts the game client (or raises the one already open), watches it until
// its window shows, declares it stuck when none does and stops it on
// request. Safe to call from any thread.
class ClientLauncher {
 public:
  // `closing` is set when the launcher closes: waits end early and no second
  // attempt is made. `quitLauncher` quits the launcher once the client's window shows.
  ClientLauncher(Logger& logger, Installer& installer, LastErrorRecord& lastError, LaunchTimings timings,
                 std::stop_token closing, std::function<void()> quitLauncher);
  ~ClientLauncher();

  // Starts the game client (or raises the one already open) and hands it to supervision.
  Result<void> play(bool local);
  LaunchStatus status();
  // Kills the client that supervision declared stuck and waits up to about 3 s for it to go.
  Result<void> stopStuckClient();

  void setStatus(LaunchState state, const std::string& message, int64_t pid);
  // Writes only when the stored PID is `pid`; false (and nothing logged) otherwise.
  bool setStatusForPid(int64_t pid, LaunchState state, const std::string& message);
  // Told every write of the launch status, after the write, on the writer's thread.
  void setStatusObserver(std::function<void(const LaunchStatus&)> observer);

 private:
  // The local build's executable in the application folder.
  std::filesystem::path localExecutable() const;
  Result<void> validateClientLaunch(const std::filesystem::path& path, bool local);
  Result<std::shared_ptr<LaunchedClient>> startClientCommand(const std::filesystem::path& path);
  // Quits the launcher after "opened" once the status and the window still say so a moment later.
  void closeLauncherAfterClientWindow(int64_t pid, std::stop_token stop);
  // `program`: the client's file name without its extension, which a
  // Wayland window's app id is matched against.
  void monitorLaunchedClient(const std::shared_ptr<LaunchedClient>& client, const std::string& program,
                             std::stop_token stop);
  // Whether the client shows by now, and by which rule (logged): an X or
  // Windows window of its own, a window the Wayland compositor lists under
  // the program's app id, or a connection to the compositor held for the
  // grace since `connectedSince` (kept here between looks).
  bool clientShows(int64_t pid, const std::string& program, std::chrono::steady_clock::time_point now,
                   std::optional<std::chrono::steady_clock::time_point>& connectedSince);
  Result<void> checkUpdateState();
  // Sets and logs the status; gives the observer to tell once the lock is released.
  std::function<void(const LaunchStatus&)> storeStatus(const LaunchStatus& status) LAUNCHER_REQUIRES(mutex_);

  Logger& logger_;
  Installer& installer_;
  LastErrorRecord& lastError_;
  const LaunchTimings timings_;
  const std::stop_token closing_;
  const std::function<void()> quitLauncher_;

  Mutex mutex_;
  LaunchStatus status_ LAUNCHER_GUARDED_BY(mutex_);
  std::function<void(const LaunchStatus&)> statusObserver_ LAUNCHER_GUARDED_BY(mutex_);

  // Held through a whole play, so that two calls can't start two clients.
  Mutex playMutex_;

  // Last: the tasks stop and are joined before anything they use goes.
  TaskGroup tasks_;
};

}  // namespace launcher
