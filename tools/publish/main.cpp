// launcher-publish: builds a distribution the launcher accepts, and serves a
// folder on 127.0.0.1 for local testing.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "platform/platform.h"
#include "tools/publish/distribution_builder.h"
#include "tools/publish/file_server.h"

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int) { stopRequested = true; }

int runBuild(const launcher::publish::BuildOptions& options) {
  const bool terminal = launcher::platform::isTerminal(stderr);
  auto summary = launcher::publish::buildDistribution(options, [terminal](size_t done, size_t total) {
    if (terminal) {
      std::fprintf(stderr, "\rpacking %zu/%zu files", done, total);
    }
  });
  if (terminal) std::fputs("\n", stderr);
  if (!summary) {
    std::cerr << "launcher-publish: " << summary.error().text() << "\n";
    return 1;
  }
  std::cerr << "published " << summary->files << " files to " << options.outDir.string() << " (" << summary->packed
            << " packed, " << summary->reused << " reused)\n";
  return 0;
}

int runServe(const std::filesystem::path& folder, int port) {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  auto served = launcher::publish::serveFolder(
      folder, port,
      [&folder](int bound) {
        std::cout << "Serving " << folder.string() << " at http://127.0.0.1:" << bound << "/" << std::endl;
      },
      stopRequested);
  if (!served) {
    std::cerr << "launcher-publish: " << served.error().text() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Publishes game client distributions for the ZentarvikLauncher"};
  cli.require_subcommand(1);

  launcher::publish::BuildOptions options;
  std::string launcherFile;
  CLI::App* build = cli.add_subcommand("build", "Pack a client and its assets into a distribution folder");
  build->add_option("--client", options.clientDir, "Folder of the client's files")->required();
  build->add_option("--assets", options.assetsDir, "Folder of the game data files")->required();
  build->add_option("--out", options.outDir, "Distribution folder to write")->required();
  build->add_option("--os", options.os, "Operating-system word of the manifest names")->capture_default_str();
  build->add_option("--revision", options.revision, "Revision number of the client build")->capture_default_str();
  build->add_option("--version", options.version, "Version label of the client build")->capture_default_str();
  build->add_option("--executable", options.executable, "Client executable, relative to the installation")
      ->capture_default_str();
  build->add_option("--launcher", launcherFile, "Launcher build to publish with its .sha256");
  build->add_option("--preset", options.preset, "LZMA preset, 0 (fast) to 9 (small)")->check(CLI::Range(0, 9))
      ->capture_default_str();

  std::filesystem::path folder;
  int port = 8080;
  CLI::App* serve = cli.add_subcommand("serve", "Serve a folder on 127.0.0.1");
  serve->add_option("dir", folder, "Folder to serve")->required();
  serve->add_option("--port", port, "Port, 0 for any free one")->capture_default_str();

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = cli.exit(error);
    return status == 0 ? 0 : 2;
  }
  if (*build) {
    if (!launcherFile.empty()) options.launcher = launcherFile;
    return runBuild(options);
  }
  return runServe(folder, port);
}
