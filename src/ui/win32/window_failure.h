#pragma once

// Why the window could not show the page: what the log records (English) and
// what the player is told (Portuguese, naming what to do), in a message box
// of the system's, since there is no page to show it in.

#include <windows.h>

#include <WebView2.h>

#include <filesystem>
#include <string>

#include "base/error.h"

namespace launcher::ui::win32 {

struct WindowFailure {
  Error error;
  std::wstring told;
};

WindowFailure loaderMissing(Error error);
WindowFailure environmentFailed(HRESULT result, const std::filesystem::path& dataFolder);
WindowFailure viewFailed(std::string_view step, HRESULT result);
WindowFailure pageFailed(COREWEBVIEW2_WEB_ERROR_STATUS status);
WindowFailure runtimeStopped(std::string_view which);

void tellPlayer(const WindowFailure& failure, const std::string& title);

// The framework would offer to install the runtime; this asks the player
// whether to open its download page. COM must be set up on the thread.
Error offerRuntimeDownload(const std::string& title);

}  // namespace launcher::ui::win32
