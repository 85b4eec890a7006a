// What the WebView2 host asks of the desktop: the page's confirmations, the clipboard, the window's drag.

#include "ui/win32/webview2_host.h"

#include <cstring>

#include "platform/windows/win32.h"

namespace launcher::ui::win32 {

using platform::win32::toWide;

HRESULT WebView2Host::onScriptDialog(ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* dialog) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
  dialog->get_Kind(&kind);
  // Other kinds return without Accept, which the runtime takes as a dismissed dialog.
  if (kind != COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM) return S_OK;
  WaitingDialog waiting{dialog, nullptr};
  // The deferral keeps the page waiting after this handler returns; without it confirm() would be
  // answered before the player was asked.
  if (FAILED(dialog->GetDeferral(&waiting.deferral))) return S_OK;
  waitingDialogs_.push_back(std::move(waiting));
  ::PostMessageW(window_, kDialogWaiting, 0, 0);
  return S_OK;
}

void WebView2Host::showWaitingDialogs() {
  while (!waitingDialogs_.empty() && !closed_) {
    // Taken off the queue before the box opens: the box runs a message loop, which can enter this
    // function again, and the nested call must not find the same dialog.
    WaitingDialog waiting = std::move(waitingDialogs_.front());
    waitingDialogs_.pop_front();
    CoTaskText message;
    waiting.dialog->get_Message(&message.text);
    if (::MessageBoxW(window_, message.text != nullptr ? message.text : L"", toWide(options_.title).c_str(),
                      MB_OKCANCEL | MB_ICONQUESTION) == IDOK &&
        !closed_) {
      waiting.dialog->Accept();
    }
    // Completing without Accept makes confirm() return false. The window may have closed while the
    // box was up, so closed_ is read again.
    if (!closed_) waiting.deferral->Complete();
  }
}

void WebView2Host::setClipboard(const std::string& text) {
  const std::wstring wide = toWide(text);
  if (!::OpenClipboard(window_)) return;
  ::EmptyClipboard();
  // Room for the terminating null too: "ab" needs three wchar_t, 6 bytes on Windows.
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

void WebView2Host::startDrag() {
  // The request was posted, so the window may have closed before it arrived.
  if (closed_) return;
  ::ReleaseCapture();
  ::SendMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

}  // namespace launcher::ui::win32
