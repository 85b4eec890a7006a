#pragma once

// The message boxes a program under test shows: found by its process, read
// as the player reads them.

#include <windows.h>

#include <cstdint>
#include <string>

namespace launcher::test {

// The process's visible top-level window of a class, or null.
inline HWND visibleWindowOf(int64_t pid, const std::wstring& windowClass) {
  struct Search {
    DWORD pid;
    const std::wstring& windowClass;
    HWND found = nullptr;
  } search{static_cast<DWORD>(pid), windowClass};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t className[64] = {};
        ::GetClassNameW(window, className, 64);
        if (owner != search->pid || !::IsWindowVisible(window) || className != search->windowClass) return TRUE;
        search->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The process's visible message box, or null.
inline HWND messageBoxOf(int64_t pid) { return visibleWindowOf(pid, L"#32770"); }

inline std::wstring textOf(HWND window) {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The box's message: the text of its static control that is not the icon.
inline std::wstring messageOf(HWND box) {
  std::wstring message;
  for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[32] = {};
    ::GetClassNameW(child, className, 32);
    if (std::wstring(className) == L"Static") message += textOf(child);
  }
  return message;
}

}  // namespace launcher::test
