// The diagnostic report and the two shell actions.

#include <chrono>
#include <iostream>

#include "app/folders.h"
#include "app/support/support_tools.h"
#include "base/path_text.h"
#include "base/text_format.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "platform/platform.h"

namespace launcher {

SupportTools::SupportTools(Logger& logger, Installer& installer, ClientLauncher& clientLauncher,
                           LastErrorRecord& lastError, FileSystem& fileSystem, std::string appName)
    : logger_(logger),
      installer_(installer),
      clientLauncher_(clientLauncher),
      lastError_(lastError),
      fileSystem_(fileSystem),
      appName_(std::move(appName)) {}

// Stops the background waits and joins them before any member is destroyed.
SupportTools::~SupportTools() { tasks_.stopAndJoin(); }

// Gathers the report from live state and from disk. What can't be found gets a substitute text, so
// a broken installation can still be described.
std::string SupportTools::diagnostic() {
  const LaunchStatus status = clientLauncher_.status();
  const std::filesystem::path client = installer_.executable();
  std::error_code code;
  // With an error code, a missing or unreachable client doesn't throw; the size then stays 0 and
  // the hash "indisponivel".
  const auto examined = std::filesystem::status(client, code);
  int64_t size = 0;
  std::string hash = "indisponivel";
  if (!code && std::filesystem::exists(examined)) {
    if (std::filesystem::is_regular_file(examined))
      size = static_cast<int64_t>(std::filesystem::file_size(client, code));
    if (auto digest = sha256OfFile(client)) hash = *digest;
  }
  const std::filesystem::path folder = installer_.appDirectory();
  std::string essentials;
  for (const char* name : kRequiredClientEntries) {
    std::error_code missing;
    // A path that can't be examined counts as absent, because this overload returns false on
    // error.
    const bool present = std::filesystem::exists(joinBelow(folder, name), missing);
    // The separator is left out before the first entry, giving a list of the form "a=ok,
    // b=ausente".
    essentials += (essentials.empty() ? "" : ", ") + std::string(name) + (present ? "=ok" : "=ausente");
  }
  auto cache = cacheDirectory(appName_);
  // Without a cache folder the bare file name is shown instead of failing the report.
  const std::filesystem::path log = cache ? *cache / "launcher.log" : std::filesystem::path("launcher.log");
  // Version and revision are both read from this one snapshot, so they belong to the same
  // manifest.
  const auto snapshot = installer_.manifests();
  return textf(
      "Zentarvik Launcher - Diagnostico\nData: %s\nSistema: %s/%s\nLauncher: %s\nCliente: %s\nCliente tamanho: "
      "%d\nCliente SHA-256: %s\nVersao do cliente: %s\nRevisao: %d\nBase de atualizacao: %s\nEstado: %s\nPID: "
      "%d\nMensagem: %s\nUltimo erro: %s\nArquivos essenciais: %s\nLog: %s",
      formatRfc3339(platform::toLocalTime(std::chrono::system_clock::now())), platform::osWord(),
      platform::processorWord(), appName_, client, size, hash, snapshot->client.version, snapshot->client.revision,
      installer_.baseUrl(), launchStateText(status.state), status.pid, status.message, lastError_.text(), essentials,
      log);
}

// The program is not waited for; its end is collected in the background.
void SupportTools::openWithDesktop(const std::filesystem::path& path, platform::DesktopItem item, bool logFailure) {
  auto started = platform::startProgram(platform::desktopOpener(item), {pathText(path)});
  if (!started) {
    // The text speaks of the log because openLogFile is the caller that asks for logging.
    if (logFailure) logger_.error("Failed to open launcher log: %v", started.error());
    return;
  }
  const int64_t pid = *started;
  // On POSIX systems an ended child stays a zombie until its parent collects it. The task checks
  // every 200 ms and gives up when a stop is requested, so a program left open doesn't hold up the
  // destructor. It captures only the process number, by value, because this function returns long
  // before the program ends.
  tasks_.spawn([pid](std::stop_token stop) {
    while (!platform::reapIfEnded(pid) && sleepFor(std::chrono::milliseconds(200), stop)) {
    }
  });
}

void SupportTools::openLogFile() {
  // The same path, with the same fallback, that diagnostic() reports.
  auto cache = cacheDirectory(appName_);
  openWithDesktop(cache ? *cache / "launcher.log" : std::filesystem::path("launcher.log"),
                  platform::DesktopItem::kTextFile, true);
}

void SupportTools::openClientLocation() {
  std::cout << "Opening client location" << std::endl;
  // A failure to open the folder is dropped silently.
  openWithDesktop(installer_.appDirectory(), platform::DesktopItem::kFolder, false);
}

}  // namespace launcher
