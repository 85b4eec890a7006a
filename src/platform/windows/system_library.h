#pragma once

// System DLLs that are not Known DLLs (WinHTTP, BCrypt), loaded at run time
// from the system folder alone. Imported statically, the loader would look
// for them in the program's folder first, where a download or a player may
// have left a DLL of the same name.

#include <windows.h>

namespace launcher::platform::win32 {

class SystemLibrary {
 public:
  // Loads `file` from the system folder; a failure is kept for the callers.
  explicit SystemLibrary(const wchar_t* file);
  ~SystemLibrary();
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Whether the library and every export asked for so far were found.
  bool complete() const { return module_ != nullptr && error_ == 0; }
  // The system's code for the failed load, or for the first export found missing.
  DWORD error() const { return error_; }

  // An export, as the function pointer it is assigned to; null when missing.
  class Export {
   public:
    explicit Export(FARPROC address) : address_(address) {}
    template <typename Function>
    operator Function*() const {
      return reinterpret_cast<Function*>(reinterpret_cast<void*>(address_));
    }

   private:
    FARPROC address_;
  };
  Export find(const char* name);

 private:
  HMODULE module_ = nullptr;
  DWORD error_ = 0;
};

}  // namespace launcher::platform::win32
