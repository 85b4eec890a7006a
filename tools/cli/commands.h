#pragma once

// The commands of launcher-cli, each in a file of its own.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/registry.h"

namespace launcher::cli {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDiffers = 3;
constexpr int kBarWidth = 30;

// Set by Ctrl-C (SIGINT) or SIGTERM once watchInterrupts has run.
extern std::atomic<bool> interrupted;
void watchInterrupts();

// While it lives, Ctrl-C or SIGTERM closes the App as closing the window
// would: transfers in progress are aborted and a run installs nothing.
class InterruptWatch {
 public:
  explicit InterruptWatch(App& app);

 private:
  std::jthread watcher_;
};

// Prints a failure for the player and makes sure the log has it too; kExitFailed.
int reportFailure(App& app, const Error& error);

// Calls a bound method and prints its JSON result; Update and Repair wait for their run.
int runCall(App& app, MethodRegistry& registry, const std::string& method, const std::optional<std::string>& argument);
// Waits for the background run of Update or Repair; its failure is the command's.
int awaitRun(App& app, const std::function<void()>& showProgress = {});
// Refreshes, then lists the entries that differ: 0 none, 3 some, 1 failure.
int runVerify(App& app);
// Checks, then updates or repairs with a progress bar on a terminal.
int runUpdate(App& app, bool repair);
// Plays and follows the launch status until the window shows.
int runPlay(App& app, bool local, bool stopStuck);

}  // namespace launcher::cli
