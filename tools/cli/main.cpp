// launcher-cli: the launcher's bound methods without a window, for support,
// tests and headless use. It builds the App exactly as the launcher's start-up
// does (same folders, configuration and log) but never updates itself.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/app.h"
#include "app/bound_methods.h"
#include "app/registry.h"
#include "app/startup.h"
#include "build_settings.h"
#include "platform/platform.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDiffers = 3;
constexpr int kBarWidth = 30;

void drawProgress(size_t done, size_t total) {
  const size_t filled = total == 0 ? kBarWidth : done * kBarWidth / total;
  std::fprintf(stderr, "\rverifying [%s%s] %zu/%zu", std::string(filled, '#').c_str(),
               std::string(kBarWidth - filled, ' ').c_str(), done, total);
  std::fflush(stderr);
}

// Refreshes the manifests, then lists the entries whose installed file differs.
int runVerify(launcher::App& app) {
  if (auto refreshed = app.refreshManifests(); !refreshed) {
    std::cerr << refreshed.error().text() << "\n";
    return kExitFailed;
  }
  const bool terminal = launcher::platform::isTerminal(stderr);
  const auto differing = app.filesToUpdate(terminal ? launcher::VerifyProgress(drawProgress) : nullptr);
  if (terminal) std::fputs("\n", stderr);
  for (const launcher::File& file : differing) {
    std::cout << file.LocalFile << "\n";
  }
  const auto snapshot = app.manifests();
  std::cerr << differing.size() << " of " << snapshot->client.Files.size() + snapshot->assets.Files.size()
            << " files need an update\n";
  return differing.empty() ? 0 : kExitDiffers;
}

int runCall(launcher::MethodRegistry& registry, const std::string& method, const std::optional<std::string>& argument) {
  launcher::Json arguments = launcher::Json::array();
  if (argument) {
    launcher::Json parsed = launcher::Json::parse(*argument, nullptr, false);
    if (parsed.is_discarded()) {
      std::cerr << "launcher-cli: the argument of " << method << " is not valid JSON: " << *argument << "\n";
      return kExitUsage;
    }
    arguments.push_back(std::move(parsed));
  }
  auto result = registry.call(method, arguments);
  if (!result) {
    std::cerr << (result.error().kind == launcher::CallError::Kind::kFailed ? "" : "launcher-cli: ")
              << result.error().error.text() << "\n";
    return result.error().kind == launcher::CallError::Kind::kFailed ? kExitFailed : kExitUsage;
  }
  if (!result->is_null()) {
    std::cout << result->dump() << "\n";
  }
  return 0;
}

constexpr std::string_view kStoppedMessage = "O processo travado foi encerrado. Tentando abrir novamente...";
std::atomic<bool> interrupted{false};
extern "C" void onInterrupt(int) { interrupted = true; }

// Plays, then follows the launch status as the main screen does, printing
// each change. With stopStuck, a stuck client is ended and played again
// once, on a thread of its own.
int runPlay(launcher::App& app, bool local, bool stopStuck) {
  // Every process starts without manifests; the main screen's first check loads them.
  if (auto refreshed = app.refreshManifests(); !refreshed) {
    std::cerr << refreshed.error().text() << "\n";
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<launcher::LaunchStatus> changes;
  bool confirmed = false;
  std::optional<std::string> failure;
  const auto notify = [&](auto&& update) {
    {
      std::lock_guard lock(mutex);
      update();
    }
    changed.notify_all();
  };
  app.setLaunchStatusObserver([&](const launcher::LaunchStatus& status) { notify([&] { changes.push_back(status); }); });
  app.setQuitHook([&] { notify([&] { confirmed = true; }); });
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);

  const auto play = [&] {
    if (auto played = app.Play(local); !played) notify([&] { failure = played.error().text(); });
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
      std::cout << status.State << ": " << status.Message << std::endl;
      if (status.State == "stuck" && stopStuck && !retry.joinable()) {
        retry = std::jthread([&] {
          if (auto stopped = app.StopStuckClient(); !stopped) {
            notify([&] { failure = stopped.error().text(); });
          } else {
            play();
          }
        });
      } else if (status.State == "stuck") {
        std::cerr << "The client shows no window: --stop-stuck ends it and plays again; "
                     "launcher-cli call Repair repairs the installation.\n";
        if (stopStuck) return kExitFailed;
      } else if (status.State == "failed" || (status.State == "idle" && status.Message != kStoppedMessage)) {
        std::cerr << status.Message << "\n";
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"The ZentarvikLauncher's methods without its window"};
  cli.require_subcommand(1);
  std::string appName = launcher::build::kDefaultAppName;
  bool verbose = false;
  cli.add_option("--app-name", appName, "Application name, which names the folders")->capture_default_str();
  cli.add_flag("--verbose", verbose, "Copy log lines to standard error");

  std::string method;
  std::optional<std::string> argument;
  CLI::App* call = cli.add_subcommand("call", "Call a bound method and print its JSON result");
  call->add_option("method", method, "Method name, as the page calls it")->required();
  call->add_option("argument", argument, "The method's argument as JSON");
  bool local = false;
  bool stopStuck = false;
  CLI::App* play = cli.add_subcommand("play", "Start the game client and follow its launch until its window shows");
  play->add_flag("--local", local, "Start the local build of the client");
  play->add_flag("--stop-stuck", stopStuck, "End a client that shows no window and play again, once");
  cli.add_subcommand(
      "verify", "Compare the installation with the server's manifests; exit 0 when up to date, 3 when not");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = cli.exit(error);
    return status == 0 ? 0 : kExitUsage;
  }

  launcher::StartupOptions options;
  options.appName = appName;
  options.messages = stderr;
  options.logEcho = verbose ? stderr : nullptr;
  auto base = launcher::prepareLauncher(options);
  if (!base) {
    return launcher::reportStartupFailure(base.error(), options);
  }
  launcher::App app(*base->logger, *base->config, base->baseUrl, base->appName, base->parallel);
  launcher::MethodRegistry registry;
  launcher::bindAppMethods(registry, app);

  const int status = *call ? runCall(registry, method, argument) : *play ? runPlay(app, local, stopStuck) : runVerify(app);
  base->logger->closeFile();
  return status;
}
