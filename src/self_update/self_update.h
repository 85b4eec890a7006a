#pragma once

// The launcher replacing its own executable with the build the server
// publishes. Runs on the main thread during start-up, before the App exists.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "build_settings.h"
#include "core/config.h"
#include "core/file_system.h"
#include "core/logger.h"
#include "core/sha256.h"
#include "core/signature.h"

namespace launcher {

// What the step needs from the system; tests replace parts of it.
struct SelfUpdateSystem {
  std::function<Result<std::filesystem::path>()> executablePath;
  FileSystem* fileSystem = nullptr;
  std::function<Result<void>(const std::filesystem::path&, const std::vector<std::string>&)> startProcess;
  std::function<void(int status)> exit;
  // Whether this user may create and rename files in the folder.
  std::function<bool(const std::filesystem::path&)> canWriteFolder;
  // The development project file whose presence in the working directory skips the step.
  std::filesystem::path developmentMarker = "CMakeLists.txt";
  // The keys the publisher's release statement must be signed with (none:
  // the build is taken on its .sha256 alone) and the file that remembers the
  // newest statement accepted.
  TrustedKeys trustedKeys;
  std::string product = build::kProduct;
  std::filesystem::path releaseRecord;
  // How long a rename held up by another program (an antivirus scanning
  // the new file) is tried again before the update is given up.
  std::chrono::milliseconds renamePatience{2000};
};

// The real system: /proc/self/exe, the real files, posix_spawn and exit(),
// with the build's trusted keys and the launcher's own folder.
SelfUpdateSystem realSelfUpdateSystem(TrustedKeys trustedKeys = {}, const std::filesystem::path& appDirectory = {});

struct UpdateCheck {
  bool available = false;
  // The published build's digest, when its .sha256 could be read.
  std::optional<Sha256Digest> published;
};

// Compares the running executable's SHA-256 with the first field of
// "<executableUrl>.sha256". Never fails: every problem is logged and means
// no update.
UpdateCheck isAppUpdateAvailable(Logger& logger, const std::string& executableUrl, const SelfUpdateSystem& system);

// How the step ended when start-up goes on: with the running build, and
// when it could not be replaced (or may not be: a folder the player can't
// write, where the server has a newer build), what the player is told about it.
struct SelfUpdateResult {
  std::string playerNotice;
};

// The whole step: skipped in development; otherwise, when the server's
// build differs, downloads it, checks it against the checksum (and, with
// trusted keys, against the signed release statement: a build it refuses is
// logged and the running one goes on) before writing anything, puts it in
// place of the running file, starts it with `arguments` and ends the process
// with status 0. A build that can't be put in place while the running one
// could be kept (its file held by another program) is logged and the
// running one goes on with a notice for the player. An error is for
// start-up to report ("Failed to update: %v") before it exits with status 1.
Result<SelfUpdateResult> doUpdate(Logger& logger, const std::string& executableUrl, bool devSetting,
                                  const std::vector<std::string>& arguments, const SelfUpdateSystem& system);

// Start-up's self-update step with the published launcher's URL below the
// base URL: the exit status (1) when start-up must end, after logging
// "Failed to update: %v"; else what the player is to be told, if anything.
struct StartupSelfUpdate {
  std::optional<int> exitStatus;
  std::string playerNotice;
};
StartupSelfUpdate runStartupSelfUpdate(Logger& logger, const ConfigStore& config, const std::string& baseUrl,
                                       const std::vector<std::string>& arguments, const SelfUpdateSystem& system);

// A replacement that failed; rollbackError is set when moving the old file
// back failed too. A failed rename that was undone leaves the running build
// where it was (`runningBuildKept`).
struct ReplaceFailure {
  explicit ReplaceFailure(Error error, std::optional<Error> rollbackError = std::nullopt, bool runningBuildKept = false)
      : error(std::move(error)), rollbackError(std::move(rollbackError)), runningBuildKept(runningBuildKept) {}
  Error error;
  std::optional<Error> rollbackError;
  bool runningBuildKept = false;
};

// Puts `bytes` in place of `executable` after checking their SHA-256:
// ".<name>.new" written (mode 0755), ".<name>.old" removed, the running file
// moved to ".<name>.old", the new file moved in, the old one moved back when
// that fails; on success ".<name>.old" is removed (or left, when it can't be).
// Each rename is tried again for `renamePatience` before it counts as failed.
tl::expected<void, ReplaceFailure> replaceExecutable(const std::filesystem::path& executable, std::string_view bytes,
                                                     const Sha256Digest& expected, FileSystem& fileSystem,
                                                     std::chrono::milliseconds renamePatience);

}  // namespace launcher
