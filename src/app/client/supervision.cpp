// Watching a started client until its window shows, and stopping a stuck one.

#include "app/client/client_launcher.h"
#include "base/text_format.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// What the player is asked to check when the client ends before its window
// shows: only products of the system the launcher runs on.
const char* securitySoftware() { return platform::osWord() == "windows" ? "antivírus/Windows Defender" : "antivírus"; }

}  // namespace

// Tries three signs in turn: a window of the PID, a window the compositor lists for the program,
// and a compositor connection that has lasted compositorGrace. Only the third needs memory between
// calls, so the caller keeps connectedSince and passes the same variable on each tick. If the
// grace were 5 s and the connection first seen at second 2, the ticks before second 7 would answer
// false.
bool ClientLauncher::clientShows(int64_t pid, const std::string& program, std::chrono::steady_clock::time_point now,
                                 std::optional<std::chrono::steady_clock::time_point>& connectedSince) {
  if (platform::windowForProcess(pid) != 0) {
    logger_.info("Client window found for PID %d", pid);
    return true;
  }
  // No answer from the compositor counts as no window listed, and the connection test below
  // decides.
  if (platform::compositorListsWindowOf(program).value_or(false)) {
    logger_.info("Client window found in the Wayland compositor's window list (app id of %s) for PID %d", program, pid);
    return true;
  }
  // A client drawing through Wayland natively has windows the launcher
  // can't see: connected and alive for a grace, it is taken as shown,
  // never as stuck.
  if (!platform::connectedToCompositor(pid)) {
    // A tick without a connection starts the grace over, so earlier connected time never adds up
    // with later time.
    connectedSince.reset();
    return false;
  }
  if (!connectedSince) connectedSince = now;
  if (now - *connectedSince < timings_.compositorGrace) return false;
  logger_.info(
      "Client PID %d is connected to the Wayland compositor, whose windows the launcher can't see: taken "
      "as opened",
      pid);
  return true;
}

// Waits for the process to end, waking in between to look for its window and to declare it stuck
// once. A requested stop leaves without touching the status; only the client's own end reaches the
// part after the loop, where the final status follows from windowSeen and from who holds the
// status by then.
void ClientLauncher::monitorLaunchedClient(const std::shared_ptr<LaunchedClient>& client, const std::string& program,
                                           std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const int64_t pid = client->pid;
  const Clock::time_point deadline = Clock::now() + timings_.stuckDeadline;
  Clock::time_point nextTick = Clock::now() + timings_.windowTick;
  bool deadlineArmed = true;
  bool windowSeen = false;
  std::optional<Clock::time_point> connectedSince;

  while (true) {
    // A deadline already handled must drop out of the minimum: left in, it would lie in the past
    // and make every wait return at once.
    const Clock::time_point wakeAt = deadlineArmed ? std::min(nextTick, deadline) : nextTick;
    if (client->done.waitUntil(wakeAt, stop)) {
      break;
    }
    if (stop.stop_requested()) {
      return;
    }
    const Clock::time_point now = Clock::now();
    // Being declared stuck doesn't end the search: the ticks go on, and a window that shows late
    // still turns the status to opened, even within this same pass.
    if (deadlineArmed && now >= deadline) {
      deadlineArmed = false;
      if (!windowSeen) {
        setStatusForPid(pid, LaunchState::kStuck,
                        "O processo do cliente está ativo há 30 segundos, mas nenhuma janela apareceu. Você "
                        "pode encerrar o processo travado, reparar os arquivos ou copiar o diagnóstico.");
      }
    }
    if (now >= nextTick) {
      // Counts from the planned time, not from now, so the rhythm doesn't drift. With a tick of 1
      // s planned for second 10 and a wake at 12.5, the next are 11 and 12, caught up without
      // waiting, then 13.
      nextTick += timings_.windowTick;
      if (!windowSeen && clientShows(pid, program, now, connectedSince)) {
        if (setStatusForPid(pid, LaunchState::kOpened, textf("Cliente aberto com sucesso (PID %d).", pid))) {
          tasks_.spawn([this, pid](std::stop_token closing) { closeLauncherAfterClientWindow(pid, closing); });
        }
        // Set even when the status was not taken: the search and the stuck deadline are over, and
        // the loop goes on only to learn of the process's end.
        windowSeen = true;
        deadlineArmed = false;
      }
    }
  }

  // Already stored: setResult writes the outcome before it sets the signal that ended the loop.
  const std::optional<ClientFailure> outcome = client->result();
  const LaunchStatus current = status();
  if (current.pid != pid) {
    return;  // the status belongs to another launch now, or a stop has cleared it
  }
  // An end that was asked for is not a failure, whatever the exit code or signal. If
  // stopStuckClient saw the process gone first, it has cleared the PID and the test above has
  // returned.
  if (current.state == LaunchState::kStopping) {
    setStatus(LaunchState::kIdle, "O processo travado foi encerrado. Tentando abrir novamente...", 0);
  } else if (windowSeen) {
    setStatus(LaunchState::kIdle,
              outcome ? textf("O cliente foi encerrado (%s). Você pode iniciar novamente.", clientExitError(outcome))
                      : std::string("O cliente foi encerrado. Você pode iniciar novamente."),
              0);
  } else {
    const std::string text =
        textf("O cliente foi encerrado sem abrir a janela (%s). Verifique o %s e consulte o launcher.log.",
              clientExitError(outcome), securitySoftware());
    lastError_.set(Error(text));
    setStatus(LaunchState::kFailed, text, pid);
  }
}

// Accepts only a launch marked stuck, and succeeds only once the process is seen to be gone, not
// when the stop was merely requested.
Result<void> ClientLauncher::stopStuckClient() {
  const LaunchStatus current = status();
  if (current.pid <= 0 || current.state != LaunchState::kStuck) {
    return fail(Error("nenhum processo travado do cliente foi identificado"));
  }
  const int64_t pid = current.pid;
  // Must come before the stop call: the process may end during it, and monitorLaunchedClient would
  // then report a failed launch.
  setStatus(LaunchState::kStopping, textf("Encerrando o processo travado (PID %d)...", pid), pid);
  if (auto stopped = platform::stopClientProcess(pid); !stopped) {
    const Error& cause = stopped.error();
    const Error step = platform::couldNotReachProcess(cause)
                           ? errorf("nao foi possivel acessar o processo: %w", cause)
                           : errorf("nao foi possivel finalizar o processo: %w", cause);
    const Error error = errorf("nao foi possivel encerrar o processo %d: %w", pid, step);
    lastError_.set(error);
    // Back to stuck with the same PID, which is what the test at the top needs for another try.
    setStatus(LaunchState::kStuck, error.text(), pid);
    return fail(error);
  }
  for (int check = 0; check < timings_.stopChecks; ++check) {
    if (!platform::clientProcessExists(pid)) {
      setStatus(LaunchState::kIdle, "O processo travado foi encerrado. Tentando abrir novamente...", 0);
      return {};
    }
    // The launcher's close cuts the wait short and leads to the failure below.
    if (!sleepFor(timings_.stopCheckInterval, closing_)) break;
  }
  // The status stays at stopping, so a process that ends later is still reported by
  // monitorLaunchedClient as stopped.
  return fail(errorf("o processo %d ainda nao encerrou", pid));
}

}  // namespace launcher
