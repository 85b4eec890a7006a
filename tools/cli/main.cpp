// launcher-cli: the launcher's bound methods without a window, for support,
// tests and headless use. It builds the App exactly as the launcher's start-up
// does (same folders, configuration and log) but never updates itself.

#include <cstdio>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/app.h"
#include "app/bound_methods.h"
#include "app/registry.h"
#include "app/startup.h"
#include "build_settings.h"
#include "core/rate_limit.h"
#include "platform/platform.h"
#include "tools/cli/commands.h"

// Parses the command line before anything of the launcher is prepared, so help and usage errors
// end the program early. After that the order is fixed by what each step needs: the prepared base,
// the setup drawn from it, the App, its bound methods, then the one chosen command.
int main(int argc, char** argv) {
  launcher::platform::restrictLibrarySearch();
  launcher::platform::openMissingStandardStreams();
  CLI::App cli{"The ZentarvikLauncher's methods without its window"};
  // Exactly one subcommand is accepted, which lets the last branch of the dispatch below stand for
  // `verify` without testing it.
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
  CLI::App* diagnostic = cli.add_subcommand("diagnostic", "Print the diagnostic report support asks for");
  bool repair = false;
  CLI::App* update = cli.add_subcommand("update", "Install what differs from the server's manifests, with progress");
  update->add_flag("--repair", repair, "Install every file again");
  std::optional<std::string> limitRate;
  update->add_option("--limit-rate", limitRate,
                     "Bytes per second all downloads share for this run (2M, 500K; 0 for none), over download_limit");
  cli.add_subcommand("verify",
                     "Compare the installation with the server's manifests; exit 0 when up to date, 3 when not");

  // As UTF-8 on every system (Windows hands argv over in its ANSI code page).
  const std::vector<std::string> arguments = launcher::platform::programArguments(argc, argv);
  // CLI11 takes the first entry as the program's name, so `call Update` is passed as three
  // entries. The pointers borrow from `arguments`, which must stay unchanged until parsing is
  // done.
  std::vector<const char*> argumentText{argc > 0 ? argv[0] : "launcher-cli"};
  for (const std::string& argument : arguments) argumentText.push_back(argument.c_str());
  try {
    cli.parse(static_cast<int>(argumentText.size()), argumentText.data());
  } catch (const CLI::ParseError& error) {
    // CLI11 reports `--help` as a ParseError too, with status 0. Its various error codes are all
    // folded into kExitUsage.
    const int status = cli.exit(error);
    return status == 0 ? 0 : launcher::cli::kExitUsage;
  }

  launcher::StartupOptions options;
  options.appName = appName;
  options.messages = stderr;
  options.logEcho = verbose ? stderr : nullptr;
  options.trustedKeys = launcher::build::trustedKeyList();
  auto base = launcher::prepareLauncher(options);
  if (!base) {
    return launcher::reportStartupFailure(base.error(), options);
  }
  launcher::AppSetup setup = launcher::appSetupOf(*base);
  // Without the option, the limit from appSetupOf stays. A value that cannot be parsed ends the
  // program before the App is built.
  if (limitRate) {
    auto rate = launcher::parseByteRate(*limitRate);
    if (!rate) {
      std::fprintf(stderr, "--limit-rate: %s\n", rate.error().text().c_str());
      return launcher::cli::kExitUsage;
    }
    setup.downloadLimit = *rate;
  }
  // The logger and configuration belong to `base`, which is declared earlier and so outlives the
  // App.
  launcher::App app(*base->logger, *base->config, std::move(setup));
  launcher::MethodRegistry registry;
  launcher::bindAppMethods(registry, app);

  // Declared after `app`, so its thread is joined before the App is destroyed.
  launcher::cli::InterruptWatch interrupts(app);
  int status = 0;
  if (*call) {
    status = launcher::cli::runCall(app, registry, method, argument);
  } else if (*play) {
    status = launcher::cli::runPlay(app, local, stopStuck);
  } else if (*diagnostic) {
    // Every process starts without manifests; the report names the manifest's client.
    (void)app.installer().refreshManifests();
    // The refresh result above is ignored, so the report is printed, with status 0, even when the
    // manifests cannot be loaded.
    std::puts(app.supportTools().diagnostic().c_str());
  } else if (*update) {
    status = launcher::cli::runUpdate(app, repair);
  } else {
    status = launcher::cli::runVerify(app);
  }
  // Closed only after the command has returned, so what it logged while running comes first.
  base->logger->closeFile();
  return status;
}
