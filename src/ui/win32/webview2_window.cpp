// The window host on Win32 and WebView2.
//
// Threads: the window, the web view and every WebView2 callback live on the
// thread that runs the window (a COM single-threaded apartment). App calls
// from the page run on a small pool of call threads; their answers wait in a
// queue that the window's thread empties when it is told (a posted message),
// so no call thread ever touches the view. Answers that come after the
// window closed are dropped.
//
// What can't run on the machines that build this (the web runtime itself)
// is kept to the calls WebView2 needs; the decisions (where the window goes,
// which addresses are the page's, what travels over the bridge) are in the
// portable files beside this one.

#include <windows.h>
// Before WebView2.h: this file defines the interface identifiers it uses.
#include <initguid.h>
#include <WebView2.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/path_text.h"
#include "core/sync.h"
// The one include of the Windows platform layer from above it: the host
// speaks Win32 itself and needs the same UTF-16 conversions and errors.
#include "platform/windows/win32.h"
#include "ui/bridge.h"
#include "ui/window.h"
#include "ui/window_placement.h"

namespace launcher::ui {
namespace {

using Microsoft::WRL::ComPtr;
using platform::win32::toUtf8;
using platform::win32::toWide;

constexpr wchar_t kWindowClass[] = L"ZentarvikLauncherWindow";
constexpr UINT kAnswersWaiting = WM_APP + 1;
constexpr UINT kCloseRequested = WM_APP + 2;
constexpr wchar_t kRuntimeDownloadPage[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";
constexpr wchar_t kRuntimeMissingText[] =
    L"O Microsoft Edge WebView2 Runtime, necess\u00e1rio para mostrar o launcher, n\u00e3o est\u00e1 instalado "
    L"neste computador.\n\nDeseja abrir a p\u00e1gina de download do WebView2 Runtime no navegador?";

// A COM callback around a function: WebView2 holds it by reference count.
template <class Interface, class... Arguments>
class Callback final : public Interface {
 public:
  Callback(const IID& iid, std::function<HRESULT(Arguments...)> body) : iid_(iid), body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, iid_)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) std::unique_ptr<Callback> owned(this);
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override { return body_(arguments...); }

 private:
  const IID& iid_;
  std::function<HRESULT(Arguments...)> body_;
  std::atomic<ULONG> references_{1};
};

template <class Interface, class... Arguments>
ComPtr<Interface> callback(const IID& iid, std::type_identity_t<std::function<HRESULT(Arguments...)>> body) {
  ComPtr<Interface> made;
  made.Attach(std::make_unique<Callback<Interface, Arguments...>>(iid, std::move(body)).release());
  return made;
}

// Text that WebView2 allocated for the caller.
struct CoTaskText {
  LPWSTR text = nullptr;
  ~CoTaskText() { ::CoTaskMemFree(text); }
  std::string utf8() const { return text != nullptr ? toUtf8(text) : std::string(); }
};

Error failure(std::string_view what, HRESULT result) {
  return platform::win32::windowsError(what, "", static_cast<DWORD>(result));
}

// WebView2Loader.dll from the executable's own folder, never from the
// search path, where another program could have put its own.
class Loader {
 public:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using RuntimeVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

  static Result<Loader> load() {
    std::wstring executable(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = ::GetModuleFileNameW(nullptr, executable.data(), static_cast<DWORD>(executable.size()))) ==
           executable.size()) {
      executable.resize(executable.size() * 2);
    }
    executable.resize(length);
    const std::filesystem::path dll = std::filesystem::path(executable).parent_path() / L"WebView2Loader.dll";
    Loader loader;
    loader.module_ = ::LoadLibraryW(dll.c_str());
    if (loader.module_ == nullptr) return fail(platform::win32::lastWindowsError("LoadLibraryW", pathText(dll)));
    loader.createEnvironment = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(::GetProcAddress(loader.module_, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.runtimeVersion = reinterpret_cast<RuntimeVersion>(
        reinterpret_cast<void*>(::GetProcAddress(loader.module_, "GetAvailableCoreWebView2BrowserVersionString")));
    if (loader.createEnvironment == nullptr || loader.runtimeVersion == nullptr) {
      return fail(platform::win32::lastWindowsError("GetProcAddress", pathText(dll)));
    }
    return loader;
  }

  Loader() = default;
  Loader(Loader&& other) noexcept
      : createEnvironment(other.createEnvironment),
        runtimeVersion(other.runtimeVersion),
        module_(std::exchange(other.module_, nullptr)) {}
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  Loader& operator=(Loader&&) = delete;
  ~Loader() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  // Whether a WebView2 Runtime (or a Microsoft Edge that serves as one) is installed.
  bool runtimeInstalled() const {
    CoTaskText version;
    return SUCCEEDED(runtimeVersion(nullptr, &version.text)) && version.text != nullptr;
  }

  CreateEnvironment createEnvironment = nullptr;
  RuntimeVersion runtimeVersion = nullptr;

 private:
  HMODULE module_ = nullptr;
};

// The framework would offer to install the runtime; this asks the player
// whether to open its download page, and ends the launcher either way.
Error runtimeMissing(const std::string& title) {
  const std::wstring caption = toWide(title);
  if (::MessageBoxW(nullptr, kRuntimeMissingText, caption.c_str(), MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) ==
      IDYES) {
    ::ShellExecuteW(nullptr, L"open", kRuntimeDownloadPage, nullptr, nullptr, SW_SHOWNORMAL);
  }
  return Error("the WebView2 Runtime is not installed");
}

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

// Answers of app calls on their way to the window's thread, and the window
// they wake. `window` is null once the window has closed.
struct AnswerBox {
  std::mutex lock;
  HWND window = nullptr;
  std::deque<std::pair<uint64_t, std::string>> answers;

