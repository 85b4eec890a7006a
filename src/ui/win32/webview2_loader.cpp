// WebView2Loader.dll taken from the program's own folder, never the search path.

#include "ui/win32/webview2_loader.h"

#include <filesystem>
#include <string>
#include <utility>

#include "base/path_text.h"
#include "platform/windows/win32.h"
#include "ui/win32/com_callback.h"

namespace launcher::ui::win32 {
namespace {

// Builds the DLL's path from the running executable's folder, loads it, and looks up the two
// exports the window needs. Those pointers are good only while the module stays loaded, so one
// object owns both: it can be moved but not copied, and its destructor unloads the DLL. Callers
// therefore keep it alive for as long as they use createEnvironment().
std::filesystem::path executableFolder() {
  std::wstring executable(MAX_PATH, L'\0');
  DWORD length = 0;
  // A result equal to the buffer's size means the path was cut short, so the buffer doubles: 260,
  // 520, 1040.
  while ((length = ::GetModuleFileNameW(nullptr, executable.data(), static_cast<DWORD>(executable.size()))) ==
         executable.size()) {
    executable.resize(executable.size() * 2);
  }
  executable.resize(length);
  return std::filesystem::path(executable).parent_path();
}

template <class Function>
Function exported(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

Result<WebView2Loader> WebView2Loader::load() {
  const std::filesystem::path dll = executableFolder() / L"WebView2Loader.dll";
  WebView2Loader loader;
  loader.module_ = ::LoadLibraryW(dll.c_str());
  if (loader.module_ == nullptr) return fail(platform::win32::lastWindowsError("LoadLibraryW", pathText(dll)));
  loader.createEnvironment_ = exported<CreateEnvironment>(loader.module_, "CreateCoreWebView2EnvironmentWithOptions");
  loader.runtimeVersion_ = exported<RuntimeVersion>(loader.module_, "GetAvailableCoreWebView2BrowserVersionString");
  // Both exports or nothing: the early return destroys `loader`, which unloads the DLL again.
  if (loader.createEnvironment_ == nullptr || loader.runtimeVersion_ == nullptr) {
    return fail(platform::win32::lastWindowsError("GetProcAddress", pathText(dll)));
  }
  return loader;
}

// The source's module becomes null, so its destructor frees nothing and the DLL is released once.
WebView2Loader::WebView2Loader(WebView2Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      createEnvironment_(other.createEnvironment_),
      runtimeVersion_(other.runtimeVersion_) {}

WebView2Loader::~WebView2Loader() {
  if (module_ != nullptr) ::FreeLibrary(module_);
}

bool WebView2Loader::runtimeInstalled() const {
  CoTaskText version;
  // A null folder asks for the installed runtime, not one shipped beside the program.
  return SUCCEEDED(runtimeVersion_(nullptr, &version.text)) && version.text != nullptr;
}

}  // namespace launcher::ui::win32
