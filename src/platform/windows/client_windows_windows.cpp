// The game client's top-level windows, through user32.

#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace launcher::platform {
namespace {

// Carries the wanted process into visitWindow and the window found back out, through the one
// parameter EnumWindows passes on.
struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK visitWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  // Owned windows, such as dialogs, are passed over along with hidden ones; TRUE goes on to the
  // next window.
  if (owner != search->pid || !::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  search->found = window;
  return FALSE;
}

HWND findWindow(int64_t pid) {
  Search search{static_cast<DWORD>(pid), nullptr};
  ::EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

// The answer is 0 when the process shows no such window.
WindowId windowForProcess(int64_t pid) { return reinterpret_cast<WindowId>(findWindow(pid)); }

bool bringClientWindowToFront(int64_t pid) {
  HWND window = findWindow(pid);
  if (window == nullptr) return false;
  ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
  // Windows may refuse to change the foreground window, so the outcome is read back.
  return ::GetForegroundWindow() == window;
}

bool connectedToCompositor(int64_t) { return false; }

std::optional<bool> compositorListsWindowOf(std::string_view) { return std::nullopt; }

}  // namespace launcher::platform
