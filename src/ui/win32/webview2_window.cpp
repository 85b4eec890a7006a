// The window host on Win32 and WebView2.
//
// Threads: the window, the web view and every WebView2 callback live on the
// thread that runs the window (a COM single-threaded apartment). The page's
// calls go through PageCalls, whose answers wait in a queue of tasks that
// the window's thread empties when it is told (a posted message); answers
// meant for a page since replaced are dropped.
//
// The runtime calls back only through the window thread's loop, and a
// handler must return before the next one runs: whatever runs a loop of its
// own (a message box, the window's move loop) is posted to the window and
// runs from its loop instead.
//
// What can't run on the machines that build this (the web runtime itself)
// is kept to the calls WebView2 needs; the decisions (where the window goes,
// which addresses are the page's, what travels over the bridge) are in the
// portable files beside this one.

#include <windows.h>
// Before WebView2.h: this file defines the interface identifiers it uses.
#include <initguid.h>
#include <WebView2.h>
#include <shellscalingapi.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/path_text.h"
// The one include of the Windows platform layer from above it: the host
// speaks Win32 itself and needs the same UTF-16 conversions and errors.
#include "platform/windows/win32.h"
#include "ui/bridge.h"
#include "ui/packed_files.h"
#include "ui/page_calls.h"
#include "ui/win32/com_callback.h"
#include "ui/win32/webview2_loader.h"
#include "ui/win32/window_failure.h"
#include "ui/window.h"
#include "ui/window_placement.h"

namespace launcher::ui {
namespace {

using Microsoft::WRL::ComPtr;
using platform::win32::toWide;
using namespace win32;

constexpr wchar_t kWindowClass[] = L"ZentarvikLauncherWindow";
constexpr UINT kTasksWaiting = WM_APP + 1;
constexpr UINT kDialogWaiting = WM_APP + 3;
constexpr UINT kDragRequested = WM_APP + 4;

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

// An answer to one of the page's calls, for the document that asked it.
struct PageAnswer {
  uint64_t document = 0;
  uint64_t id = 0;
  std::string text;
};

// Tasks on their way to the window's thread from any other, and the window
// they wake. `window` is null once the window has closed: tasks are dropped.
struct WindowTasks {
  std::mutex lock;
  HWND window = nullptr;
  std::deque<PageCalls::Task> tasks;

  void post(PageCalls::Task task) {
    std::lock_guard<std::mutex> guard(lock);
    if (window == nullptr) return;
    tasks.push_back(std::move(task));
    ::PostMessageW(window, kTasksWaiting, 0, 0);
  }
  std::deque<PageCalls::Task> take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(tasks, {});
  }
  void close() {
    std::lock_guard<std::mutex> guard(lock);
    window = nullptr;
    tasks.clear();
  }
};

// A confirm() the page is waiting on: answered from the window's own loop,
// never inside the runtime's event.
struct WaitingDialog {
  ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> dialog;
  ComPtr<ICoreWebView2Deferral> deferral;
};

// Owned by a shared pointer: every callback the runtime holds reaches the
// host through a weak one, so a callback that comes late finds no host
// rather than a destroyed one.
class WebView2Host : public std::enable_shared_from_this<WebView2Host> {
 public:
  WebView2Host(const WindowOptions& options, const MethodRegistry& methods,
               WebView2Loader::CreateEnvironment createEnvironment)
      : options_(options),
        createEnvironment_(createEnvironment),
        tasks_(std::make_shared<WindowTasks>()),
        calls_(methods, runtime_, [tasks = tasks_](PageCalls::Task task) { tasks->post(std::move(task)); }) {
    bindRuntime();
  }
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  ~WebView2Host() {
    calls_.stop();
    tasks_->close();
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (background_ != nullptr) ::DeleteObject(background_);
  }

  Result<void> run() {
    if (auto created = createWindow(); !created) return created;
    if (options_.onStart) {
      options_.onStart([post = calls_.poster(), this] { post([this] { close(); }); });
    }
    const HRESULT asked = createEnvironment_(
        nullptr, dataFolder().empty() ? nullptr : dataFolder().c_str(), nullptr,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, &WebView2Host::onEnvironment)
            .Get());
    if (FAILED(asked)) return fail(environmentFailed(asked, options_.dataFolder).error);
    ++pendingCreations_;
    ::ShowWindow(window_, SW_SHOW);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    releaseView();
    awaitPendingCreations();
    if (failure_) {
      tellPlayer(*failure_, options_.title);
      return fail(failure_->error);
    }
    return {};
  }

