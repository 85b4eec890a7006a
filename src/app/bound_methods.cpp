#include "app/bound_methods.h"

#include <cstdlib>

#include "platform/platform.h"

namespace launcher {

// The page's names live here only; everything behind them has the house's names.
void bindAppMethods(MethodRegistry& registry, App& app) {
  Installer& installer = app.installer();
  ClientLauncher& client = app.clientLauncher();
  Settings& settings = app.settings();
  SupportTools& support = app.supportTools();
  DownloadCounters& counters = installer.counters;

  registry.bind("ActiveDownload", [&installer] { return installer.activeDownload(); });
  registry.bind("ClearCache", [&support] { return support.clearCache(); });
  registry.bind("Diagnostic", [&support] { return support.diagnostic(); });
  registry.bind("DownloadMaps", [&app](int64_t index) { return app.mapDownloads().download(index); });
  registry.bind("DownloadPercent", [&installer] { return installer.downloadPercent(); });
  registry.bind("DownloadedBytes", [&counters] { return counters.downloadedBytes.load(); });
  registry.bind("DownloadedFiles", [&counters] { return counters.downloadedFiles.load(); });
  // Ends the process at once with status 0; nothing is flushed or closed first.
  registry.bind("Exit", [] { std::_Exit(0); });
  registry.bind("LastError", [&app] { return app.lastError().text(); });
  registry.bind("LauncherNotice", [&app] { return app.launcherNotice(); });
  registry.bind("NeedsUpdate", [&installer] { return installer.needsUpdate(); });
  registry.bind("LaunchStatus", [&client] { return client.status(); });
  registry.bind("Play", [&client](bool local) { return client.play(local); });
  registry.bind("StopStuckClient", [&client] { return client.stopStuckClient(); });
  registry.bind("LocalEnabled", [&settings] { return settings.localEnabled(); });
  registry.bind("OpenClientLocation", [&support] { support.openClientLocation(); });
  registry.bind("OpenLogFile", [&support] { support.openLogFile(); });
  registry.bind("OS", [] { return std::string(platform::osWord()); });
  registry.bind("Parallel", [&settings] { return settings.parallel(); });
  registry.bind("Repair", [&installer] { return installer.repair(); });
  registry.bind("Revision", [&installer] { return installer.revision(); });
  registry.bind("SetParallel", [&settings](int64_t n) { return settings.setParallel(n); });
  registry.bind("ToggleLocal", [&settings](bool value) { settings.setLocalEnabled(value); });
  registry.bind("TotalBytes", [&counters] { return counters.totalBytes.load(); });
  registry.bind("TotalFiles", [&counters] { return counters.totalFiles.load(); });
  registry.bind("Update", [&installer] { return installer.update(); });
  registry.bind("Version", [&installer] { return installer.version(); });
  registry.bind("Write", [&installer](const Bytes& bytes) { return installer.countDownloaded(bytes.data); });
}

}  // namespace launcher
