#pragma once

#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "core/file_system.h"
#include "core/logger.h"
#include "core/release_statement.h"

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
  Result<ReleaseStatement> fetch(const std::string& baseUrl, std::stop_token stop = {});

  // Records the statement as the newest accepted, unless a newer one already
  // is; called once everything it names has been checked.
  void remember(const ReleaseStatement& statement);

  // What was accepted before; an unreadable record counts as none (logged).
  AcceptedRelease accepted();

 private:
  Logger& logger_;
  const TrustedKeys keys_;
  const std::string product_;
  const std::filesystem::path recordFile_;
  FileSystem& fileSystem_;
  std::mutex recordMutex_;
};

}  // namespace launcher
