// launcher-cli play: the client started and its launch followed until its window shows.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/cli/commands.h"

namespace launcher::cli {

namespace {

constexpr std::string_view kStoppedMessage = "O processo travado foi encerrado. Tentando abrir novamente...";

// What the launch tells the command, gathered from the App's threads.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<LaunchStatus> changes;
  bool confirmed = false;  // the launcher would quit now: the client's window showed
  std::optional<std::string> failure;

  void notify(const std::function<void(Events&)>& update) {
    {
      std::lock_guard lock(mutex);
      update(*this);
    }
    changed.notify_all();
  }
  bool pending() const { return !changes.empty() || confirmed || failure; }
};

// Plays and follows the launch status until the client's window shows, the
// launch fails or the command is interrupted.
class PlayCommand {
 public:
  // The App outlives this command and may call its hooks after it returns:
  // they own what they touch, and are taken out on the way out.
  PlayCommand(App& app, bool local, bool stopStuck) : app_(app), local_(local), stopStuck_(stopStuck) {
    app_.clientLauncher().setStatusObserver([events = events_](const LaunchStatus& status) {
      events->notify([&status](Events& e) { e.changes.push_back(status); });
    });
    app_.setQuitHook([events = events_] { events->notify([](Events& e) { e.confirmed = true; }); });
  }
  ~PlayCommand() {
    app_.clientLauncher().setStatusObserver({});
    app_.setQuitHook({});
  }

  int run() {
    action_ = std::jthread([this] { play(); });
    std::unique_lock lock(events_->mutex);
    while (!interrupted) {
      events_->changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return events_->pending(); });
      while (!events_->changes.empty()) {
        const LaunchStatus status = events_->changes.front();
        events_->changes.pop_front();
        if (auto end = follow(status)) return *end;
      }
      if (events_->confirmed) {
        return 0;  // the launcher would quit here; the client keeps running
      }
      if (events_->failure) {
        std::cerr << *events_->failure << "\n";
        return kExitFailed;
      }
    }
    std::cerr << "interrupted; the client keeps running\n";
    return 130;
  }

 private:
  void play() {
    if (auto played = app_.clientLauncher().play(local_); !played) failWith(played.error());
  }

  void stopStuckAndPlayAgain() {
    if (auto stopped = app_.clientLauncher().stopStuckClient(); !stopped) {
      failWith(stopped.error());
    } else {
      play();
    }
  }

  void failWith(const Error& error) {
    events_->notify([&error](Events& e) { e.failure = error.text(); });
  }

  // Shows a status change; the command's exit status when it ends the command.
  std::optional<int> follow(const LaunchStatus& status) {
    if (status == shown_) return std::nullopt;  // stopping and supervision may both write the same end
    shown_ = status;
    std::cout << launchStateText(status.state) << ": " << status.message << std::endl;
    if (status.state == LaunchState::kStuck && stopStuck_ && !retry_.joinable()) {
      retry_ = std::jthread([this] { stopStuckAndPlayAgain(); });
    } else if (status.state == LaunchState::kStuck) {
      std::cerr << "The client shows no window: --stop-stuck ends it and plays again; "
                   "launcher-cli call Repair repairs the installation.\n";
      if (stopStuck_) return kExitFailed;
    } else if (status.state == LaunchState::kFailed ||
               (status.state == LaunchState::kIdle && status.message != kStoppedMessage)) {
      std::cerr << status.message << "\n";
      return kExitFailed;
    }
    return std::nullopt;
  }

  App& app_;
  const bool local_;
  const bool stopStuck_;
  const std::shared_ptr<Events> events_ = std::make_shared<Events>();
  LaunchStatus shown_;
  // Last: joined first, while everything they use is still here.
  std::jthread action_;
  std::jthread retry_;
};

}  // namespace

int runPlay(App& app, bool local, bool stopStuck) {
  // Every process starts without manifests; the main screen's first check loads them.
  if (auto refreshed = app.installer().refreshManifests(); !refreshed) (void)reportFailure(app, refreshed.error());
  watchInterrupts();
  return PlayCommand(app, local, stopStuck).run();
}

}  // namespace launcher::cli
