#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "tools/cli/commands.h"

namespace launcher::cli {

namespace {
constexpr std::string_view kStoppedMessage = "O processo travado foi encerrado. Tentando abrir novamente...";
}  // namespace

int runPlay(App& app, bool local, bool stopStuck) {
  // Every process starts without manifests; the main screen's first check loads them.
  if (auto refreshed = app.installer().refreshManifests(); !refreshed) {
    std::cerr << refreshed.error().text() << "\n";
  }
  // The App outlives this command and may call its hooks after it returns:
  // they own what they touch, and are taken out on the way out.
  struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<launcher::LaunchStatus> changes;
    bool confirmed = false;
    std::optional<std::string> failure;

    void notify(const std::function<void(Events&)>& update) {
      {
        std::lock_guard lock(mutex);
        update(*this);
      }
      changed.notify_all();
    }
  };
  const auto events = std::make_shared<Events>();
  app.clientLauncher().setStatusObserver([events](const launcher::LaunchStatus& status) {
    events->notify([&status](Events& e) { e.changes.push_back(status); });
  });
  app.setQuitHook([events] { events->notify([](Events& e) { e.confirmed = true; }); });
  struct Unhook {
    App& app;
    ~Unhook() {
      app.clientLauncher().setStatusObserver({});
      app.setQuitHook({});
    }
  } unhook{app};
  std::mutex& mutex = events->mutex;
  std::condition_variable& changed = events->changed;
  std::deque<launcher::LaunchStatus>& changes = events->changes;
  bool& confirmed = events->confirmed;
  std::optional<std::string>& failure = events->failure;
  const auto notify = [&events](auto&& update) { events->notify([&update](Events&) { update(); }); };
  watchInterrupts();

  const auto play = [&] {
    if (auto played = app.clientLauncher().play(local); !played) notify([&] { failure = played.error().text(); });
  };
  std::jthread action(play);
  std::jthread retry;
  launcher::LaunchStatus shown;
  std::unique_lock lock(mutex);
  while (!interrupted) {
    changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return !changes.empty() || confirmed || failure; });
    while (!changes.empty()) {
      const launcher::LaunchStatus status = changes.front();
      changes.pop_front();
      if (status == shown) continue;  // stopping and supervision may both write the same end
      shown = status;
      std::cout << launchStateText(status.state) << ": " << status.message << std::endl;
      if (status.state == LaunchState::kStuck && stopStuck && !retry.joinable()) {
        retry = std::jthread([&] {
          if (auto stopped = app.clientLauncher().stopStuckClient(); !stopped) {
            notify([&] { failure = stopped.error().text(); });
          } else {
            play();
          }
        });
      } else if (status.state == LaunchState::kStuck) {
        std::cerr << "The client shows no window: --stop-stuck ends it and plays again; "
                     "launcher-cli call Repair repairs the installation.\n";
        if (stopStuck) return kExitFailed;
      } else if (status.state == LaunchState::kFailed || (status.state == LaunchState::kIdle && status.message != kStoppedMessage)) {
        std::cerr << status.message << "\n";
        return kExitFailed;
      }
    }
    if (confirmed) {
      return 0;  // the launcher would quit here; the client keeps running
    }
    if (failure) {
      std::cerr << *failure << "\n";
      return kExitFailed;
    }
  }
  std::cerr << "interrupted; the client keeps running\n";
  return 130;
}


}  // namespace launcher::cli
