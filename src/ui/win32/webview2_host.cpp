// The WebView2 host's life: its window, the view's creation, closing, the window's messages.

// Before WebView2.h (in the host's header): this file defines the interface
// identifiers the host uses; the host's other files only name them.
#include <windows.h>

#include <initguid.h>

#include "ui/win32/webview2_host.h"

#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>

// The one include of the Windows platform layer from above it: the host
// speaks Win32 itself and needs the same UTF-16 conversions and errors.
#include "platform/windows/win32.h"
#include "ui/bridge.h"

namespace launcher::ui::win32 {

using platform::win32::toWide;

// Runs a WebView2 window on one thread as a chain of asynchronous steps: run() creates the window
// and asks for an environment, onEnvironment() asks for a controller, onController() sets up the
// view and adds the script, and onScriptAdded() navigates. A step that fails goes through stop(),
// which records the failure and calls close(); that ends the message loop, after which run()
// releases the view and reports. closed_ turns late steps away, and pendingCreations_ counts the
// creations still owed. The destructor joins the call threads before it closes the queue and
// destroys the window they post to.
WebView2Host::~WebView2Host() {
  calls_.stop();
  tasks_->close();
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (background_ != nullptr) ::DeleteObject(background_);
}

Result<void> WebView2Host::run() {
  if (auto created = createWindow(); !created) return created;
  if (options_.onStart) {
    // The quit hook may be called from any thread: poster() carries close() to the window's thread
    // and tests the open flag before the task touches this host.
    options_.onStart([post = calls_.poster(), this] { post([this] { close(); }); });
  }
  const HRESULT asked = createEnvironment_(
      nullptr, dataFolder().empty() ? nullptr : dataFolder().c_str(), nullptr,
      handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, &WebView2Host::onEnvironment)
          .Get());
  if (FAILED(asked)) return fail(environmentFailed(asked, options_.dataFolder).error);
  // Counted once the request is accepted; onEnvironment() counts it down again.
  ++pendingCreations_;
  ::ShowWindow(window_, SW_SHOW);
  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error, so both end the loop.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  releaseView();
  awaitPendingCreations();
  // Failures are told here rather than in stop(), which can run inside one of the runtime's
  // callbacks.
  if (failure_) {
    tellPlayer(*failure_, options_.title);
    return fail(failure_->error);
  }
  return {};
}

void WebView2Host::bindRuntime() {
  runtime_.bind("ClipboardSetText", [this](std::string text) { setClipboard(text); });
  runtime_.bind("WindowStartDrag", [this] { ::PostMessageW(window_, kDragRequested, 0, 0); });
  runtime_.bind("Quit", [this] { close(); });
  // The window paints the page's background colour until the page draws: nothing to switch, only to tell.
  runtime_.bind("PagePainted", [this] {
    if (options_.onPageDrawn) options_.onPageDrawn();
  });
}

Result<void> WebView2Host::createWindow() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &WebView2Host::onMessage;
  windowClass.hInstance = instance;
  windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  windowClass.hIconSm = windowClass.hIcon;
  windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  background_ = ::CreateSolidBrush(RGB(options_.background.red, options_.background.green, options_.background.blue));
  windowClass.hbrBackground = background_;
  windowClass.lpszClassName = kWindowClass;
  // A class already registered in this process counts as success.
  if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(platform::win32::lastWindowsError("RegisterClassExW", "window class"));
  }
  const ScreenRect place = placeOnMonitorOfCursor();
  const DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | (options_.resizable ? WS_THICKFRAME : 0) |
                      (options_.frameless ? 0 : WS_CAPTION);
  // The last argument hands this host to onMessage(), which stores it during WM_NCCREATE, before
  // this call returns.
  window_ = ::CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, toWide(options_.title).c_str(), style, place.left,
                              place.top, place.width, place.height, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return fail(platform::win32::lastWindowsError("CreateWindowExW", options_.title));
  // From here on post() accepts tasks; while the window was null it dropped them. run() calls
  // onStart only after this, so a quit asked at once is not lost.
  std::lock_guard<std::mutex> guard(tasks_->lock);
  tasks_->window = window_;
  return {};
}

ScreenRect WebView2Host::placeOnMonitorOfCursor() const {
  POINT cursor{};
  ::GetCursorPos(&cursor);
  const HMONITOR monitor = ::MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  // GetMonitorInfoW fails unless cbSize is set beforehand.
  info.cbSize = sizeof(info);
  ::GetMonitorInfoW(monitor, &info);
  UINT dpiX = 96;
  UINT dpiY = 96;
  // 96 DPI is Windows' 100 % scale, used when the monitor's own value cannot be read.
  if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY))) dpiX = 96;
  const RECT& work = info.rcWork;
  // Text size is applied before the DPI: a length of 500 at a text scale of 1.5 becomes 750, and
  // centredWindow() gets that together with dpiX.
  const auto grown = [this](int length) { return static_cast<int>(std::lround(length * textScale_)); };
  return centredWindow({work.left, work.top, work.right - work.left, work.bottom - work.top}, grown(options_.width),
                       grown(options_.height), dpiX);
}

