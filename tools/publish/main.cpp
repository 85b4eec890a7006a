// launcher-publish: builds a distribution the launcher accepts, and serves a
// folder on 127.0.0.1 for local testing.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include <CLI/CLI.hpp>

#include "core/signature.h"
#include "platform/platform.h"
#include "tools/publish/distribution_builder.h"
#include "tools/publish/distribution_check.h"
#include "tools/publish/distribution_push.h"
#include "tools/publish/file_server.h"
#include "tools/publish/release_signing.h"

namespace {

// Parses the command line into one subcommand and hands its options to the matching run function,
// whose result becomes the exit status. Status 0 is success, 1 is work that failed, and 2 is a
// command line or public key that could not be understood. Errors go to stderr with the program's
// name in front. The flag here is the one piece of state shared with the signal handler, and only
// serving reads it.
std::atomic<bool> stopRequested{false};

// Only stores the flag, because little else may be done inside a signal handler. serveFolder looks
// at it about every 100 ms and shuts the server down from ordinary code.
extern "C" void requestStop(int) { stopRequested = true; }

// Progress is drawn only when stderr is a terminal, so logs and pipes get just the closing summary
// or the error.
int runBuild(const launcher::publish::BuildOptions& options) {
  const bool terminal = launcher::platform::isTerminal(stderr);
  auto summary =
      launcher::publish::buildDistribution(options, [terminal](std::string_view step, size_t done, size_t total) {
        if (terminal) {
          // The carriage return redraws the same line each time. The step is printed with an
          // explicit length because a string_view need not end in a null character.
          std::fprintf(stderr, "\r%.*s %zu/%zu files", static_cast<int>(step.size()), step.data(), done, total);
        }
      });
  // Ends the redrawn progress line, so that the error or summary starts on a line of its own.
  if (terminal) std::fputs("\n", stderr);
  if (!summary) {
    std::cerr << "launcher-publish: " << summary.error().text() << "\n";
    return 1;
  }
  std::cerr << "published " << summary->files << " files to " << options.outDir.string() << " (" << summary->packed
            << " packed, " << summary->reused << " reused, " << summary->patches << " patches)\n";
  return 0;
}

// The public key is the last line, for scripts: `launcher-publish keygen --out k | tail -n 1`.
int runKeygen(const std::filesystem::path& file) {
  auto key = launcher::publish::generateSecretKey(file);
  if (!key) {
    std::cerr << "launcher-publish: " << key.error().text() << "\n";
    return 1;
  }
  std::cout << "Secret key written to " << file.string() << " (keep it private; it signs releases)\n"
            << "Public key (build the launcher with -DLAUNCHER_TRUSTED_KEYS=<it>):\n"
            << launcher::encodeBase64(key->publicKey()) << std::endl;
  return 0;
}

// The key is parsed before the folder is looked at, and a malformed one returns 2 like any other
// bad argument; a distribution that does not pass returns 1. The lines describing what was
// verified are printed only on success.
int runVerify(const std::filesystem::path& folder, const std::string& keyText, const std::string& product) {
  const auto key = launcher::parsePublicKey(keyText);
  if (!key) {
    std::cerr << "launcher-publish: --key is not a public key (32 bytes in standard base64)\n";
    return 2;
  }
  auto verified = launcher::publish::verifyDistribution(folder, *key, product);
  if (!verified) {
    std::cerr << "launcher-publish: " << verified.error().logText() << "\n";
    return 1;
  }
  for (const std::string& line : *verified) std::cout << line << "\n";
  return 0;
}

// Each step is printed as the push reports it, so after a failure stdout still shows how far it
// got.
int runPush(const launcher::publish::PushOptions& options) {
  auto pushed = launcher::publish::pushDistribution(options, [](std::string_view line) { std::cout << line << "\n"; });
  if (!pushed) {
    std::cerr << "launcher-publish: " << pushed.error().logText() << "\n";
    return 1;
  }
  // A dry run fills the same counts, and only the wording changes: "would put 3, kept 10, would
  // remove 1" against "put 3, kept 10, removed 1".
  std::cout << (options.dryRun ? "would put " : "put ") << pushed->put << ", kept " << pushed->skipped
            << (options.dryRun ? ", would remove " : ", removed ") << pushed->removed << "\n";
  return 0;
}

int runServe(const std::filesystem::path& folder, int port) {
  // The handlers are in place before the server starts, so an interrupt during startup is
  // remembered in the flag and ends the wait as soon as serving begins.
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  auto served = launcher::publish::serveFolder(
      folder, port,
      [&folder](int bound) {
        // Prints the bound port rather than the requested one, which may be 0. The flush matters
        // when stdout is a pipe: the program keeps running after this line, and a script waiting
        // for the address would otherwise not see it.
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

// What a launcher's LAUNCHER_PRODUCT may be: a short identifier.
const CLI::Validator productName(
    [](std::string& name) -> std::string {
      // The empty check must come before name[0] is read. The first character must be a letter or
      // digit, and then every character must be in the lowercase set: "beta-2" passes, "-beta"
      // fails the first test, and "Beta" passes that one but fails the second. A name of 64
      // characters is accepted, 65 is not.
      const bool plain = !name.empty() && name.size() <= 64 &&
                         (std::isalnum(static_cast<unsigned char>(name[0])) != 0) &&
                         std::all_of(name.begin(), name.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                         });
      // CLI11 takes an empty string from a validator as acceptance and anything else as the error
      // to show.
      return plain ? "" : "a product is a short identifier: a-z, 0-9, '.', '_', '-'";
    },
    "PRODUCT");

int main(int argc, char** argv) {
  CLI::App cli{"Publishes game client distributions for the ZentarvikLauncher"};
  // Exactly one subcommand must be given, which is what lets the last line of main assume serve.
  cli.require_subcommand(1);

  // The options below are bound by reference and filled in during parsing, so these variables must
  // outlive the parse call. Their values at this point are the defaults that capture_default_str
  // shows in the help.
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
  build->add_option("--preset", options.preset, "LZMA preset, 0 (fast) to 9 (small)")
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
  std::filesystem::path signKeyFile;
  build->add_option("--sign-key", signKeyFile, "Secret key file (launcher-publish keygen) that signs the release");
  build->add_option("--product", options.product, "The product (or channel) the release statement names")
      ->check(productName)
      ->capture_default_str();
  build->add_option("--sequence", options.sequence, "Release sequence number, rising (default: the Unix time)")
      ->check(CLI::PositiveNumber);
  build->add_flag("--sequence-reuse", options.sequenceReuse,
                  "Keep the last release's sequence and statement: a rebuild of identical content");
  build
      ->add_option("--patch-history", options.patchHistory,
                   "Earlier releases each file gets a patch from (0: no patches)")
      ->check(CLI::Range(int64_t{0}, int64_t{100}))
      ->capture_default_str();
  // The comma delimiter lets one argument carry several kinds: "zstd,bsdiff" becomes two entries.
  // Each word is turned into its PatchKind, in upper or lower case, and an unknown word is a parse
  // error.
  build
      ->add_option("--patch-kinds", options.patchKinds,
                   "Kinds a patch may be of, each file's the smallest: zstd, bsdiff (launchers before "
                   "bsdiff patches fetch such a file whole)")
      ->delimiter(',')
      ->transform(
          CLI::CheckedTransformer(std::map<std::string, launcher::PatchKind>{{"zstd", launcher::PatchKind::kZstd},
                                                                             {"bsdiff", launcher::PatchKind::kBsdiff}},
                                  CLI::ignore_case));
  build->add_option("--expires-days", options.expiresDays, "Days until the signed release expires")
      ->check(CLI::Range(int64_t{1}, int64_t{3650}))
      ->capture_default_str();

  std::filesystem::path keyFile;
  CLI::App* keygen = cli.add_subcommand("keygen", "Write a new secret key for signing releases");
  keygen->add_option("--out", keyFile, "File to create (never overwritten)")->required();

  std::filesystem::path distFolder;
  std::string publicKey;
  CLI::App* verify = cli.add_subcommand("verify", "Check a published folder as the launcher would");
  verify->add_option("--dist", distFolder, "Distribution folder")->required();
  verify->add_option("--key", publicKey, "Public key in base64")->required();
  // Starts as the product this tool was built with, so --product is needed only to check a
  // distribution for another one.
  std::string verifyProduct = launcher::build::kProduct;
  verify->add_option("--product", verifyProduct, "The product the release statement must name")->capture_default_str();

  launcher::publish::PushOptions push;
  CLI::App* pushCommand =
      cli.add_subcommand("push", "Upload a built distribution to a folder, in the order players need");
  pushCommand->add_option("--dist", push.dist, "Distribution folder that build wrote")->required();
  pushCommand
      ->add_option("--to", push.to, "Folder the players' server serves (local or mounted), or s3://BUCKET/PREFIX")
      ->required();
  pushCommand->add_option("--endpoint", push.endpoint, "S3 store's address (AWS's for --region when not given)");
  pushCommand->add_option("--region", push.region, "S3 region the requests are signed for (us-east-1 when not given)");
  pushCommand->add_option("--acl", push.acl,
                          "Canned ACL each S3 object is put with (public-read), none when not given");
  pushCommand->add_option("--os", push.os, "Operating-system word of the manifest names")->capture_default_str();
  pushCommand->add_flag("--dry-run", push.dryRun, "Print the plan and change nothing");

  std::filesystem::path folder;
  int port = 8080;
  CLI::App* serve = cli.add_subcommand("serve", "Serve a folder on 127.0.0.1");
  serve->add_option("dir", folder, "Folder to serve")->required();
  serve->add_option("--port", port, "Port, 0 for any free one")->capture_default_str();

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Asking for help also arrives here as an exception, with status 0. exit prints the help or
    // the error, and CLI11's various nonzero codes are folded into 2.
    const int status = cli.exit(error);
    return status == 0 ? 0 : 2;
  }
  // A subcommand converts to true when it was the one given on the command line.
  if (*build) {
    if (!launcherFile.empty()) options.launcher = launcherFile;
    // Declared outside the inner block because options.signKey is a plain pointer to it: the key
    // must stay alive and in place until runBuild returns. Without --sign-key the pointer is not
    // set here.
    std::optional<launcher::publish::SecretKey> signKey;
    if (!signKeyFile.empty()) {
      auto key = launcher::publish::readSecretKey(signKeyFile);
      if (!key) {
        std::cerr << "launcher-publish: " << key.error().text() << "\n";
        return 1;
      }
      signKey = std::move(*key);
      options.signKey = &*signKey;
    }
    return runBuild(options);
  }
  if (*keygen) return runKeygen(keyFile);
  if (*verify) return runVerify(distFolder, publicKey, verifyProduct);
  if (*pushCommand) return runPush(push);
  return runServe(folder, port);
}
