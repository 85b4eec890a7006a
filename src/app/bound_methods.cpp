#include "app/bound_methods.h"

namespace launcher {

void bindAppMethods(MethodRegistry& registry, App& app) {
  registry.bind("ActiveDownload", [&app] { return app.ActiveDownload(); });
  registry.bind("ClearCache", [&app] { return app.ClearCache(); });
  registry.bind("Diagnostic", [&app] { return app.Diagnostic(); });
  registry.bind("DownloadMaps", [&app](int64_t index) { app.DownloadMaps(index); });
  registry.bind("DownloadPercent", [&app] { return app.DownloadPercent(); });
  registry.bind("DownloadedBytes", [&app] { return app.DownloadedBytes(); });
  registry.bind("DownloadedFiles", [&app] { return app.DownloadedFiles(); });
  registry.bind("Exit", [&app] { app.Exit(); });
  registry.bind("LastError", [&app] { return app.LastError(); });
  registry.bind("NeedsUpdate", [&app] { return app.NeedsUpdate(); });
  registry.bind("LaunchStatus", [&app] { return app.LaunchStatus(); });
  registry.bind("Play", [&app](bool local) { return app.Play(local); });
  registry.bind("StopStuckClient", [&app] { return app.StopStuckClient(); });
  registry.bind("LocalEnabled", [&app] { return app.LocalEnabled(); });
  registry.bind("OpenClientLocation", [&app] { app.OpenClientLocation(); });
  registry.bind("OpenLogFile", [&app] { app.OpenLogFile(); });
  registry.bind("OS", [&app] { return app.OS(); });
  registry.bind("Parallel", [&app] { return app.Parallel(); });
  registry.bind("Repair", [&app] { return app.Repair(); });
  registry.bind("Revision", [&app] { return app.Revision(); });
  registry.bind("SetParallel", [&app](int64_t n) { return app.SetParallel(n); });
  registry.bind("ToggleLocal", [&app](bool value) { app.ToggleLocal(value); });
  registry.bind("TotalBytes", [&app] { return app.TotalBytes(); });
  registry.bind("TotalFiles", [&app] { return app.TotalFiles(); });
  registry.bind("Update", [&app] { return app.Update(); });
  registry.bind("Version", [&app] { return app.Version(); });
  registry.bind("Write", [&app](const Bytes& bytes) { return app.Write(bytes.data); });
}

}  // namespace launcher
