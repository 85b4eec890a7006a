#pragma once

// The Installer: manifests, verification, staging and the transactional update of one installation.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/installer/manifest_body.h"
#include "app/installer/run_progress.h"
#include "app/installer/staged_entry.h"
#include "app/last_error.h"
#include "app/settings.h"
#include "base/error.h"
#include "core/file_system.h"
#include "core/logger.h"
#include "core/manifest.h"
#include "core/rate_limit.h"
#include "core/release_verifier.h"
#include "core/resumable_download.h"
#include "core/server_address.h"
#include "core/sync.h"
#include "platform/platform.h"

namespace launcher {

// The manifests in use: one immutable snapshot, replaced whole by a refresh.
struct Manifests {
  ClientInfo client;
  AssetsInfo assets;
};

// Reports verification progress: entries checked so far and in all.
using VerifyProgress = std::function<void(size_t checked, size_t total)>;

// Where the installer gets its files from and puts them.
struct InstallerSetup {
  std::string baseUrl;
  // The installation: the roaming application-data folder joined with the application name.
  std::filesystem::path appDirectory;
  // The file operations of the commit (tests put a faulty one in).
  FileSystem* fileSystem = &realFileSystem();
  // Bytes per second all downloads share; 0 for no limit.
  int64_t downloadLimit = 0;
  RetryPolicy retryPolicy;
  // The keys the manifests' release statement must be signed with; none: not checked.
  TrustedKeys trustedKeys;
  // Set when the launcher closes: a run stops feeding its workers, transfers and checks stop.
  std::stop_token closing;
};

// Keeps the installation identical to the server's manifests: fetches and
// caches the manifests, verifies the installed files, and installs what
// differs in a background run (staging on parallel workers, then one
// transaction with backup, marker and rollback). Safe to call from any thread.
// Fails, naming the folder, when a folder of the update area is a symbolic link.
Result<void> refuseLinkedUpdateFolder(const std::filesystem::path& folder);

// Why a check or a run ended early: the launcher was closed.
inline constexpr char kCancelledByClose[] = "atualizacao cancelada porque o launcher foi fechado";

// The entry with, of its patches, only the one from the installed file's
// digest (none when "" or when no patch is from it).
ManifestEntry withPatchFrom(ManifestEntry entry, std::string_view installedDigest);

class Installer {
  struct StartupCheck;

 public:
  Installer(Logger& logger, Settings& settings, LastErrorRecord& lastError, InstallerSetup setup);
  ~Installer();

  // --- what the page shows of a run ---
  RunProgress& progress() { return progress_; }
  // Downloaded bytes against the total, logged each time it is asked.
  double downloadPercent();

  // --- the manifests ---
  // Refresh the manifests (ignoring a failure) and answer from the ones in use.
  std::string version();
  int64_t revision();
  // Fetches both manifests, accepts them as a pair, caches both in the app
  // directory (a copy that can't be written is a warning in the log, not a
  // failure) and swaps the snapshot. A failure changes nothing.
  // Refreshes never overlap each other.
  Result<void> refreshManifests() LAUNCHER_EXCLUDES(refreshMutex_);
  // The snapshot in use; never null.
  std::shared_ptr<const Manifests> manifests();

  // --- verifying and installing ---
  // Refreshes the manifests and answers whether any installed file differs;
  // the first call answers from the start-up check when there is one.
  Result<bool> needsUpdate();
  // Begins, on a thread of its own, the refresh and the check the page's
  // first calls would make, so that they overlap the window's start: the
  // first needsUpdate() takes its answer (waiting for it), the first
  // version() and revision() its refresh; a later call asks again, as
  // always. A check nobody asks about ends with the launcher's close.
  void beginStartupCheck();
  // Whether the start-up check has ended and nobody took its answer yet: the
  // first needsUpdate() would answer at once, without waiting.
  bool startupAnswerWaiting();
  // Installs the entries whose installed file is missing or differs, in the background.
  Result<void> update();
  // Fetches the manifests again and installs every file of both, in the background.
  Result<void> repair();
  // The entries to install (each path once) whose installed file is missing,
  // can't be read, differs from `unpackedhash` (letter case ignored) or has
  // an unsafe path, in the order the checks finish; fails only when the
  // manifests list one path with two contents. Each keeps of its patches
  // only the one from the installed file's SHA-256, as hashed here (none for
  // a missing or unreadable file). Files are hashed on a pool sized to the
  // machine; closing the launcher stops them.
  Result<std::vector<ManifestEntry>> filesToUpdate(const VerifyProgress& progress = {});
  // Downloads, checks and unpacks one entry into the staging area (the
  // installation is never touched); a file staged before and still whole is
  // kept. An entry with a patch is made from its installed file by it;
  // whatever fails there is logged and the whole file is fetched instead.
  Result<void> stageFile(const std::filesystem::path& stagingDirectory, const ManifestEntry& entry);
  bool updateInProgress();
  // The last run failed (and no run succeeded or had nothing to do since).
  bool updateFailed();

  // --- the installation's places ---
  const std::filesystem::path& appDirectory() const { return appDirectory_; }
  const std::string& baseUrl() const { return server_.base(); }
  // The client's executable in the application folder, as the manifest names
  // it (never outside that folder).
  std::filesystem::path executable();
  // The marker an interrupted installation leaves behind.
  std::filesystem::path updateFailureMarker() const;