double WebView2Host::systemTextScale() {
  DWORD percent = 0;
  DWORD size = sizeof(percent);
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor", RRF_RT_REG_DWORD,
                     nullptr, &percent, &size) != ERROR_SUCCESS) {
    return 1.0;
  }
  // A stored 150 gives 1.5; values outside the range are pulled in, so 0 gives 1.0 and 400 gives
  // 2.25.
  return std::clamp<DWORD>(percent, 100, 225) / 100.0;
}

HRESULT WebView2Host::onEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
  // Counted down before the closed_ test, or awaitPendingCreations() would wait out its full time
  // for a creation that has already come.
  --pendingCreations_;
  if (closed_) return S_OK;
  if (FAILED(result) || environment == nullptr) return stop(environmentFailed(result, options_.dataFolder));
  environment_ = environment;
  const HRESULT asked = environment_->CreateCoreWebView2Controller(
      window_, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, &WebView2Host::onController)
                   .Get());
  if (FAILED(asked)) return stop(viewFailed("creating the WebView2 view", asked));
  ++pendingCreations_;
  return S_OK;
}

HRESULT WebView2Host::onController(HRESULT result, ICoreWebView2Controller* controller) {
  --pendingCreations_;
  // A controller that arrives after closing is never stored in controller_, so releaseView()
  // cannot close it and it must be closed here.
  if (closed_) {
    if (controller != nullptr) controller->Close();
    return S_OK;
  }
  if (FAILED(result) || controller == nullptr) return stop(viewFailed("creating the WebView2 view", result));
  controller_ = controller;
  // A success code with no view is reported as E_POINTER, since the success code itself would name
  // no error.
  if (const HRESULT got = controller_->get_CoreWebView2(&view_); FAILED(got) || !view_) {
    return stop(viewFailed("getting the WebView2 view", FAILED(got) ? got : E_POINTER));
  }
  // Must come before the navigation: the first request for the page already needs the resource
  // filter and the serve() handler registered here.
  configureView();
  fitViewToWindow();
  controller_->put_IsVisible(TRUE);
  // The page must never load without window.launcher: navigate once the
  // runtime has the script, which it takes asynchronously.
  const HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
      toWide(calls_.bridge().injectedScript(PageChannel::kPostedMessages)).c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, &WebView2Host::onScriptAdded)
          .Get());
  if (FAILED(added)) return stop(viewFailed("adding the launcher's script", added));
  return S_OK;
}

HRESULT WebView2Host::onScriptAdded(HRESULT result, LPCWSTR) {
  if (closed_) return S_OK;
  if (FAILED(result)) return stop(viewFailed("adding the launcher's script", result));
  const HRESULT navigated = view_->Navigate((toWide(std::string(kPageOrigin)) + L"/index.html").c_str());
  if (FAILED(navigated)) return stop(viewFailed("navigating to the launcher's page", navigated));
  return S_OK;
}

void WebView2Host::configureView() {
  ComPtr<ICoreWebView2Controller2> controller2;
  // By its IID: MinGW knows no __uuidof for the SDK's interfaces.
  if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                            reinterpret_cast<void**>(controller2.GetAddressOf())))) {
    // WebView2 takes a fully transparent or a fully opaque background only.
    const bool transparent = options_.transparentWebView && options_.background.alpha < 255;
    // Alpha becomes 0 or 255 and nothing between: a background alpha of 128 gives 0 with
    // transparentWebView set and 255 without it.
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{transparent ? BYTE{0} : BYTE{255},
                                                               options_.background.red, options_.background.green,
                                                               options_.background.blue});
  }
  // The view's own scale already follows the monitor's DPI; the text size is the player's on top of it.
  controller_->put_ZoomFactor(options_.zoom * textScale_);
  configureSettings();
  // Each registration overwrites the same token. None is needed later, because the handlers are
  // never removed one by one.
  EventRegistrationToken token{};
  view_->add_WebMessageReceived(handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                    IID_ICoreWebView2WebMessageReceivedEventHandler, &WebView2Host::receive)
                                    .Get(),
                                &token);
  // WebView2 raises WebResourceRequested only for addresses that match a filter; without this one
  // serve() would never be called.
  view_->AddWebResourceRequestedFilter((toWide(std::string(kPageOrigin)) + L"/*").c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->add_WebResourceRequested(handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                      IID_ICoreWebView2WebResourceRequestedEventHandler, &WebView2Host::serve)
                                      .Get(),
                                  &token);
  view_->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler>(IID_ICoreWebView2NavigationStartingEventHandler,
                                                           &WebView2Host::onNavigationStarting)
          .Get(),
      &token);
  view_->add_NavigationCompleted(
      handler<ICoreWebView2NavigationCompletedEventHandler>(IID_ICoreWebView2NavigationCompletedEventHandler,
                                                            &WebView2Host::onNavigationCompleted)
          .Get(),
      &token);
  view_->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                    IID_ICoreWebView2NewWindowRequestedEventHandler, &WebView2Host::refuseNewWindow)
                                    .Get(),
                                &token);
  view_->add_ScriptDialogOpening(handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                                     IID_ICoreWebView2ScriptDialogOpeningEventHandler, &WebView2Host::onScriptDialog)
                                     .Get(),
                                 &token);
  view_->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(IID_ICoreWebView2ProcessFailedEventHandler,
                                                                           &WebView2Host::onProcessFailed)
                               .Get(),
                           &token);
}

