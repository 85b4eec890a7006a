#pragma once

// The statement's fetch and the record of what was accepted.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "core/file_system.h"
#include "core/logger.h"
#include "core/release_statement.h"
#include "core/server_address.h"
#include "platform/platform.h"

namespace launcher {

// Fetches and checks the publisher's signed statement for this system, and
// remembers what it accepted. A build that trusts no key checks nothing.
class ReleaseVerifier {
 public:
  // `product`: the one a statement must name.
  ReleaseVerifier(Logger& logger, TrustedKeys keys, std::string product, std::filesystem::path recordFile,
                  FileSystem& fileSystem);

  bool enabled() const { return !keys_.empty(); }

  // Downloads "release.<os>.json" below `baseUrl` and accepts it by the
  // statement's rules against what was accepted before. Logs the English
  // reason of a refusal.
  Result<ReleaseStatement> fetch(const ServerAddress& server, std::stop_token stop = {});

  // Records the statement as the newest accepted; called once everything it
  // names has been checked. Reading the record, comparing and writing it
  // happen under a lock that other processes on the installation take too,
  // so no interleaving takes it back: a statement that another process has
  // meanwhile superseded is refused here with the sequence rule's message.
  // A record that can't be written is logged, and the statement stands.
  Result<void> remember(const ReleaseStatement& statement);

  // What was accepted before; an unreadable record counts as none (logged).
  AcceptedRelease accepted();

  // How long remember waits for another process holding the record's lock.
  static constexpr std::chrono::seconds kLockPatience{10};

 private:
  // The lock beside the record, waited for up to kLockPatience.
  Result<platform::FileLock> holdRecordLock();

  Logger& logger_;
  const TrustedKeys keys_;
  const std::string product_;
  const std::filesystem::path recordFile_;
  const std::filesystem::path lockFile_;
  FileSystem& fileSystem_;
  std::mutex recordMutex_;
};

}  // namespace launcher