 private:
  // The check begun at start-up: each result is written before its signal is set.
  struct StartupCheck {
    OneShotSignal refreshed;
    Result<void> refresh;
    OneShotSignal checked;
    Result<bool> answer;
    std::atomic<bool> versionTaken{false};
    std::atomic<bool> revisionTaken{false};
    std::atomic<bool> answerTaken{false};
  };

  // The refresh and the check needsUpdate() makes, its failures in the player's words.
  Result<bool> checkForUpdate();
  // The check once `refreshed` (a refresh's result) ended.
  Result<bool> checkAfterRefresh(const Result<void>& refreshed);
  // The check begun at start-up; null when there is none.
  std::shared_ptr<StartupCheck> startupCheck() LAUNCHER_EXCLUDES(mutex_);
  // The start-up check's answer, the first time it is asked for; nothing
  // once taken or without a start-up check.
  std::optional<Result<bool>> takeStartupAnswer();
  // Whether the start-up check's refresh stands for this caller's (`taken`
  // is its own flag in the check): true the first time, once that refresh ended.
  bool takeStartupRefresh(std::atomic<bool> StartupCheck::*taken);

  // The body of a manifest document from the server, `path` below the base
  // URL; the messages name the document `name`. A large body waits beside
  // its cached copy `cachedName`.
  Result<ManifestBody> downloadManifest(const std::string& name, const std::string& path,
                                        const std::string& cachedName);
  Result<ManifestBody> statedManifest(const ReleaseStatement& release, const std::string& name,
                                      const std::string& cachedName);
  // The cached copy `name` made to hold the body, unless it already does; a failure is only logged.
  void keepCachedCopy(const std::string& name, ManifestBody& body);
  // Stores the bytes, or a written file beside it, as the cached copy `name`
  // by an atomic replace that keeps the former copy until the new one is in place.
  Result<void> replaceManifest(const std::string& name, std::string_view bytes);
  Result<void> replaceManifest(const std::string& name, const std::filesystem::path& temporaryPath);

  // Refuses while the client runs or a run is going; otherwise resets the
  // counters and starts the background run. Nothing to do is success.
  Result<void> startUpdate(std::vector<ManifestEntry> entries);
  // Stages every entry on `workers` threads, then commits them all or none
  // (backup, marker, rollback). The launcher's close stops the feeding and
  // the transfers: the one stop a run sees.
  Result<void> runTransactionalUpdate(const StagingLayout& layout, const std::vector<StagedEntry>& entries,
                                      int64_t workers);
  // The staging area made, cleared of what the entries will not reuse, and
  // the disk's room checked.
  Result<void> prepareStaging(const StagingLayout& layout, const std::vector<StagedEntry>& entries);
  Result<void> stageAll(const std::vector<StagedEntry>& entries, int64_t workers);
  // Nothing may stand in the way of the commit: the client closed, no folder where a file goes.
  Result<void> checkReadyToCommit(const std::vector<StagedEntry>& entries);
  // The marker written, each installed file moved to the backup and each
  // staged one into its place; on a failure, everything moved back.
  Result<void> commit(const StagingLayout& layout, const std::vector<StagedEntry>& entries);
  Result<void> ensureClientClosedForUpdate();
  // A rename of the commit, tried again for a few seconds while another
  // program holds the file, or may (platform::holdBehind).
  Result<void> renameInCommit(const std::filesystem::path& from, const std::filesystem::path& to);
  // Where a run's entries are staged, installed and fetched from; `staging`
  // is the update area's unless a caller (a test) names another.
  StagingLayout stagingLayout(std::optional<std::filesystem::path> staging = std::nullopt);
  // How every transfer of a run is made: the launcher's close, the shared
  // limit and its stall floor, the retries, the file system.
  DownloadContext downloadContext();
  // The installation's exclusive lock (".launcher-update/lock"); fails with
  // std::errc::resource_unavailable_try_again while another run holds it.
  Result<platform::FileLock> lockInstallation();
  // After an interrupted commit whose files all made it: every file matches,
  // so the marker is removed (and logged).
  void clearMarkerOfCompleteInstallation();
  // A backup a finished update could not clean up (a file in it held with
  // delete-sharing, on Windows) removed, when no marker and no run claim it.
  void removeLeftBackup();
  std::filesystem::path updateRoot() const;

  Logger& logger_;
  Settings& settings_;
  LastErrorRecord& lastError_;
  const ServerAddress server_;
  const std::filesystem::path appDirectory_;
  FileSystem& fileSystem_;
  RateLimit rateLimit_;
  const RetryPolicy retryPolicy_;
  ReleaseVerifier release_;
  const std::stop_token closing_;
  RunProgress progress_;

  // Held across a whole refresh, so that two never interleave their file steps.
  Mutex refreshMutex_;

  Mutex mutex_;
  std::shared_ptr<const Manifests> manifests_ LAUNCHER_GUARDED_BY(mutex_);
  std::shared_ptr<StartupCheck> startupCheck_ LAUNCHER_GUARDED_BY(mutex_);
  bool updateInProgress_ LAUNCHER_GUARDED_BY(mutex_) = false;
  bool updateFailed_ LAUNCHER_GUARDED_BY(mutex_) = false;

  // Last: the run stops and is joined before anything it uses goes.
  TaskGroup tasks_;
};

}  // namespace launcher