  void deliver(uint64_t id, std::string answer) {
    std::lock_guard<std::mutex> guard(lock);
    if (window == nullptr) return;
    answers.emplace_back(id, std::move(answer));
    ::PostMessageW(window, kAnswersWaiting, 0, 0);
  }
  void requestClose() {
    std::lock_guard<std::mutex> guard(lock);
    if (window != nullptr) ::PostMessageW(window, kCloseRequested, 0, 0);
  }
};

class WebView2Host {
 public:
  WebView2Host(const WindowOptions& options, const MethodRegistry& methods, Loader loader)
      : options_(options), bridge_(methods, runtime_), loader_(std::move(loader)), box_(std::make_shared<AnswerBox>()) {
    bindRuntime();
  }
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  ~WebView2Host() {
    closeBox();
    if (controller_) controller_->Close();
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (background_ != nullptr) ::DeleteObject(background_);
    calls_.stopAndJoin();
  }

  Result<void> run() {
    if (auto created = createWindow(); !created) return created;
    if (options_.onStart) {
      options_.onStart([box = box_] { box->requestClose(); });
    }
    const std::wstring dataFolder = options_.dataFolder.empty() ? std::wstring() : options_.dataFolder.wstring();
    const HRESULT started = loader_.createEnvironment(
        nullptr, dataFolder.empty() ? nullptr : dataFolder.c_str(), nullptr,
        callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT result, ICoreWebView2Environment* environment) { return onEnvironment(result, environment); })
            .Get());
    if (FAILED(started)) return fail(failure("CreateCoreWebView2EnvironmentWithOptions", started));
    ::ShowWindow(window_, SW_SHOW);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (startFailure_) return fail(*startFailure_);
    return {};
  }

