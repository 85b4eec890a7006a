// Fetching the release statement and remembering the newest accepted, under a lock.

#include "core/release_verifier.h"

#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "base/text_format.h"
#include "core/document_download.h"
#include "core/http.h"
#include "core/own_files.h"
#include "core/paths.h"
#include "core/utc_time.h"
#include "platform/platform.h"

namespace launcher {
namespace {

// The record holds two short fields; anything longer is not one.
constexpr size_t kMaxRecordSize = 4096;

// Asks for one byte more than allowed, to tell a full record from an overlong one: 4,096 bytes
// pass, 4,097 don't. A short read sets the fail bit, so only bad() is tested. A file that can't be
// opened gives an empty text, which accepted() then rejects as JSON.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(kMaxRecordSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || in.gcount() > static_cast<std::streamsize>(kMaxRecordSize)) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

// The lock's folder is taken from the member recordFile_, since the parameter has been moved from
// by then. This relies on recordFile_ being declared before lockFile_.
ReleaseVerifier::ReleaseVerifier(Logger& logger, TrustedKeys keys, std::string product,
                                 std::filesystem::path recordFile, FileSystem& fileSystem)
    : logger_(logger),
      keys_(std::move(keys)),
      product_(std::move(product)),
      recordFile_(std::move(recordFile)),
      lockFile_(recordFile_.parent_path() / own::kAcceptedReleaseLock),
      fileSystem_(fileSystem) {}

// Only compares with the record and doesn't write it; the caller passes the result to remember
// once the named files have been checked.
Result<ReleaseStatement> ReleaseVerifier::fetch(const ServerAddress& server, std::stop_token stop) {
  const std::string name = releaseStatementName(platform::osWord());
  const std::string url = server.documentUrl(name);
  logger_.info("Downloading release statement %s", url);
  auto document = downloadDocument(url, name, kMaxStatementSize, std::move(stop));
  if (!document) return fail(document.error());
  // The record is read after the download, so the comparison uses its state at that point, not
  // from before the wait.
  StatementRules rules{&keys_, product_, std::string(platform::osWord()), utcNow(), accepted()};
  auto statement = acceptStatement(*document, rules);
  if (!statement) {
    logger_.error("Release statement %s refused: %v", name, statement.error());
    return statement;
  }
  logger_.info("Release statement %s accepted: sequence %d, expires %s", name, statement->sequence,
               utcTimeText(statement->expires));
  return statement;
}

// Takes recordMutex_, which isn't recursive, so a caller must not hold it already.
AcceptedRelease ReleaseVerifier::accepted() {
  std::lock_guard lock(recordMutex_);
  // No record yet is the normal first run and gives no warning.
  if (!fileExists(recordFile_)) return {};
  const auto text = readSmallFile(recordFile_);
  const nlohmann::json json = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  // An absent field reads as null and fails its type test. The object test must come first,
  // because value() throws on anything else.
  if (json.is_object() && json.value("sequence", nlohmann::json()).is_number_integer() &&
      json.value("issued", nlohmann::json()).is_string()) {
    auto issued = parseUtcTime(json["issued"].get<std::string>());
    const nlohmann::json digest = json.value("statement", nlohmann::json());
    std::optional<Sha256Digest> statement;
    if (digest.is_string()) statement = parseDigestText(digest.get<std::string>());
    // A record without a digest is still usable, but one whose digest doesn't parse is treated as
    // unreadable as a whole.
    if (issued && (digest.is_null() || statement)) return {json["sequence"].get<int64_t>(), *issued, statement};
  }
  logger_.warning("Release record %s is unreadable; treating it as no release accepted before", recordFile_);
  return {};
}

Result<void> ReleaseVerifier::remember(const ReleaseStatement& statement) {
  // The lock comes before the read, so the record can't change between comparing and writing among
  // processes that take it.
  auto held = holdRecordLock();
  if (!held) return fail(held.error());
  const AcceptedRelease before = accepted();
  if (auto rising = checkSequence(statement, before); !rising) {
    logger_.error("Release statement superseded meanwhile: %v", rising.error());
    return rising;
  }
  // The same statement again needs no write. A record lacking a digest goes on, so that it gains
  // one.
  if (statement.sequence == before.sequence && before.digest && statement.issued <= before.issued) return {};
  // The issue time doesn't fall: sequence 8 issued at 4,000 after 7 issued at 5,000 records 5,000,
  // which acceptStatement uses as the earliest possible now.
  const nlohmann::json json = {{"sequence", statement.sequence},
                               {"issued", utcTimeText(std::max(statement.issued, before.issued))},
                               {"statement", digestText(statement.digest)}};
  const std::string text = json.dump() + "\n";
  // Taken only here because accepted() above locks the same mutex itself.
  std::lock_guard lock(recordMutex_);
  const std::filesystem::path fresh = withSuffix(recordFile_, own::kFreshSuffix);
  // Writing beside the record and renaming means a failed write leaves the old record untouched.
  // Readers don't take the file lock, so they rely on this too.
  auto written = fileSystem_.writeFile(fresh, text, kFileMode);
  if (written) written = fileSystem_.rename(fresh, recordFile_);
  if (!written) {
    (void)fileSystem_.remove(fresh);
    logger_.error("Failed to record the accepted release statement: %v", written.error());
  }
  return {};
}

// Tries at least once, then every 10 ms while the lock is busy; any other error ends the wait at
// once. The steady clock keeps changes of the system time from altering the deadline.
Result<platform::FileLock> ReleaseVerifier::holdRecordLock() {
  const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
  while (true) {
    auto held = platform::FileLock::acquire(lockFile_);
    if (held || held.error().code() != std::errc::resource_unavailable_try_again ||
        std::chrono::steady_clock::now() >= giveUp) {
      if (!held) return fail(errorf("nao foi possivel registrar a distribuicao aceita: %w", held.error()));
      return held;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace launcher
