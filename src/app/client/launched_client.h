#pragma once

// A client the launcher started, and how it ended.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/sync.h"

namespace launcher {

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

}  // namespace launcher