 private:
  void bindRuntime() {
    runtime_.bind("ClipboardSetText", [this](std::string text) { setClipboard(text); });
    runtime_.bind("WindowStartDrag", [this] { startDrag(); });
    runtime_.bind("Quit", [this] { close(); });
    // The window paints the page's background colour until the page draws; nothing to switch here.
    runtime_.bind("PagePainted", [] {});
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
    std::lock_guard<std::mutex> guard(box_->lock);
    box_->window = window_;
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
    if (FAILED(result) || environment == nullptr) return abandonStart(failure("creating the WebView2 environment", result));
    environment_ = environment;
    return environment_->CreateCoreWebView2Controller(
        window_,
        callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this](HRESULT made, ICoreWebView2Controller* controller) { return onController(made, controller); })
            .Get());
  }

  HRESULT abandonStart(Error error) {
    startFailure_ = std::move(error);
    close();
    return S_OK;
  }

  HRESULT onController(HRESULT result, ICoreWebView2Controller* controller) {
    if (closed_) return S_OK;
    if (FAILED(result) || controller == nullptr) return abandonStart(failure("creating the WebView2 view", result));
    controller_ = controller;
    controller_->get_CoreWebView2(&view_);
    configureView();
    fitViewToWindow();
    controller_->put_IsVisible(TRUE);
    view_->Navigate((toWide(std::string(kPageOrigin)) + L"/index.html").c_str());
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
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(&settings))) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    }
    view_->AddScriptToExecuteOnDocumentCreated(toWide(bridge_.injectedScript(PageChannel::kPostedMessages)).c_str(),
                                               nullptr);
    EventRegistrationToken token{};
    view_->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* message) { return receive(message); })
            .Get(),
        &token);
    view_->AddWebResourceRequestedFilter((toWide(std::string(kPageOrigin)) + L"/*").c_str(),
                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view_->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* request) { return serve(request); })
            .Get(),
        &token);
    // The window shows the packed page and nothing else: no other site ever gets the bridge.
    view_->add_NavigationStarting(
        callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* navigation) {
              CoTaskText uri;
              navigation->get_Uri(&uri.text);
              if (!pagePathOf(uri.utf8())) navigation->put_Cancel(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
    view_->add_NewWindowRequested(
        callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* request) {
              request->put_Handled(TRUE);
              return S_OK;
            })
            .Get(),
        &token);
    view_->add_ScriptDialogOpening(
        callback<ICoreWebView2ScriptDialogOpeningEventHandler, ICoreWebView2*,
                 ICoreWebView2ScriptDialogOpeningEventArgs*>(
            IID_ICoreWebView2ScriptDialogOpeningEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* dialog) { return confirm(dialog); })
            .Get(),
        &token);
  }

  // The system's own confirmation box, in the launcher's name, instead of the engine's.
  HRESULT confirm(ICoreWebView2ScriptDialogOpeningEventArgs* dialog) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
    dialog->get_Kind(&kind);
    if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM) return S_OK;
    CoTaskText message;
    dialog->get_Message(&message.text);
    if (::MessageBoxW(window_, message.text != nullptr ? message.text : L"", toWide(options_.title).c_str(),
                      MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
      dialog->Accept();
    }
    return S_OK;
  }

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* request) {
    ComPtr<ICoreWebView2WebResourceRequest> asked;
    request->get_Request(&asked);
    CoTaskText uri;
    asked->get_Uri(&uri.text);
    const std::optional<std::string> path = pagePathOf(uri.utf8());
    const PackedFile* file = path && options_.site != nullptr ? options_.site->find(*path) : nullptr;
    static constexpr std::string_view kNotFound = "404 Not Found";
    const std::string_view body = file != nullptr ? file->bytes : kNotFound;
    ComPtr<IStream> content;
    content.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    const std::string type(file != nullptr ? mimeTypeFor(file->path) : "text/plain");
    ComPtr<ICoreWebView2WebResourceResponse> response;
    environment_->CreateWebResourceResponse(content.Get(), file != nullptr ? 200 : 404,
                                            file != nullptr ? L"OK" : L"Not Found",
                                            toWide("Content-Type: " + type).c_str(), &response);
    request->put_Response(response.Get());
    return S_OK;
  }

  HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* message) {
    CoTaskText json;
    if (FAILED(message->get_WebMessageAsJson(&json.text))) return S_OK;
    auto posted = Bridge::parsePosted(json.utf8());
    if (!posted) return S_OK;  // nothing to answer: the message has no number
    auto call = Bridge::parse(posted->call);
    if (!call) {
      settle(posted->id, Bridge::failure(call.error()));
    } else if (call->kind == PageCall::Kind::kRuntime) {
      settle(posted->id, bridge_.answer(*call));
    } else {
      calls_.post([this, id = posted->id, call = std::move(*call), box = box_](std::stop_token) {
        box->deliver(id, bridge_.answer(call));
      });
    }
    return S_OK;
  }

  void settle(uint64_t id, const std::string& answer) {
    if (view_ && !closed_) view_->PostWebMessageAsJson(toWide(Bridge::postedAnswer(id, answer)).c_str());
  }

  void settleWaitingAnswers() {
    std::deque<std::pair<uint64_t, std::string>> answers;
    {
      std::lock_guard<std::mutex> guard(box_->lock);
      answers.swap(box_->answers);
    }
    for (const auto& [id, answer] : answers) settle(id, answer);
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

  void startDrag() {
    ::ReleaseCapture();
    ::SendMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }

  void fitViewToWindow() {
    if (!controller_) return;
    RECT bounds{};
    ::GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
  }

  void closeBox() {
    std::lock_guard<std::mutex> guard(box_->lock);
    box_->window = nullptr;
    box_->answers.clear();
  }

  // Closing: the window goes at once; calls still running are awaited by
  // the destructor, after the message loop has ended.
  void close() {
    if (closed_) return;
    closed_ = true;
    closeBox();
    ::ShowWindow(window_, SW_HIDE);
    if (options_.onClose) options_.onClose();
    ::PostQuitMessage(0);
  }

  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_SIZE:
        fitViewToWindow();
        return 0;
      case WM_MOVE:
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        return 0;
      case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_CLOSE:
      case kCloseRequested:
        close();
        return 0;
      case kAnswersWaiting:
        settleWaitingAnswers();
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
  Bridge bridge_;
  Loader loader_;
  std::shared_ptr<AnswerBox> box_;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::optional<Error> startFailure_;
  bool closed_ = false;
  // Enough that one slow call (a check, a stop) never holds back the getters
  // the page polls meanwhile.
  static constexpr size_t kCallThreads = 4;
  WorkerPool calls_{kCallThreads};  // last: joined first, while everything the calls use still exists
};

}  // namespace

Result<void> runWindow(const WindowOptions& options, const MethodRegistry& methods) {
  // Sizes in pixels of each monitor, not scaled by the system.
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  auto loader = Loader::load();
  if (!loader) return fail(loader.error());
  if (!loader->runtimeInstalled()) return fail(runtimeMissing(options.title));
  const ComApartment apartment;
  if (FAILED(apartment.result())) return fail(failure("CoInitializeEx", apartment.result()));
  WebView2Host host(options, methods, std::move(*loader));
  return host.run();
}

}  // namespace launcher::ui