 private:
  // A runtime callback bound to a member through a weak pointer to the host.
  template <class Interface, class... Arguments>
  ComPtr<Interface> handler(const IID& iid, HRESULT (WebView2Host::*member)(Arguments...)) {
    return callback<Interface, Arguments...>(
        iid, [host = weak_from_this(), member](Arguments... arguments) -> HRESULT {
          const std::shared_ptr<WebView2Host> alive = host.lock();
          return alive ? ((*alive).*member)(arguments...) : S_OK;
        });
  }

  std::wstring dataFolder() const { return options_.dataFolder.wstring(); }

  void bindRuntime() {
    runtime_.bind("ClipboardSetText", [this](std::string text) { setClipboard(text); });
    runtime_.bind("WindowStartDrag", [this] { ::PostMessageW(window_, kDragRequested, 0, 0); });
    runtime_.bind("Quit", [this] { close(); });
    // The window paints the page's background colour until the page draws: nothing to switch, only to tell.
    runtime_.bind("PagePainted", [this] {
      if (options_.onPageDrawn) options_.onPageDrawn();
    });
  }

  Result<void> createWindow() {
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
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return fail(platform::win32::lastWindowsError("RegisterClassExW", "window class"));
    }
    const ScreenRect place = placeOnMonitorOfCursor();
    const DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | (options_.resizable ? WS_THICKFRAME : 0) |
                        (options_.frameless ? 0 : WS_CAPTION);
    window_ = ::CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, toWide(options_.title).c_str(), style, place.left,
                                place.top, place.width, place.height, nullptr, nullptr, instance, this);
    if (window_ == nullptr) return fail(platform::win32::lastWindowsError("CreateWindowExW", options_.title));
    std::lock_guard<std::mutex> guard(tasks_->lock);
    tasks_->window = window_;
    return {};
  }

  ScreenRect placeOnMonitorOfCursor() const {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    const HMONITOR monitor = ::MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(monitor, &info);
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY))) dpiX = 96;
    const RECT& work = info.rcWork;
    return centredWindow({work.left, work.top, work.right - work.left, work.bottom - work.top}, options_.width,
                         options_.height, dpiX);
  }

  HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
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

  HRESULT onController(HRESULT result, ICoreWebView2Controller* controller) {
    --pendingCreations_;
    if (closed_) {
      if (controller != nullptr) controller->Close();
      return S_OK;
    }
    if (FAILED(result) || controller == nullptr) return stop(viewFailed("creating the WebView2 view", result));
    controller_ = controller;
    if (const HRESULT got = controller_->get_CoreWebView2(&view_); FAILED(got) || !view_) {
      return stop(viewFailed("getting the WebView2 view", FAILED(got) ? got : E_POINTER));
    }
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

  HRESULT onScriptAdded(HRESULT result, LPCWSTR) {
    if (closed_) return S_OK;
    if (FAILED(result)) return stop(viewFailed("adding the launcher's script", result));
    const HRESULT navigated = view_->Navigate((toWide(std::string(kPageOrigin)) + L"/index.html").c_str());
    if (FAILED(navigated)) return stop(viewFailed("navigating to the launcher's page", navigated));
    return S_OK;
  }

  void configureView() {
    ComPtr<ICoreWebView2Controller2> controller2;
    // By its IID: MinGW knows no __uuidof for the SDK's interfaces.
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                              reinterpret_cast<void**>(controller2.GetAddressOf())))) {
      // WebView2 takes a fully transparent or a fully opaque background only.
      const bool transparent = options_.transparentWebView && options_.background.alpha < 255;
      controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{transparent ? BYTE{0} : BYTE{255},
                                                                 options_.background.red, options_.background.green,
                                                                 options_.background.blue});
    }
    controller_->put_ZoomFactor(options_.zoom);
    configureSettings();
    EventRegistrationToken token{};
    view_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(IID_ICoreWebView2WebMessageReceivedEventHandler,
                                                             &WebView2Host::receive)
            .Get(),
        &token);
    view_->AddWebResourceRequestedFilter((toWide(std::string(kPageOrigin)) + L"/*").c_str(),
                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(IID_ICoreWebView2WebResourceRequestedEventHandler,
                                                               &WebView2Host::serve)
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
    view_->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler>(IID_ICoreWebView2NewWindowRequestedEventHandler,
                                                             &WebView2Host::refuseNewWindow)
            .Get(),
        &token);
    view_->add_ScriptDialogOpening(
        handler<ICoreWebView2ScriptDialogOpeningEventHandler>(IID_ICoreWebView2ScriptDialogOpeningEventHandler,
                                                              &WebView2Host::onScriptDialog)
            .Get(),
        &token);
    view_->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler>(IID_ICoreWebView2ProcessFailedEventHandler,
                                                        &WebView2Host::onProcessFailed)
            .Get(),
        &token);
  }

  void configureSettings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view_->get_Settings(&settings))) return;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    // F5 and Ctrl+R would reload the page under the player, Ctrl+P print it, Ctrl+F search it.
    ComPtr<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                           reinterpret_cast<void**>(settings3.GetAddressOf())))) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }

  // The window shows the packed page and nothing else: no other site ever
  // gets the bridge. Each navigation of the page makes a new document,
  // which the previous one's answers must never reach.
  HRESULT onNavigationStarting(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* navigation) {
    CoTaskText uri;
    navigation->get_Uri(&uri.text);
    if (!pagePathOf(uri.utf8())) {
      navigation->put_Cancel(TRUE);
    } else {
      ++document_;
    }
    return S_OK;
  }

  HRESULT onNavigationCompleted(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* navigation) {
    BOOL succeeded = FALSE;
    navigation->get_IsSuccess(&succeeded);
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    navigation->get_WebErrorStatus(&status);
    // Cancelled: another site the window refused, or a reload over a load.
    if (!succeeded && status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return stop(pageFailed(status));
    return S_OK;
  }

  // A renderer that exits takes the page with it: one reload brings it back.
  // The browser process ending takes the whole view.
  HRESULT onProcessFailed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* failed) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    failed->get_ProcessFailedKind(&kind);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      return stop(runtimeStopped("the WebView2 browser process"));
    }
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      if (reloadedAfterRendererFailure_) return stop(runtimeStopped("the WebView2 renderer"));
      reloadedAfterRendererFailure_ = true;
      if (const HRESULT reloaded = view_->Reload(); FAILED(reloaded)) {
        return stop(viewFailed("reloading the launcher's page", reloaded));
      }
    }
    return S_OK;
  }

  HRESULT refuseNewWindow(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* request) {
    request->put_Handled(TRUE);
    return S_OK;
  }

  // The system's own confirmation box, in the launcher's name, instead of
  // the engine's; shown from the window's loop once this handler returned.
  HRESULT onScriptDialog(ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* dialog) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
    dialog->get_Kind(&kind);
    if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM) return S_OK;
    WaitingDialog waiting{dialog, nullptr};
    if (FAILED(dialog->GetDeferral(&waiting.deferral))) return S_OK;
    waitingDialogs_.push_back(std::move(waiting));
    ::PostMessageW(window_, kDialogWaiting, 0, 0);
    return S_OK;
  }

  void showWaitingDialogs() {
    while (!waitingDialogs_.empty() && !closed_) {
      WaitingDialog waiting = std::move(waitingDialogs_.front());
      waitingDialogs_.pop_front();
      CoTaskText message;
      waiting.dialog->get_Message(&message.text);
      if (::MessageBoxW(window_, message.text != nullptr ? message.text : L"", toWide(options_.title).c_str(),
                        MB_OKCANCEL | MB_ICONQUESTION) == IDOK &&
          !closed_) {
        waiting.dialog->Accept();
      }
      if (!closed_) waiting.deferral->Complete();
    }
  }

  HRESULT serve(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* request) {
    ComPtr<ICoreWebView2WebResourceRequest> asked;
    request->get_Request(&asked);
    CoTaskText uri;
    asked->get_Uri(&uri.text);
    const std::optional<std::string> path = pagePathOf(uri.utf8());
    const PageResponse page = pageResponse(path ? options_.site : nullptr, path.value_or(""));
    const ComPtr<IStream> content = adopt(
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    environment_->CreateWebResourceResponse(content.Get(), page.status, toWide(page.reason).c_str(),
                                            toWide("Content-Type: " + std::string(page.contentType)).c_str(),
                                            &response);
    request->put_Response(response.Get());
    return S_OK;
  }

  HRESULT receive(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* message) {
    CoTaskText json;
    if (FAILED(message->get_WebMessageAsJson(&json.text))) return S_OK;
    auto posted = Bridge::parsePosted(json.utf8());
    if (!posted) return S_OK;  // nothing to answer: the message has no number
    calls_.route(posted->call, [this, document = document_, id = posted->id](const std::string& answer) {
      settle({document, id, answer});
    });
    return S_OK;
  }

  // A reloaded page numbers its calls from 0 again: an answer meant for the
  // previous document would settle a different call of the new one.
  void settle(const PageAnswer& answer) {
    if (!view_ || closed_ || answer.document != document_) return;
    view_->PostWebMessageAsJson(toWide(Bridge::postedAnswer(answer.id, answer.text)).c_str());
  }


  void setClipboard(const std::string& text) {
    const std::wstring wide = toWide(text);
    if (!::OpenClipboard(window_)) return;
    ::EmptyClipboard();
    const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (void* locked = memory != nullptr ? ::GlobalLock(memory) : nullptr) {
      std::memcpy(locked, wide.c_str(), bytes);
      ::GlobalUnlock(memory);
      // The clipboard owns the memory once it takes it.
      if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) ::GlobalFree(memory);
    }
    ::CloseClipboard();
  }

  // The system's move loop runs until the button is released: from the
  // window's own loop, never inside the runtime's message event.
  void startDrag() {
    if (closed_) return;
    ::ReleaseCapture();
    ::SendMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }

  void fitViewToWindow() {
    if (!controller_ || closed_) return;
    RECT bounds{};
    ::GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
  }

  HRESULT stop(WindowFailure failure) {
    if (!failure_) failure_ = std::move(failure);
    close();
    return S_OK;
  }

  // Closing: the window goes at once; the view is closed once the loop has
  // ended, outside any of the runtime's events, and calls still running are
  // awaited by the destructor.
  void close() {
    if (closed_) return;
    closed_ = true;
    calls_.close();
    tasks_->close();
    ::ShowWindow(window_, SW_HIDE);
    if (options_.onClose) options_.onClose();
    ::PostQuitMessage(0);
  }

  void releaseView() {
    waitingDialogs_.clear();
    if (controller_) controller_->Close();
    view_.Reset();
    controller_.Reset();
    environment_.Reset();
  }

  // A creation the runtime has not finished holds a handler of ours and
  // would deliver it through this thread's loop; let it come, bounded, so
  // that what it brings is released before the loader goes.
  void awaitPendingCreations() {
    const ULONGLONG deadline = ::GetTickCount64() + 10000;
    while (pendingCreations_ > 0 && ::GetTickCount64() < deadline) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
  }

  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_SIZE:
        fitViewToWindow();
        return 0;
      case WM_MOVE:
        if (controller_ && !closed_) controller_->NotifyParentWindowPositionChanged();
        return 0;
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_CLOSE:
        close();
        return 0;
      case kTasksWaiting:
        for (const PageCalls::Task& task : tasks_->take()) task();
        return 0;
      case kDialogWaiting:
        showWaitingDialogs();
        return 0;
      case kDragRequested:
        startDrag();
        return 0;
      default:
        return ::DefWindowProcW(window_, message, wParam, lParam);
    }
  }

  static LRESULT CALLBACK onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* host = static_cast<WebView2Host*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      host->window_ = window;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
    }
    auto* host = reinterpret_cast<WebView2Host*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return host != nullptr ? host->handle(message, wParam, lParam) : ::DefWindowProcW(window, message, wParam, lParam);
  }

  const WindowOptions& options_;
  MethodRegistry runtime_;
  WebView2Loader::CreateEnvironment createEnvironment_;
  std::shared_ptr<WindowTasks> tasks_;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::deque<WaitingDialog> waitingDialogs_;
  std::optional<WindowFailure> failure_;
  int pendingCreations_ = 0;
  uint64_t document_ = 0;
  bool reloadedAfterRendererFailure_ = false;
  bool closed_ = false;
  PageCalls calls_;  // last: its call threads are joined first, while everything they use still exists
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
