#pragma once

// WebView2Loader.dll, from the executable's own folder and never from the
// search path, where another program could have put its own.

#include <windows.h>

#include <WebView2.h>

#include "base/error.h"

namespace launcher::ui::win32 {

class WebView2Loader {
 public:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

  static Result<WebView2Loader> load();

  WebView2Loader(WebView2Loader&& other) noexcept;
  WebView2Loader(const WebView2Loader&) = delete;
  WebView2Loader& operator=(const WebView2Loader&) = delete;
  WebView2Loader& operator=(WebView2Loader&&) = delete;
  ~WebView2Loader();

  // Whether a WebView2 Runtime (or a Microsoft Edge that serves as one) is installed.
  bool runtimeInstalled() const;
  CreateEnvironment createEnvironment() const { return createEnvironment_; }

 private:
  using RuntimeVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  WebView2Loader() = default;

  HMODULE module_ = nullptr;
  CreateEnvironment createEnvironment_ = nullptr;
  RuntimeVersion runtimeVersion_ = nullptr;
};

}  // namespace launcher::ui::win32
