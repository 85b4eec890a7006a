// launcher-cli: the launcher's bound methods without a window, for support,
// tests and headless use. It builds the App exactly as the launcher's start-up
// does (same folders, configuration and log) but never updates itself.

#include <cstdio>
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

  const int status = *call ? runCall(registry, method, argument) : runVerify(app);
  base->logger->closeFile();
  return status;
}
