// The diagnostic report and the two shell actions.

#include <chrono>
#include <iostream>

#include "app/app.h"
#include "app/folders.h"
#include "core/paths.h"
#include "base/text_format.h"
#include "platform/platform.h"

namespace launcher {
namespace {

constexpr const char* kRequiredEntries[] = {"init.lua", "data", "modules"};

}  // namespace

// Takes each part on its own, with a substitute for what can't be read, so a missing client or
// cache folder still leaves a report to copy.
std::string App::Diagnostic() {
  // The qualifier is needed: inside App the bare name means the method called here, not the type.
  const launcher::LaunchStatus status = LaunchStatus();
  const std::filesystem::path client = executable();
  std::error_code code;
  const auto examined = std::filesystem::status(client, code);
  int64_t size = 0;
  std::string hash = "indisponivel";
  // A missing client keeps size 0 and the hash "indisponivel". Something there that is no regular
  // file also keeps size 0, but its hash is still tried.
  if (!code && std::filesystem::exists(examined)) {
    if (std::filesystem::is_regular_file(examined)) size = static_cast<int64_t>(std::filesystem::file_size(client, code));
    if (auto digest = sha256Sum(client)) hash = *digest;
  }
  const std::filesystem::path folder = appDirectory();
  std::string essentials;
  for (const char* name : kRequiredEntries) {
    std::error_code missing;
    const bool present = std::filesystem::exists(joinBelow(folder, name), missing);
    // Gives, for example, "init.lua=ok, data=ausente, modules=ok". An entry that can't be examined
    // counts as absent, since exists() returns false on an error.
    essentials += (essentials.empty() ? "" : ", ") + std::string(name) + (present ? "=ok" : "=ausente");
  }
  auto cache = cacheDirectory(appName_);
  const std::filesystem::path log = cache ? *cache / "launcher.log" : std::filesystem::path("launcher.log");
  // One snapshot is held for the whole report, so version and revision belong together even if a
  // refresh swaps it meanwhile.
  const auto snapshot = manifests();
  return sprintf(
      "Zentarvik Launcher - Diagnostico\nData: %s\nSistema: %s/%s\nLauncher: %s\nCliente: %s\nCliente tamanho: "
      "%d\nCliente SHA-256: %s\nVersao do cliente: %s\nRevisao: %d\nBase de atualizacao: %s\nEstado: %s\nPID: "
      "%d\nMensagem: %s\nUltimo erro: %s\nArquivos essenciais: %s\nLog: %s",
      formatRfc3339(platform::toLocalTime(std::chrono::system_clock::now())), platform::osWord(), platform::processorWord(), appName_, client, size, hash,
      snapshot->client.version, snapshot->client.revision, baseUrl_, launchStateText(status.state), status.pid, status.message,
      LastError(), essentials, log);
}

// The program is not waited for; its end is collected in the background.
void App::openWithDesktop(const std::filesystem::path& path, bool logFailure) {
  auto started = platform::startProgram("xdg-open", {path.string()});
  if (!started) {
    if (logFailure) logger_.error("Failed to open launcher log: %v", started.error());
    return;
  }
  const int64_t pid = *started;
  tasks_.spawn([pid](std::stop_token stop) {
    // The condition does all the work, asking again after each 200 ms sleep. A stop ends the
    // asking, not the program. Only the pid is captured, so the task needs nothing of the App.
    while (!platform::reapIfEnded(pid) && sleepFor(std::chrono::milliseconds(200), stop)) {
    }
  });
}

void App::OpenLogFile() {
  auto cache = cacheDirectory(appName_);
  openWithDesktop(cache ? *cache / "launcher.log" : std::filesystem::path("launcher.log"), true);
}

void App::OpenClientLocation() {
  std::cout << "Opening client location" << std::endl;
  openWithDesktop(appDirectory(), false);
}

}  // namespace launcher
