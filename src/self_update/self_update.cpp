// The launcher replacing its own executable at start-up, before the App exists.

#include "self_update/self_update.h"

#include <cstdlib>
#include <thread>

#include "base/path_text.h"
#include "base/text.h"
#include "base/text_format.h"
#include "build_settings.h"
#include "core/http.h"
#include "core/own_files.h"
#include "core/paths.h"
#include "core/release_verifier.h"
#include "core/server_address.h"
#include "core/sha256.h"
#include "platform/platform.h"

namespace launcher {
namespace {

constexpr unsigned kExecutableMode = 0755;
constexpr std::chrono::milliseconds kRenameRetryInterval{100};

// Accented: the page shows it as it stands.
constexpr const char* kKeptRunningBuildNotice =
    "Não foi possível atualizar o launcher agora (o arquivo novo estava em uso, talvez pelo antivírus). "
    "Esta versão continua funcionando; a atualização será tentada de novo na próxima abertura.";

// Accented too. A launcher its player can't replace (a package manager owns it) only says so.
constexpr const char* kNewerBuildNotice =
    "Uma nova versão do launcher está disponível. Atualize-o pelo gerenciador de pacotes do sistema.";

// A signed release names a newer launcher than this one, which could not be installed now.
constexpr const char* kNewerBuildNotInstalledNotice =
    "Uma nova versão do launcher foi publicada, mas não pôde ser instalada agora. Esta versão continua "
    "funcionando; a atualização será tentada de novo na próxima abertura.";

// For "ab12  launcher" this gives "ab12". Blank text makes the first search return npos; clamped
// to the size, it yields an empty view where substr would otherwise throw.
std::string_view firstField(std::string_view text) {
  const size_t start = std::min(text.find_first_not_of(kWhiteSpace), text.size());
  return text.substr(start, text.find_first_of(kWhiteSpace, start) - start);
}

struct Download {
  HttpHead head;
  std::string body;
};

Result<Download> downloadWhole(const std::string& url) {
  Download download;
  auto head = httpGet(url, [&download](std::string_view chunk) -> Result<void> {
    download.body.append(chunk);
    return {};
  });
  if (!head) return fail(head.error());
  download.head = std::move(*head);
  return download;
}

// The digest's raw bytes, not its hex digits; the view must not outlive the digest.
std::string_view asText(const Sha256Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// ".<name>.new" and ".<name>.old" for the executable's own name.
std::filesystem::path besideExecutable(const std::filesystem::path& executable, std::string_view suffix) {
  // For "launcher.exe" and ".new" this makes ".launcher.exe.new". Staying in the executable's own
  // folder keeps the later renames within one directory.
  std::string name = ".";
  name += pathText(executable.filename());
  name += suffix;
  return executable.parent_path() / pathFromText(name);
}

// Where the server publishes the launcher: its folder and the build's name there.
struct PublishedLauncher {
  // The last slash stays with the folder: "a/b/launcher" splits into "a/b/" and "launcher".
  // Without a slash, npos + 1 wraps to 0, so the folder is empty and the name is the whole text.
  explicit PublishedLauncher(std::string_view url)
      : folder(url.substr(0, url.rfind('/') + 1)), name(url.substr(url.rfind('/') + 1)) {}
  std::string url() const { return folder + name; }

  std::string folder;
  std::string name;
};

// The running build's SHA-256 as text; a problem is logged and means no update.
std::optional<std::string> runningDigest(Logger& logger, const Result<std::filesystem::path>& executable) {
  if (!executable) {
    logger.error("Error checking for app update: %s", executable.error());
    return std::nullopt;
  }
  auto local = sha256OfFile(*executable);
  if (!local) {
    logger.error("Error checking for app update: %s", local.error());
    return std::nullopt;
  }
  return std::move(*local);
}

// The running build's digest against the published one's (the first field of
// "<url>.sha256"). Every problem is logged and means no update.
UpdateCheck checkForUpdate(Logger& logger, const std::string& executableUrl,
                           const Result<std::filesystem::path>& executable) {
  auto checksumFile = downloadWhole(executableUrl + ".sha256");
  if (!checksumFile) {
    logger.error("Error checking for app update: %s", checksumFile.error());
    return {};
  }
  if (checksumFile->head.status != 200) {
    logger.error("Error checking for app update: %s", checksumFile->head.statusLine);
    return {};
  }
  const std::string_view remote = firstField(checksumFile->body);
  if (remote.empty()) {
    logger.error("Error checking for app update: empty SHA256 response");
    return {};
  }
  const std::optional<Sha256Digest> published = parseDigestText(remote);
  if (!published) {
    logger.error("Error checking for app update: invalid remote SHA256");
    return {};
  }
  const std::optional<std::string> local = runningDigest(logger, executable);
  if (!local) return {};
  logger.info("Local SHA256: %s", *local);
  logger.info("Remote SHA256: %s", remote);
  return {!equalIgnoringCase(*local, remote), published};
}

// A file just written is often held a moment by another program (an
// antivirus scanning it), which makes its rename fail: tried again until
// the patience runs out.
Result<void> renamePatiently(FileSystem& fileSystem, const std::filesystem::path& from, const std::filesystem::path& to,
                             std::chrono::milliseconds patience) {
  // The steady clock keeps the deadline right when the system's time is changed.
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  while (true) {
    auto renamed = fileSystem.rename(from, to);
    // The deadline is tested after the attempt, so a patience of zero still gets one try. With 250
    // ms and quick failures, the tries come at about 0, 100, 200 and 300 ms.
    if (renamed || std::chrono::steady_clock::now() >= giveUp) return renamed;
    std::this_thread::sleep_for(kRenameRetryInterval);
  }
}

// What a launcher without trusted keys that can't replace itself tells its
// player: that the server has another build, when it has one. Nothing is
// downloaded or recorded.
SelfUpdateResult announceNewerBuild(Logger& logger, const PublishedLauncher& launcher,
                                    const Result<std::filesystem::path>& executable) {
  const UpdateCheck check = checkForUpdate(logger, launcher.url(), executable);
  if (!check.available) return {};
  logger.info("A newer launcher is published; the player is asked to update it through the package manager");
  return SelfUpdateResult{kNewerBuildNotice};
}

// Puts the checked build in place of the running one and starts it.
Result<SelfUpdateResult> installBuild(Logger& logger, const std::filesystem::path& executable, std::string_view bytes,
                                      const Sha256Digest& expected, const std::vector<std::string>& arguments,
                                      const SelfUpdateSystem& system) {
  logger.info("Original executable: %s", executable);
  logger.info("Applying update");
  auto replaced = replaceExecutable(executable, bytes, expected, *system.fileSystem, system.renamePatience);
  if (!replaced) {
    if (replaced.error().rollbackError) {
      logger.error("Failed to rollback from bad update: %v", *replaced.error().rollbackError);
    }
    if (!replaced.error().runningBuildKept) return fail(replaced.error().error);
    logger.error("Failed to update: %v", replaced.error().error);
    logger.info("Starting the running build; the update is tried again at the next start");
    return SelfUpdateResult{kKeptRunningBuildNotice};
  }
  logger.info("Update applied successfully - restarting...");
  logger.info("%s", executable);
  if (auto started = system.startProcess(executable, arguments); !started) {
    logger.error("Failed to fork: %v", started.error());
    return fail(started.error());
  }
  system.exit(0);
  return {};
}

// With trusted keys the signed statement decides whether this build is the
// published one, never the unsigned .sha256 alone: a server answering the
// running build's digest there (or nothing) can't keep a player on an old
// launcher unnoticed. A newer build that can't be installed now (not
// served, its .sha256 or its bytes disagreeing, a folder this user can't
// write) is logged with why, and the player is told once.
Result<SelfUpdateResult> updateFromStatement(Logger& logger, const PublishedLauncher& launcher,
                                             const Result<std::filesystem::path>& executable, bool writable,
                                             ReleaseVerifier& verifier, const std::vector<std::string>& arguments,
                                             const SelfUpdateSystem& system) {
  auto release = verifier.fetch(ServerAddress(launcher.folder));
  if (!release) {
    logger.error("Self-update refused: %v", release.error());
    return {};
  }
  const auto stated = release->files.find(launcher.name);
  if (stated == release->files.end()) {
    logger.info("The release statement names no launcher build");
    return {};
  }
  const std::optional<std::string> local = runningDigest(logger, executable);
  if (!local) return {};
  const Sha256Digest& expected = stated->second.sha256;
  logger.info("Local SHA256: %s", *local);
  logger.info("Signed SHA256: %s", digestText(expected));
  if (equalIgnoringCase(*local, digestText(expected))) return {};
  const SelfUpdateResult notInstalled{writable ? kNewerBuildNotInstalledNotice : kNewerBuildNotice};
  if (!writable) {
    logger.info("A newer launcher is published; the player is asked to update it through the package manager");
    return notInstalled;
  }
  const UpdateCheck check = checkForUpdate(logger, launcher.url(), executable);
  if (!check.published || *check.published != expected) {
    logger.error("Self-update refused: %v",
                 Error("o launcher publicado nao confere com a distribuicao assinada")
                     .withDetail(launcher.name + ".sha256 names a build the release statement does not"));
    return notInstalled;
  }
  auto download = downloadWhole(launcher.url());
  if (!download || download->head.status != 200) {
    logger.error("Self-update refused: the signed launcher build is not served: %s",
                 download ? download->head.statusLine : download.error().logText());
    return notInstalled;
  }
  if (auto checked = checkStatedFile(*release, launcher.name, download->body); !checked) {
    logger.error("Self-update refused: %v", checked.error());
    return notInstalled;
  }
  if (auto remembered = verifier.remember(*release); !remembered) {
    logger.error("Self-update refused: %v", remembered.error());
    return {};
  }
  return installBuild(logger, *executable, download->body, expected, arguments, system);
}

}  // namespace

// Binds the system's hooks to the real platform calls. developmentMarker and renamePatience keep
// the defaults of SelfUpdateSystem, and fileSystem is a borrowed pointer.
SelfUpdateSystem realSelfUpdateSystem(TrustedKeys trustedKeys, const std::filesystem::path& appDirectory) {
  SelfUpdateSystem system;
  system.trustedKeys = std::move(trustedKeys);
  system.releaseRecord = appDirectory / own::kAcceptedReleaseFile;
  system.executablePath = platform::executablePath;
  system.fileSystem = &realFileSystem();
  system.startProcess = platform::startProcess;
  system.exit = [](int status) { std::exit(status); };
  system.canWriteFolder = platform::canWriteFolder;
  return system;
}

// Rests on the digests alone; doUpdate may still refuse the same build over the release statement.
UpdateCheck isAppUpdateAvailable(Logger& logger, const std::string& executableUrl, const SelfUpdateSystem& system) {
  return checkForUpdate(logger, executableUrl, system.executablePath());
}

Result<SelfUpdateResult> doUpdate(Logger& logger, const std::string& executableUrl, bool devSetting,
                                  const std::vector<std::string>& arguments, const SelfUpdateSystem& system) {
  if (devSetting || fileExists(system.developmentMarker)) {
    logger.info("Skipping update check in dev mode");
    return {};
  }
  const Result<std::filesystem::path> executable = system.executablePath();
  const PublishedLauncher launcher(executableUrl);
  ReleaseVerifier verifier(logger, system.trustedKeys, system.product, system.releaseRecord, *system.fileSystem);
  // Installed where this user can't write (/usr/local/bin, a distribution's
  // package): the package manager owns the file and updates it.
  const bool writable = !(executable && system.canWriteFolder && !system.canWriteFolder(executable->parent_path()));
  if (!writable) {
    logger.info(
        "Skipping update: %s is not writable by this user; the launcher there is updated by whoever "
        "installed it (its package manager)",
        executable->parent_path());
    if (!verifier.enabled()) return announceNewerBuild(logger, launcher, executable);
  }
  if (writable && executable) (void)system.fileSystem->remove(besideExecutable(*executable, own::kReplacedSuffix));
  logger.info("Checking for updates at %s", executableUrl);
  if (verifier.enabled()) {
    return updateFromStatement(logger, launcher, executable, writable, verifier, arguments, system);
  }
  const UpdateCheck check = checkForUpdate(logger, executableUrl, executable);
  if (!check.available) {
    return {};
  }
  const Sha256Digest& expected = *check.published;
  auto download = downloadWhole(launcher.url());
  if (!download) return fail(download.error());
  if (download->head.status != 200) {
    logger.info("No update available");
    return {};
  }
  if (!executable) {
    logger.error("Failed to get executable path: %v", executable.error());
    return fail(executable.error());
  }
  return installBuild(logger, *executable, download->body, expected, arguments, system);
}

StartupSelfUpdate runStartupSelfUpdate(Logger& logger, const ConfigStore& config, const std::string& baseUrl,
                                       const std::vector<std::string>& arguments, const SelfUpdateSystem& system) {
  const std::string executableUrl = ServerAddress(baseUrl).documentUrl(build::kPublishedLauncherName);
  auto updated = doUpdate(logger, executableUrl, config.getBool("dev").value_or(false), arguments, system);
  if (!updated) {
    logger.error("Failed to update: %v", updated.error());
    return {.exitStatus = 1, .playerNotice = ""};
  }
  return {.exitStatus = std::nullopt, .playerNotice = std::move(updated->playerNotice)};
}

tl::expected<void, ReplaceFailure> replaceExecutable(const std::filesystem::path& executable, std::string_view bytes,
                                                     const Sha256Digest& expected, FileSystem& fileSystem,
                                                     std::chrono::milliseconds renamePatience) {
  const Sha256Digest actual = sha256Of(bytes);
  if (actual != expected) {
    return tl::unexpected(ReplaceFailure{
        errorf("Updated file has wrong checksum. Expected: %x, got: %x", asText(expected), asText(actual))});
  }
  const std::filesystem::path fresh = besideExecutable(executable, own::kFreshSuffix);
  const std::filesystem::path old = besideExecutable(executable, own::kReplacedSuffix);

  if (auto written = fileSystem.writeFile(fresh, bytes, kExecutableMode); !written) {
    return tl::unexpected(ReplaceFailure{written.error()});
  }
  (void)fileSystem.remove(old);
  const auto rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    return renamePatiently(fileSystem, from, to, renamePatience);
  };
  if (auto movedAside = rename(executable, old); !movedAside) {
    return tl::unexpected(ReplaceFailure{movedAside.error(), std::nullopt, true});
  }
  if (auto movedIn = rename(fresh, executable); !movedIn) {
    if (auto movedBack = rename(old, executable); !movedBack) {
      return tl::unexpected(ReplaceFailure{movedIn.error(), movedBack.error()});
    }
    return tl::unexpected(ReplaceFailure{movedIn.error(), std::nullopt, true});
  }
  // Windows keeps a running program's file: it stays behind, hidden, and
  // the next start removes it.
  if (!fileSystem.remove(old)) (void)fileSystem.hideFile(old);
  return {};
}

}  // namespace launcher
