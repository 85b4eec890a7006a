// Starts the WebView2 window host (webview2_host.h) in a COM apartment of its own, once its loader and runtime are there.

#include <windows.h>

#include <memory>

#include "ui/win32/webview2_host.h"
#include "ui/win32/webview2_loader.h"
#include "ui/win32/window_failure.h"
#include "ui/window.h"

namespace launcher::ui {
namespace {

using namespace win32;

class ComApartment {
 public:
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

Result<void> showWindow(const WindowOptions& options, const MethodRegistry& methods) {
  const ComApartment apartment;
  if (FAILED(apartment.result())) {
    return fail(viewFailed("CoInitializeEx", apartment.result()).error);
  }
  auto loader = WebView2Loader::load();
  if (!loader) {
    const WindowFailure failure = loaderMissing(loader.error());
    tellPlayer(failure, options.title);
    return fail(failure.error);
  }
  if (!loader->runtimeInstalled()) return fail(offerRuntimeDownload(options.title));
  // Gone before the loader: nothing of the runtime outlives its DLL.
  return std::make_shared<WebView2Host>(options, methods, loader->createEnvironment())->run();
}

}  // namespace

Result<void> runWindow(const WindowOptions& options, const MethodRegistry& methods) {
  // Sizes in pixels of each monitor, not scaled by the system.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  return showWindow(options, methods);
}

}  // namespace launcher::ui
