// Starting the game client: Play, its checks and the started process.

#include <algorithm>
#include <cctype>

#include "app/client/client_launcher.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/text_format.h"
#include "build_settings.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// Takes a launch from its checks to a live process. play refuses while an update runs or a repair
// is due, leaves an already running client alone apart from raising its window, and otherwise
// validates the files and makes up to two attempts. Each attempt starts a process whose own task
// waits for its exit and stores the outcome in a shared LaunchedClient. play waits on that object
// for the survival time, then passes a surviving client to monitorLaunchedClient.
constexpr std::string_view kLauncherPathVariable = "ZENTARVIK_LAUNCHER_PATH";

// Matches a whole "NAME=value" entry, ignoring case. For the name PATH, "Path=x" matches because
// '=' stands at index 4, while "PATHEXT=x" has 'E' there and doesn't. The size test comes first so
// that the index is always inside the entry.
bool isVariable(const std::string& entry, std::string_view name) {
  if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
  return std::equal(name.begin(), name.end(), entry.begin(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
}

// One output stream of the client into the log: each chunk as it came,
// trimmed, one record; chunks are neither split into lines nor joined.
std::function<void(std::string_view)> clientLogWriter(Logger& logger, std::string stream) {
  return [&logger, stream = std::move(stream)](std::string_view chunk) {
    const std::string text = trimSpace(chunk);
    if (!text.empty()) {
      logger.info("[otclient %s] %s", stream, text);
    }
  };
}

// Gives nothing for exit code 0. A failed or abandoned wait leaves the switch and becomes kError,
// with a stock error when the exit carries none.
std::optional<ClientFailure> outcomeOf(const platform::ChildExit& exit) {
  switch (exit.kind) {
    case platform::ChildExit::Kind::kExited:
      if (exit.code == 0) return std::nullopt;
      return ClientFailure{ClientFailure::Kind::kExitCode, exit.code, std::nullopt};
    case platform::ChildExit::Kind::kSignaled:
      return ClientFailure{ClientFailure::Kind::kSignal, exit.code, std::nullopt};
    case platform::ChildExit::Kind::kFailed:
    case platform::ChildExit::Kind::kAbandoned: break;
  }
  return ClientFailure{ClientFailure::Kind::kError, 0, exit.error.value_or(Error("o processo foi abandonado"))};
}

}  // namespace

std::filesystem::path ClientLauncher::localExecutable() const {
  return joinBelow(installer_.appDirectory(), build::kLocalClientPath);
}

Result<void> ClientLauncher::validateClientLaunch(const std::filesystem::path& path, bool local) {
  const std::filesystem::path folder = installer_.appDirectory();
  if (trimSpace(pathText(folder)).empty()) {
    return fail(Error("nao foi possivel localizar a pasta de instalacao do cliente"));
  }
  // Only the manifest's client needs this: the local build's path comes from a build constant.
  if (!local && trimSpace(installer_.manifests()->client.executable).empty()) {
    return fail(Error("o manifesto do cliente nao foi carregado; clique em Reparar arquivos e tente novamente"));
  }
  std::error_code code;
  const std::filesystem::file_status status = std::filesystem::status(path, code);
  if (code || !std::filesystem::exists(status)) {
    return fail(errorf("executavel nao encontrado em %s", path));
  }
  // On failure file_size returns the largest value, not 0, so the code is tested after it; the
  // order of the operands matters.
  if (std::filesystem::is_directory(status) || std::filesystem::file_size(path, code) == 0 || code) {
    return fail(errorf("o caminho configurado nao aponta para um executavel valido (%s)", path));
  }
  if (!platform::canStartProgramAt(path, folder)) {
    return fail(
        errorf("o caminho da instalacao e longo demais para o sistema iniciar o cliente (%s); "
               "mova o jogo para uma pasta de caminho mais curto",
               path));
  }
  // Stops at the first entry missing: with data and modules both gone, the message names data
  // alone.
  for (const char* name : kRequiredClientEntries) {
    const std::filesystem::path required = joinBelow(folder, name);
    if (!std::filesystem::exists(required, code)) {
      return fail(errorf("arquivo ou pasta obrigatoria ausente: %s. Clique em Reparar arquivos", required));
    }
  }
  return {};
}

Result<std::shared_ptr<LaunchedClient>> ClientLauncher::startClientCommand(const std::filesystem::path& path) {
  const std::filesystem::path folder = installer_.appDirectory();
  logger_.info("Launching client: executable=%s working_directory=%s", path, folder);

  platform::ChildSpec spec;
  spec.program = path;
  spec.workingDirectory = folder;
  // An inherited launcher path is dropped whatever its case, so the client never gets two entries
  // for it, nor a stale one when the lookup below fails.
  for (std::string& entry : platform::environment()) {
    if (!isVariable(entry, kLauncherPathVariable)) spec.environment.push_back(std::move(entry));
  }
  auto launcherPath = platform::executablePath();
  if (!launcherPath) {
    // Not fatal: the client still starts, just without the variable.
    logger_.warning("Could not expose launcher path to client: %v", launcherPath.error());
  } else {
    spec.environment.push_back(std::string(kLauncherPathVariable) + "=" +
                               pathText(std::filesystem::absolute(*launcherPath)));
  }
  spec.onStdout = clientLogWriter(logger_, "stdout");
  spec.onStderr = clientLogWriter(logger_, "stderr");

  auto child = platform::ChildProcess::start(spec);
  if (!child) {
    return fail(child.error());
  }
  auto client = std::make_shared<LaunchedClient>((*child)->pid(), std::chrono::system_clock::now());
  // The task holds the child as well as the client, since this function returns only the client
  // and the process object must last until the wait ends.
  tasks_.spawn([client, child = std::shared_ptr<platform::ChildProcess>(std::move(*child))](std::stop_token stop) {
    const platform::ChildExit exit = child->waitForExit(stop);
    // An abandoned wait says nothing about how the client ended, so no outcome is stored and
    // `done` isn't set by it.
    if (exit.kind != platform::ChildExit::Kind::kAbandoned) {
      client->setResult(outcomeOf(exit));
    }
  });
  return client;
}

Result<void> ClientLauncher::checkUpdateState() {
  if (installer_.updateInProgress()) {
    return fail(Error("aguarde a atualizacao terminar antes de jogar"));
  }
  // Either sign is enough: the marker is a file, so it blocks playing even when this installer
  // object remembers no failure.
  if (installer_.updateFailed() || fileExists(installer_.updateFailureMarker())) {
    return fail(Error("a instalacao precisa ser reparada antes de jogar; clique em Reparar arquivos"));
  }
  return {};
}

// Success means that a client is running, not that its window has shown. The lock is held through
// the survival wait and the retry, so a second call waits and then finds the first one's PID in
// the status.
Result<void> ClientLauncher::play(bool local) {
  MutexLock playing(playMutex_);
  if (auto ready = checkUpdateState(); !ready) {
    return ready;
  }
  const std::filesystem::path path = local ? localExecutable() : installer_.executable();

  const LaunchStatus current = status();
  // Statuses stored before a process exists carry PID 0 and are skipped here; a PID left by a
  // client that has ended fails the second test.
  if (current.pid > 0 && platform::clientProcessExists(current.pid)) {
    // Normally a supervision task still watches a client without a window.
    if (platform::windowForProcess(current.pid) != 0) {
      (void)platform::bringClientWindowToFront(current.pid);
      // The status was read as a copy, so it may have changed since; the closing task is spawned
      // only if the stored PID is still this one.
      if (setStatusForPid(current.pid, LaunchState::kOpened,
                          textf("O cliente já está aberto (PID %d).", current.pid))) {
        const int64_t pid = current.pid;
        tasks_.spawn([this, pid](std::stop_token stop) { closeLauncherAfterClientWindow(pid, stop); });
      }
    }
    // Also reached when the client has no window yet: the call succeeds without starting a second
    // one.
    return {};
  }

  if (auto valid = validateClientLaunch(path, local); !valid) {
    const Error error = errorf("nao foi possivel iniciar o cliente: %w", valid.error());
    lastError_.set(error);
    setStatus(LaunchState::kFailed, error.text(), 0);
    return fail(error);
  }
  lastError_.clear();

  for (int attempt = 1; attempt <= 2; ++attempt) {
    setStatus(LaunchState::kStarting,
              attempt == 1 ? "Validando e iniciando o cliente..."
                           : "A primeira abertura encerrou imediatamente. Fazendo uma segunda tentativa automática...",
              0);
    auto client = startClientCommand(path);
    if (!client) {
      const Error error = errorf("nao foi possivel iniciar o cliente em %s: %w", path, client.error());
      lastError_.set(error);
      setStatus(LaunchState::kFailed, error.text(), 0);
      return fail(error);
    }
    const int64_t pid = (*client)->pid;
    setStatus(LaunchState::kStarting, textf("Processo criado (PID %d). Aguardando a janela do jogo...", pid), pid);
    // True means the client ended within the survival time. With the default 2000 ms, one that
    // dies after 300 ms goes on to the retry below, and one still alive at 2000 ms becomes
    // kRunning and is supervised.
    if (!(*client)->done.waitFor(timings_.survival, closing_)) {
      setStatus(LaunchState::kRunning,
                textf("Cliente iniciado (PID %d). Aguardando a janela do jogo por até 30 segundos...", pid), pid);
      // The task shares ownership of the client, because play returns at once. The program name is
      // the path's stem, so "game.exe" is passed as "game".
      tasks_.spawn([this, client = *client, program = pathText(path.stem())](std::stop_token stop) {
        monitorLaunchedClient(client, program, stop);
      });
      return {};
    }
    // `done` is set here, so the outcome is ready to read. Even exit code 0 counts as a failed
    // attempt this early.
    const std::string text = clientExitError((*client)->result());
    logger_.warning("Client attempt %d exited immediately: %s", attempt, text);
    // A launcher that is closing makes no second attempt.
    if (attempt == 1 && sleepFor(timings_.retryPause, closing_)) continue;
    // Reached on the first attempt only when the pause was cut short by closing; the last error
    // and the status are left as they are.
    if (attempt == 1) return fail(Error(text));
    const Error error = errorf("o cliente encerrou nas duas tentativas de abertura: %s", text);
    lastError_.set(error);
    // Keeps the ended client's PID, unlike the failures above, which had no process to name.
    setStatus(LaunchState::kFailed, error.text(), pid);
    return fail(error);
  }
  return {};
}

}  // namespace launcher
