#pragma once

// The launch status the page shows: state word, message and process of the last launch.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace launcher {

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

}  // namespace launcher
