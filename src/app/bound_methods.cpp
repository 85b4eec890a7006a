// The page's method names, bound to the App's owners: the one registry the window and launcher-cli share.

#include "app/bound_methods.h"

#include "platform/platform.h"

namespace launcher {

// The page's names live here only; everything behind them has the house's names.
void bindAppMethods(MethodRegistry& registry, App& app) {
  // These refer to objects inside App, and the lambdas below keep referring to them after this
  // function returns, so the App must outlive every call made through the registry.
  Installer& installer = app.installer();
  ClientLauncher& client = app.clientLauncher();
  Settings& settings = app.settings();
  SupportTools& support = app.supportTools();
  RunProgress& progress = installer.progress();
  // What the page (or launcher-cli) is refused is in the log too.
  registry.onFailure([&app](const Error& error) { app.lastError().logShown(error); });

  registry.bind("ActiveDownload", [&progress] { return progress.activeTransfer(); });
  registry.bind("ClearCache", [&support] { return support.clearCache(); });
  registry.bind("Diagnostic", [&support] { return support.diagnostic(); });
  registry.bind("DownloadMaps", [&app](int64_t index) { return app.mapDownloads().download(index); });
  registry.bind("DownloadPercent", [&installer] { return installer.downloadPercent(); });
  registry.bind("DownloadedBytes", [&progress] { return progress.downloadedBytes(); });
  registry.bind("DownloadedFiles", [&progress] { return progress.downloadedFiles(); });
  // The window's own close: transfers stop, the log is flushed, the clipboard handed over.
  registry.bind("Exit", [&app] { app.quit(); });
  registry.bind("LastError", [&app] { return app.lastError().text(); });
  registry.bind("LauncherNotice", [&app] { return app.launcherNotice(); });
  registry.bind("NeedsUpdate", [&installer] { return installer.needsUpdate(); });
  registry.bind("LaunchStatus", [&client] { return client.status(); });
  registry.bind("Play", [&client](bool local) { return client.play(local); });
  registry.bind("StopStuckClient", [&client] { return client.stopStuckClient(); });
  registry.bind("LocalEnabled", [&settings] { return settings.localEnabled(); });
  registry.bind("OpenClientLocation", [&support] { support.openClientLocation(); });
  registry.bind("OpenLogFile", [&support] { support.openLogFile(); });
  // Copied into a std::string, so the answer owns its text.
  registry.bind("OS", [] { return std::string(platform::osWord()); });
  registry.bind("Parallel", [&settings] { return settings.parallel(); });
  registry.bind("Repair", [&installer] { return installer.repair(); });
  registry.bind("Revision", [&installer] { return installer.revision(); });
  registry.bind("SetParallel", [&settings](int64_t n) { return settings.setParallel(n); });
  registry.bind("ToggleLocal", [&settings](bool value) { settings.setLocalEnabled(value); });
  registry.bind("TotalBytes", [&progress] { return progress.totalBytes(); });
  registry.bind("TotalFiles", [&progress] { return progress.totalFiles(); });
  registry.bind("Update", [&installer] { return installer.update(); });
  // Every figure the page shows of a run, in one call: it polls while files install.
  registry.bind("UpdateProgress", [&app, &installer, &progress] {
    // The figures are fetched one after another, not under a common lock, so a run in progress may
    // move between two of them. The keys are the page's and must stay as it reads them.
    return Json{{"lastError", app.lastError().text()},           {"totalFiles", progress.totalFiles()},
                {"totalBytes", progress.totalBytes()},           {"downloadedBytes", progress.downloadedBytes()},
                {"downloadedFiles", progress.downloadedFiles()}, {"activeDownload", progress.activeTransfer()},
                {"downloadPercent", installer.downloadPercent()}};
  });
  registry.bind("Version", [&installer] { return installer.version(); });
  // Counts the bytes as progress and drops their content: a 4096-byte chunk adds 4096 and returns
  // 4096.
  registry.bind("Write", [&progress](const Bytes& bytes) {
    const auto count = static_cast<int64_t>(bytes.data.size());
    progress.addBytes(count);
    return count;
  });
}

// The names must match those bound above. An empty list means that no start-up answer is waiting.
std::vector<std::string> methodsAnsweredAhead(App& app) {
  if (!app.installer().startupAnswerWaiting()) return {};
  return {"NeedsUpdate", "UpdateProgress", "LauncherNotice"};
}

}  // namespace launcher
