#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "core/config.h"
#include "core/file_system.h"
#include "base/error.h"
#include "core/logger.h"
#include "app/launch_types.h"
#include "core/manifest.h"
#include "core/sync.h"
#include "platform/platform.h"

namespace launcher {

// Progress of the running download. Several workers add at once; readers
// take each counter on its own, so a snapshot of all four may mix moments.
struct DownloadCounters {
  std::atomic<int64_t> totalBytes{0};
  std::atomic<int64_t> totalFiles{0};
  std::atomic<int64_t> downloadedBytes{0};
  std::atomic<int64_t> downloadedFiles{0};
};

// The manifests in use: one immutable snapshot, replaced whole by a refresh.
struct Manifests {
  ClientInfo client;
  AssetsInfo assets;
};

// Reports verification progress: entries checked so far and in all.
using VerifyProgress = std::function<void(size_t checked, size_t total)>;

// The minimap archives' URLs as built.
std::vector<std::string> defaultMapArchiveUrls();

// The one application object: the launcher's shared state and every method
// the page can call. Lives from start-up until the process ends and is
// shared by every thread; all methods are safe to call concurrently.
class App {
 public:
  static constexpr int64_t kMinParallel = 1;
  static constexpr int64_t kMaxParallel = 32;

  // `appDirectory` is the installation: the roaming application-data folder
  // joined with the application name, as start-up decided it.
  App(Logger& logger, ConfigStore& config, std::string baseUrl, std::string appName, int64_t parallel,
      std::filesystem::path appDirectory);
  ~App();

  // --- bound to the page ---
  std::string ActiveDownload();
  double DownloadPercent();
  int64_t DownloadedBytes() const { return counters.downloadedBytes.load(); }
  int64_t DownloadedFiles() const { return counters.downloadedFiles.load(); }
  int64_t TotalBytes() const { return counters.totalBytes.load(); }
  int64_t TotalFiles() const { return counters.totalFiles.load(); }
  // Ends the process at once with status 0; nothing is flushed or closed first.
  [[noreturn]] void Exit();
  std::string LastError();
  bool LocalEnabled() const;
  std::string OS() const;
  int64_t Parallel();
  int64_t SetParallel(int64_t n);
  void ToggleLocal(bool value);
  // A byte sink beside a download's real destination: counts the bytes as downloaded.
  int64_t Write(std::span<const char> bytes);
  // Refresh the manifests (ignoring a failure) and answer from the ones in use.
  std::string Version();
  int64_t Revision();
  // Refreshes the manifests and answers whether any installed file differs.
  Result<bool> NeedsUpdate();
  // Installs the entries whose installed file is missing or differs, in the background.
  Result<void> Update();
  // Fetches the manifests again and installs every file of both, in the background.
  Result<void> Repair();
  // The report support asks for: installation, client, last launch, last error.
  std::string Diagnostic();
  // Open the log in the desktop's text handler, the application folder in its file manager.
  void OpenLogFile();
  void OpenClientLocation();
  // Deletes the cached manifests and the cache folder's entries but the log.
  std::string ClearCache();
  // Downloads minimap archive `index` (0 to 4) and unpacks it into the installation; failures are logged.
  void DownloadMaps(int64_t index);
  // Starts the game client (or raises the one already open) and hands it to supervision.
  Result<void> Play(bool local);
  launcher::LaunchStatus LaunchStatus();
  // Kills the client that supervision declared stuck and waits up to about 3 s for it to go.
  Result<void> StopStuckClient();

  // --- for the launcher's own operations ---
  void setLastError(const Error& error);
  void clearLastError();
  // Writes the configuration; a failure is logged, not returned.
  void saveConfig();
  const std::filesystem::path& appDirectory() const { return appDirectory_; }

  // Fetches both manifests, accepts them as a pair, caches both in the app
  // directory and only then swaps the snapshot. A failure changes nothing
  // but, when storing "assets.json" fails, the cached "client.json".
  // Refreshes never overlap each other.
  Result<void> refreshManifests() LAUNCHER_EXCLUDES(refreshMutex_);
  // The body of a manifest document from the server.
  Result<std::string> downloadManifest(const std::string& name);
  // Stores the bytes as the cached copy `name` by an atomic replace that
  // keeps the former copy until the new one is in place.
  Result<void> replaceManifest(const std::string& name, std::string_view bytes);
  // The snapshot in use; never null.
  std::shared_ptr<const Manifests> manifests();
  std::string remoteClientJSON() const;
  std::string remoteAssetsJSON() const;

  // The entries to install (each path once) whose installed file is missing,
  // can't be read, differs from `unpackedhash` (letter case ignored) or has
  // an unsafe path, in the order the checks finish; fails only when the
  // manifests list one path with two contents. Files are hashed on a pool
  // sized to the machine.
  Result<std::vector<ManifestEntry>> filesToUpdate(const VerifyProgress& progress = {});

