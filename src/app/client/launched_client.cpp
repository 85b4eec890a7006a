// A client the launcher started: its process, its output in the log, and how it ended.

#include "app/client/launched_client.h"

#include "base/text_format.h"

namespace launcher {

std::string clientExitError(const std::optional<ClientFailure>& outcome) {
  if (!outcome) {
    return "o processo foi encerrado sem informar um erro";
  }
  switch (outcome->kind) {
    case ClientFailure::Kind::kExitCode:
      // Shown unsigned, so a code of -1 reads 4294967295.
      return textf("o processo retornou o codigo %d", static_cast<uint32_t>(outcome->code));
    case ClientFailure::Kind::kSignal: return textf("o processo foi finalizado pelo sinal %d", outcome->code);
    case ClientFailure::Kind::kError: break;
  }
  return outcome->error ? outcome->error->text() : std::string();
}

void LaunchedClient::setResult(std::optional<ClientFailure> outcome) {
  {
    MutexLock lock(mutex_);
    outcome_ = std::move(outcome);
  }
  // Set last, so whoever wakes on it finds the outcome stored.
  done.set();
}

std::optional<ClientFailure> LaunchedClient::result() {
  MutexLock lock(mutex_);
  return outcome_;
}

}  // namespace launcher
