#include "self_update/self_update.h"

#include <cstdlib>

#include "base/path_text.h"
#include "build_settings.h"
#include "core/http.h"
#include "core/paths.h"
#include "base/text.h"
#include "base/text_format.h"
#include "platform/platform.h"

namespace launcher {
namespace {

constexpr unsigned kExecutableMode = 0755;

std::string_view firstField(std::string_view text) {
  const size_t start = std::min(text.find_first_not_of(kWhiteSpace), text.size());
  return text.substr(start, text.find_first_of(kWhiteSpace, start) - start);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 bytes of 64 hexadecimal digits in either case, or nothing.
std::optional<Sha256Digest> decodeDigest(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Sha256Digest digest{};
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = hexValue(text[2 * i]);
    const int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return digest;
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

std::string_view asText(const Sha256Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// ".<name>.new" and ".<name>.old" for the executable's own name.
std::filesystem::path besideExecutable(const std::filesystem::path& executable, std::string_view suffix) {
  std::string name = ".";
  name += pathText(executable.filename());
  name += suffix;
  return executable.parent_path() / pathFromText(name);
}

}  // namespace

SelfUpdateSystem realSelfUpdateSystem() {
  SelfUpdateSystem system;
  system.executablePath = platform::executablePath;
  system.fileSystem = &realFileSystem();
  system.startProcess = platform::startProcess;
  system.exit = [](int status) { std::exit(status); };
  system.canWriteFolder = platform::canWriteFolder;
  return system;
}

UpdateCheck isAppUpdateAvailable(Logger& logger, const std::string& executableUrl, const SelfUpdateSystem& system) {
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
  if (!decodeDigest(remote)) {
    logger.error("Error checking for app update: invalid remote SHA256");
    return {};
  }
  auto executable = system.executablePath();
  if (!executable) {
    logger.error("Error checking for app update: %s", executable.error());
    return {};
  }
  auto local = sha256Sum(*executable);
  if (!local) {
    logger.error("Error checking for app update: %s", local.error());
    return {};
  }
  logger.info("Local SHA256: %s", *local);
  logger.info("Remote SHA256: %s", remote);
  return {!equalIgnoringCase(*local, remote), std::string(remote)};
}

Result<void> doUpdate(Logger& logger, const std::string& executableUrl, bool devSetting,
                      const std::vector<std::string>& arguments, const SelfUpdateSystem& system) {
  if (devSetting || fileExists(system.developmentMarker)) {
    logger.info("Skipping update check in dev mode");
    return {};
  }
  // Installed where this user can't write (/usr/local/bin, a distribution's
  // package): the package manager owns the file and updates it.
  if (auto executable = system.executablePath(); executable && system.canWriteFolder &&
                                                 !system.canWriteFolder(executable->parent_path())) {
    logger.info("Skipping update: %s is not writable by this user; the launcher there is updated by whoever "
                "installed it (its package manager)",
                executable->parent_path());
    return {};
  }
  if (auto executable = system.executablePath()) {
    (void)system.fileSystem->remove(besideExecutable(*executable, ".old"));
  }
  logger.info("Checking for updates at %s", executableUrl);
  const UpdateCheck check = isAppUpdateAvailable(logger, executableUrl, system);
  if (!check.available) {
    return {};
  }
  const Sha256Digest expected = *decodeDigest(check.remoteChecksum);

  auto download = downloadWhole(executableUrl);
  if (!download) return fail(download.error());
  if (download->head.status != 200) {
    logger.info("No update available");
    return {};
  }
  auto executable = system.executablePath();
  if (!executable) {
    logger.error("Failed to get executable path: %v", executable.error());
    return fail(executable.error());
  }
  logger.info("Original executable: %s", *executable);
  logger.info("Applying update");
  auto replaced = replaceExecutable(*executable, download->body, expected, *system.fileSystem);
  if (!replaced) {
    if (replaced.error().rollbackError) {
      logger.error("Failed to rollback from bad update: %v", *replaced.error().rollbackError);
    }
    return fail(replaced.error().error);
  }
  logger.info("Update applied successfully - restarting...");
  logger.info("%s", *executable);
  if (auto started = system.startProcess(*executable, arguments); !started) {
    logger.error("Failed to fork: %v", started.error());
    return fail(started.error());
  }
  system.exit(0);
  return {};
}

std::optional<int> runStartupSelfUpdate(Logger& logger, const ConfigStore& config, const std::string& baseUrl,
                                        const std::vector<std::string>& arguments, const SelfUpdateSystem& system) {
  const std::string executableUrl = baseUrl + build::kPublishedLauncherName;
  if (auto updated = doUpdate(logger, executableUrl, config.getBool("dev").value_or(false), arguments, system);
      !updated) {
    logger.error("Failed to update: %v", updated.error());
    return 1;
  }
  return std::nullopt;
}

tl::expected<void, ReplaceFailure> replaceExecutable(const std::filesystem::path& executable, std::string_view bytes,
                                                     const Sha256Digest& expected, FileSystem& fileSystem) {
  Sha256 hasher;
  hasher.update(bytes);
  const Sha256Digest actual = hasher.finish();
  if (actual != expected) {
    return tl::unexpected(ReplaceFailure{
        errorf("Updated file has wrong checksum. Expected: %x, got: %x", asText(expected), asText(actual))});
  }
  const std::filesystem::path fresh = besideExecutable(executable, ".new");
  const std::filesystem::path old = besideExecutable(executable, ".old");

  if (auto written = fileSystem.writeFile(fresh, bytes, kExecutableMode); !written) {
    return tl::unexpected(ReplaceFailure{written.error()});
  }
  (void)fileSystem.remove(old);
  if (auto movedAside = fileSystem.rename(executable, old); !movedAside) {
    return tl::unexpected(ReplaceFailure{movedAside.error()});
  }
  if (auto movedIn = fileSystem.rename(fresh, executable); !movedIn) {
    if (auto movedBack = fileSystem.rename(old, executable); !movedBack) {
      return tl::unexpected(ReplaceFailure{movedIn.error(), movedBack.error()});
    }
    return tl::unexpected(ReplaceFailure{movedIn.error()});
  }
  // Windows keeps a running program's file: it stays behind, hidden, and
  // the next start removes it.
  if (!fileSystem.remove(old)) (void)platform::hideFile(old);
  return {};
}

}  // namespace launcher
