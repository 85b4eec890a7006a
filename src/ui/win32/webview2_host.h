#pragma once

// The WebView2 window host, one class in three files by what each part does:
// its life (webview2_host.cpp: the window, the view's creation, closing and
// the window's messages), the page's traffic (webview2_page_traffic.cpp:
// navigation, the packed page, the page's calls and answers) and what it
// asks of the desktop (webview2_dialogs.cpp: confirmations, the clipboard,
// dragging). webview2_window.cpp starts it.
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

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ui/page_calls.h"
#include "ui/win32/com_callback.h"
#include "ui/win32/webview2_loader.h"
#include "ui/win32/window_failure.h"
#include "ui/window.h"
#include "ui/window_placement.h"

namespace launcher::ui::win32 {

using Microsoft::WRL::ComPtr;

constexpr wchar_t kWindowClass[] = L"ZentarvikLauncherWindow";
constexpr UINT kTasksWaiting = WM_APP + 1;
constexpr UINT kDialogWaiting = WM_APP + 3;
constexpr UINT kDragRequested = WM_APP + 4;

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
        textScale_(systemTextScale()),
        createEnvironment_(createEnvironment),
        tasks_(std::make_shared<WindowTasks>()),
        calls_(methods, runtime_, [tasks = tasks_](PageCalls::Task task) { tasks->post(std::move(task)); }) {
    bindRuntime();
  }
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;
  ~WebView2Host();

  // Shows the window and runs its loop until it closes; a window that could
  // not show the page tells the player why and fails.
  Result<void> run();

  // Windows' text size (Settings, Accessibility: 100 to 225 %), as a factor;
  // 1 when the player never set it. The page is zoomed by it and the window
  // grows by it, so the layout stays the designed one with larger text.
  static double systemTextScale();

 private:
  // A runtime callback bound to a member through a weak pointer to the host.
  template <class Interface, class... Arguments>
  ComPtr<Interface> handler(const IID& iid, HRESULT (WebView2Host::*member)(Arguments...)) {
    return callback<Interface, Arguments...>(iid, [host = weak_from_this(), member](Arguments... arguments) -> HRESULT {
      const std::shared_ptr<WebView2Host> alive = host.lock();
      return alive ? ((*alive).*member)(arguments...) : S_OK;
    });
  }
  std::wstring dataFolder() const { return options_.dataFolder.wstring(); }

  // --- its life: webview2_host.cpp ---
  void bindRuntime();
  Result<void> createWindow();
  ScreenRect placeOnMonitorOfCursor() const;
  HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT onController(HRESULT result, ICoreWebView2Controller* controller);
  HRESULT onScriptAdded(HRESULT result, LPCWSTR);
  void configureView();
  void configureSettings();
  // A renderer that exits takes the page with it: one reload brings it back.
  // The browser process ending takes the whole view.
  HRESULT onProcessFailed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* failed);
  void fitViewToWindow();
  HRESULT stop(WindowFailure failure);
  // Closing: the window goes at once; the view is closed once the loop has
  // ended, outside any of the runtime's events, and calls still running are
  // awaited by the destructor.
  void close();
  void releaseView();
  // A creation the runtime has not finished holds a handler of ours and
  // would deliver it through this thread's loop; let it come, bounded, so
  // that what it brings is released before the loader goes.
  void awaitPendingCreations();
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // --- the page's traffic: webview2_page_traffic.cpp ---
  // The window shows the packed page and nothing else: no other site ever
  // gets the bridge. Each navigation of the page makes a new document,
  // which the previous one's answers must never reach.
  HRESULT onNavigationStarting(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* navigation);
  HRESULT onNavigationCompleted(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* navigation);
  HRESULT refuseNewWindow(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* request);
  // The packed page (and its 404) for a request to the page's origin.
  HRESULT serve(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* request);
  HRESULT receive(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* message);
  // A reloaded page numbers its calls from 0 again: an answer meant for the
  // previous document would settle a different call of the new one.
  void settle(const PageAnswer& answer);

  // --- what it asks of the desktop: webview2_dialogs.cpp ---
  // The system's own confirmation box, in the launcher's name, instead of
  // the engine's; shown from the window's loop once this handler returned.
  HRESULT onScriptDialog(ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* dialog);
  void showWaitingDialogs();
  void setClipboard(const std::string& text);
  // The system's move loop runs until the button is released: from the
  // window's own loop, never inside the runtime's message event.
  void startDrag();

  const WindowOptions& options_;
  const double textScale_;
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

}  // namespace launcher::ui::win32