void WebView2Host::configureSettings() {
  ComPtr<ICoreWebView2Settings> settings;
  // Without settings the view goes on with the runtime's defaults.
  if (FAILED(view_->get_Settings(&settings))) return;
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  // With the default dialogs off, the runtime raises ScriptDialogOpening, which onScriptDialog()
  // handles.
  settings->put_AreDefaultScriptDialogsEnabled(FALSE);
  // F5 and Ctrl+R would reload the page under the player, Ctrl+P print it, Ctrl+F search it.
  ComPtr<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(
          settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.GetAddressOf())))) {
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
}

HRESULT WebView2Host::onProcessFailed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* failed) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  failed->get_ProcessFailedKind(&kind);
  // Kinds tested neither here nor below, such as a failed GPU process, need no action and leave
  // the window running.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    return stop(runtimeStopped("the WebView2 browser process"));
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
      kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    if (reloadedAfterRendererFailure_) return stop(runtimeStopped("the WebView2 renderer"));
    // Set before the reload, so a renderer that fails again while the flag is set ends the window
    // instead of reloading in a loop.
    reloadedAfterRendererFailure_ = true;
    if (const HRESULT reloaded = view_->Reload(); FAILED(reloaded)) {
      return stop(viewFailed("reloading the launcher's page", reloaded));
    }
  }
  return S_OK;
}

void WebView2Host::fitViewToWindow() {
  // WM_SIZE can arrive while the window is being created or shown, before there is a controller;
  // onController() therefore calls this again once it has one.
  if (!controller_ || closed_) return;
  RECT bounds{};
  ::GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

HRESULT WebView2Host::stop(WindowFailure failure) {
  // The first failure is kept, so that later ones that follow from it do not hide the cause. S_OK
  // goes back to the runtime because the failure travels in failure_ instead.
  if (!failure_) failure_ = std::move(failure);
  close();
  return S_OK;
}

void WebView2Host::close() {
  if (closed_) return;
  // Set before anything else: hiding the window sends messages straight to handle(), and onClose
  // runs the owner's code, so a nested close() must return at once. The window is only hidden
  // here, as the view still has it as its parent; the destructor destroys it.
  closed_ = true;
  calls_.close();
  tasks_->close();
  ::ShowWindow(window_, SW_HIDE);
  if (options_.onClose) options_.onClose();
  ::PostQuitMessage(0);
}

void WebView2Host::releaseView() {
  // Waiting dialogs hold the view's event arguments and deferrals, so they go first. The
  // controller is then closed explicitly before the references are dropped.
  waitingDialogs_.clear();
  if (controller_) controller_->Close();
  view_.Reset();
  controller_.Reset();
  environment_.Reset();
}

void WebView2Host::awaitPendingCreations() {
  // At most about ten seconds. The count can only fall meanwhile, since onEnvironment() starts no
  // controller once closed_ is set. The 100 ms wait below makes the loop look at the deadline even
  // when no message comes.
  const ULONGLONG deadline = ::GetTickCount64() + 10000;
  while (pendingCreations_ > 0 && ::GetTickCount64() < deadline) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG message;
    // The queue is emptied completely, because the wait above does not wake for messages that were
    // already queued when it was last looked at.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
}

LRESULT WebView2Host::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: fitViewToWindow(); return 0;
    case WM_MOVE:
      if (controller_ && !closed_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      // Windows suggests a rectangle scaled for the new DPI. Taking it changes the size, and the
      // WM_SIZE that follows refits the view.
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    // Not passed to DefWindowProcW, which would destroy the window while the view is still
    // attached.
    case WM_CLOSE: close(); return 0;
    case kTasksWaiting:
      // take() empties the queue under its lock and the tasks run outside it, so a task may post
      // another without a deadlock. Each post sends its own message: after three quick posts, the
      // first message can run all three tasks and the other two find nothing. If one task closes
      // the window, the rest of the batch still runs, but those from poster() then see the open
      // flag down and do nothing.
      for (const PageCalls::Task& task : tasks_->take()) task();
      return 0;
    case kDialogWaiting: showWaitingDialogs(); return 0;
    case kDragRequested: startDrag(); return 0;
    default: return ::DefWindowProcW(window_, message, wParam, lParam);
  }
}

LRESULT CALLBACK WebView2Host::onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* host = static_cast<WebView2Host*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Set here because messages sent during CreateWindowExW already reach handle(), which uses
    // window_ before createWindow() has its result.
    host->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
  }
  auto* host = reinterpret_cast<WebView2Host*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE, such as WM_GETMINMAXINFO, find no host and get the
  // default handling.
  return host != nullptr ? host->handle(message, wParam, lParam) : ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace launcher::ui::win32