  // --- installing ---
  // Refuses while the client runs or a run is going; otherwise resets the
  // counters and starts the background run. Nothing to do is success.
  Result<void> startUpdate(std::vector<ManifestEntry> entries);
  // Stages every entry on `workers` threads, then commits them all or none
  // (backup, marker, rollback). A close request stops the feeding.
  Result<void> runTransactionalUpdate(const std::vector<ManifestEntry>& entries, int64_t workers, std::stop_token stop = {});
  Result<void> ensureClientClosedForUpdate();
  Result<void> stageFile(const std::filesystem::path& stagingDirectory, const ManifestEntry& entry);
  // Where the entry's packed file is fetched: the base URL followed by its
  // `url` with every byte a URL path can't hold percent-encoded ("#" included).
  std::string packedFileUrl(const ManifestEntry& entry) const;
  // Whether an installation path (as safeRelativePath gives it) is the
  // client's program, which is installed runnable.
  bool isClientProgram(std::string_view relative);
  std::filesystem::path updateRoot();
  // The installation's exclusive lock (".launcher-update/lock"); fails with
  // std::errc::resource_unavailable_try_again while another run holds it.
  Result<platform::FileLock> lockInstallation();
  // After an interrupted commit whose files all made it: every file matches,
  // so the marker is removed (and logged).
  void clearMarkerOfCompleteInstallation();
  bool updateInProgress();
  bool updateFailed();
  // The launcher is closing: a run stops feeding its workers.
  void requestClose();
  // The file operations of the commit; tests put a faulty one in.
  void setFileSystem(FileSystem& fileSystem);

  // --- minimap archives ---
  Result<void> downloadZip(const std::string& url, const std::string& folder, bool progress);
  // Unpacks below `root` in central-directory order; an entry that would leave it ends the unpacking.
  Result<void> unzip(const std::filesystem::path& archive, const std::filesystem::path& root);
  // The five archive URLs (build settings); tests point them at a local server.
  void setMapArchiveUrls(std::vector<std::string> urls);

  // --- the game client ---
  // The client's executable in the application folder, as the manifest names
  // it (never outside that folder), and the local build's.
  std::filesystem::path executable();
  std::filesystem::path localExecutable();
  // The marker an interrupted installation leaves behind.
  std::filesystem::path updateFailureMarker();
  Result<void> validateClientLaunch(const std::filesystem::path& path, bool local);
  Result<std::shared_ptr<LaunchedClient>> startClientCommand(const std::filesystem::path& path);
  void setLaunchStatus(LaunchState state, const std::string& message, int64_t pid);
  // Writes only when the stored PID is `pid`; false (and nothing logged) otherwise.
  bool setLaunchStatusForPID(int64_t pid, LaunchState state, const std::string& message);
  // Quits the launcher 250 ms after "opened" when the status and the window still say so.
  void closeLauncherAfterClientWindow(int64_t pid, std::stop_token stop);
  void monitorLaunchedClient(const std::shared_ptr<LaunchedClient>& client, std::stop_token stop);
  // Told every write of the launch status, after the write, on the writer's thread.
  void setLaunchStatusObserver(std::function<void(const launcher::LaunchStatus&)> observer);
  // What quitting the launcher means: set by the window host once it runs.
  void setQuitHook(std::function<void()> quit);
  void setLaunchTimings(const LaunchTimings& timings);
  void setUpdateFlags(bool inProgress, bool failed);

  void addActiveDownload(const std::string& url);
  void removeActiveDownload(const std::string& url);

  Logger& logger() const { return logger_; }
  ConfigStore& config() const { return config_; }
  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& appName() const { return appName_; }

  DownloadCounters counters;

 private:
  LaunchTimings launchTimings();
  void openWithDesktop(const std::filesystem::path& path, bool logFailure);
  void reportLaunchStatus(const launcher::LaunchStatus& status);
  Result<void> checkUpdateState();

  Logger& logger_;
  ConfigStore& config_;
  const std::string baseUrl_;
  const std::string appName_;
  const std::filesystem::path appDirectory_;

  // Held across a whole refresh, so that two never interleave their file steps.
  Mutex refreshMutex_;

  Mutex mutex_;
  std::shared_ptr<const Manifests> manifests_ LAUNCHER_GUARDED_BY(mutex_);
  int64_t parallel_ LAUNCHER_GUARDED_BY(mutex_);
  std::set<std::string> activeDownloads_ LAUNCHER_GUARDED_BY(mutex_);
  std::string lastError_ LAUNCHER_GUARDED_BY(mutex_);
  launcher::LaunchStatus launchStatus_ LAUNCHER_GUARDED_BY(mutex_);
  bool updateInProgress_ LAUNCHER_GUARDED_BY(mutex_) = false;
  bool updateFailed_ LAUNCHER_GUARDED_BY(mutex_) = false;
  std::function<void()> quitHook_ LAUNCHER_GUARDED_BY(mutex_);
  std::function<void(const launcher::LaunchStatus&)> statusObserver_ LAUNCHER_GUARDED_BY(mutex_);
  LaunchTimings timings_ LAUNCHER_GUARDED_BY(mutex_);
  std::vector<std::string> mapArchiveUrls_ LAUNCHER_GUARDED_BY(mutex_) = defaultMapArchiveUrls();

  FileSystem* fileSystem_ LAUNCHER_GUARDED_BY(mutex_) = &realFileSystem();
  std::stop_source closing_;

  // Held through a whole Play, so that two calls can't start two clients.
  Mutex playMutex_;

  // Last: the tasks stop and are joined before anything they use goes.
  TaskGroup tasks_;
};

}  // namespace launcher
