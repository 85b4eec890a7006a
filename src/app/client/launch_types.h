#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/sync.h"

namespace launcher {

// What the installation must hold beside the client's executable for a launch.
inline constexpr const char* kRequiredClientEntries[] = {"init.lua", "data", "modules"};

// Where the last launch of the game client stands.
enum class LaunchState { kNone, kStarting, kRunning, kOpened, kStuck, kStopping, kIdle, kFailed };

// The state as the page and the log name it: "starting", "running",
// "opened", "stuck", "stopping", "idle", "failed"; "" before any launch.
std::string_view launchStateText(LaunchState state);

// What the launcher knows of its game client's last launch; the page polls it.
struct LaunchStatus {
  LaunchState state = LaunchState::kNone;
  std::string message;  // a sentence for the player, shown as it is
  int64_t pid = 0;      // the client process it is about; 0 for none
  bool operator==(const LaunchStatus&) const = default;
};

inline void to_json(nlohmann::json& json, const LaunchStatus& status) {
  json = nlohmann::json{{"state", launchStateText(status.state)}, {"message", status.message}, {"pid", status.pid}};
}

// How a started client ended, when not cleanly: an exit status other than 0,
// a signal, or an error of waiting for it or reading its output.
struct ClientFailure {
  enum class Kind { kExitCode, kSignal, kError };
  Kind kind = Kind::kError;
  int64_t code = 0;
  std::optional<Error> error;
};

// "o processo foi encerrado sem informar um erro" for a clean end, otherwise
// what went wrong, in the player's words.
std::string clientExitError(const std::optional<ClientFailure>& outcome);

// One started client and the outcome of waiting for it, shared by Play, the
// wait task and supervision.
class LaunchedClient {
 public:
  LaunchedClient(int64_t pid, std::chrono::system_clock::time_point startedAt) : pid(pid), startedAt(startedAt) {}

  const int64_t pid;
  const std::chrono::system_clock::time_point startedAt;
  // Set once the wait task has stored the outcome.
  OneShotSignal done;

  // Stores the outcome, then sets `done`. Called once, by the wait task.
  void setResult(std::optional<ClientFailure> outcome);
  // Read after `done` is set.
  std::optional<ClientFailure> result();

 private:
  Mutex mutex_;
  std::optional<ClientFailure> outcome_ LAUNCHER_GUARDED_BY(mutex_);
};

// Every wait of a launch in one place. Tests shorten them through the App's setup.
struct LaunchTimings {
  std::chrono::milliseconds survival{2000};      // a client must live this long after it starts
  std::chrono::milliseconds retryPause{600};     // between the two attempts
  std::chrono::milliseconds windowTick{500};     // how often supervision looks for the window
  std::chrono::milliseconds stuckDeadline{28000};  // after the survival wait: about 30 s after the start
  std::chrono::milliseconds closeDelay{250};     // the window must still be there this much later
  int stopChecks = 30;                           // StopStuckClient looks this many times...
  std::chrono::milliseconds stopCheckInterval{100};  // ...this far apart for the process to go
};

}  // namespace launcher
