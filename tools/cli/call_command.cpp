// launcher-cli call: one bound method, its JSON result printed.

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "tools/cli/commands.h"

namespace launcher::cli {

// Polls every 50 ms until the run ends, then reads the failure flag, so the exit code is the run's
// own result.
int awaitRun(App& app, const std::function<void()>& showProgress) {
  while (app.installer().updateInProgress()) {
    if (showProgress) showProgress();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Once more after the loop, so the display ends on the final state, not one up to 50 ms old.
  if (showProgress) showProgress();
  if (app.installer().updateFailed()) {
    std::cerr << app.lastError().text() << "\n";
    return kExitFailed;
  }
  return 0;
}

int reportFailure(App& app, const Error& error) {
  app.lastError().logShown(error);
  std::cerr << error.text() << "\n";
  return kExitFailed;
}

int runCall(App& app, MethodRegistry& registry, const std::string& method, const std::optional<std::string>& argument) {
  launcher::Json arguments = launcher::Json::array();
  if (argument) {
    // With exceptions off, bad JSON comes back as a discarded value.
    launcher::Json parsed = launcher::Json::parse(*argument, nullptr, false);
    if (parsed.is_discarded()) {
      std::cerr << "launcher-cli: the argument of " << method << " is not valid JSON: " << *argument << "\n";
      return kExitUsage;
    }
    // One element whatever its type: [1,2] is passed on as [[1,2]].
    arguments.push_back(std::move(parsed));
  }
  auto result = registry.call(method, arguments);
  if (!result) {
    std::cerr << (result.error().kind == launcher::CallError::Kind::kFailed ? "" : "launcher-cli: ")
              << result.error().error.text() << "\n";
    // A method that failed exits with 1 and no prefix; any other call error counts as usage, 2.
    return result.error().kind == launcher::CallError::Kind::kFailed ? kExitFailed : kExitUsage;
  }
  if (!result->is_null()) {
    std::cout << result->dump() << "\n";
  }
  if (method == "Update" || method == "Repair") {
    return awaitRun(app);
  }
  return 0;
}

std::atomic<bool> interrupted{false};

namespace {
// Only sets the atomic flag, as little else is allowed in a signal handler; the loops that poll it
// do the rest.
extern "C" void onInterrupt(int) { interrupted = true; }
}  // namespace

void watchInterrupts() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
}

// The App must outlive this object: the thread holds a reference to it, and the jthread's
// destructor requests stop and joins.
InterruptWatch::InterruptWatch(App& app)
    : watcher_([&app](std::stop_token stop) {
        watchInterrupts();
        while (!stop.stop_requested()) {
          if (interrupted) {
            app.requestClose();
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }) {}

}  // namespace launcher::cli
