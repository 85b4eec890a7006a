// System DLLs loaded by name from System32 only.

#include "platform/windows/system_library.h"

#include "platform/platform.h"

namespace launcher::platform {
namespace win32 {

SystemLibrary::SystemLibrary(const wchar_t* file)
    : module_(::LoadLibraryExW(file, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
  if (module_ == nullptr) error_ = ::GetLastError();
}

SystemLibrary::Export SystemLibrary::find(const char* name) {
  if (module_ == nullptr) return Export(nullptr);
  const FARPROC found = ::GetProcAddress(module_, name);
  // Only the first missing export sets error_, so a later miss can't replace its code. It is not
  // cleared by later finds that succeed, which keeps complete() false from then on.
  if (found == nullptr && error_ == 0) error_ = ::GetLastError();
  return Export(found);
}

SystemLibrary::~SystemLibrary() {
  // Pointers obtained through find() may dangle after this, so the object has to outlive their
  // last use.
  if (module_ != nullptr) ::FreeLibrary(module_);
}

}  // namespace win32

void restrictLibrarySearch() { ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace launcher::platform
