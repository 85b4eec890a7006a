// What a window that cannot show the page tells the player, and logs.

#include "ui/win32/window_failure.h"

#include <shellapi.h>

#include <cstdio>

#include "base/path_text.h"
#include "platform/windows/win32.h"

namespace launcher::ui::win32 {
namespace {

using platform::win32::toWide;

// Pairs a cause with two texts: an Error for the log and a wide message for the player. The
// functions that return a WindowFailure show nothing themselves; a caller hands the result to
// tellPlayer when the message should appear. A missing runtime goes another way:
// offerRuntimeDownload puts its question itself and returns just the Error, so no tellPlayer call
// is needed after it.
constexpr wchar_t kRuntimeDownloadPage[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";
constexpr wchar_t kRuntimeMissingText[] =
    L"O Microsoft Edge WebView2 Runtime, necess\u00e1rio para mostrar o launcher, n\u00e3o est\u00e1 instalado "
    L"neste computador.\n\nDeseja abrir a p\u00e1gina de download do WebView2 Runtime no navegador?";

// Eight padded hex digits, the form in which HRESULTs are usually quoted: E_ACCESSDENIED gives
// `0x80070005`, ten characters and a terminator in the 16 available. The cast is there because
// HRESULT is signed while %lX takes an unsigned long.
std::wstring code(HRESULT result) {
  wchar_t text[16] = {};
  std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
  return text;
}

Error failure(std::string_view what, HRESULT result) {
  return platform::win32::windowsError(what, "", static_cast<DWORD>(result));
}

}  // namespace

WindowFailure loaderMissing(Error error) {
  return {std::move(error),
          L"O arquivo WebView2Loader.dll, necess\u00e1rio para mostrar o launcher, n\u00e3o foi encontrado na pasta do "
          L"launcher.\n\nReinstale o launcher."};
}

WindowFailure environmentFailed(HRESULT result, const std::filesystem::path& dataFolder) {
  Error error = failure("creating the WebView2 environment", result);
  // Denied access has a text of its own because the player can act on it: it names the folder to
  // check. Other results show their code instead.
  if (result == E_ACCESSDENIED) {
    return {std::move(error), L"O launcher n\u00e3o tem permiss\u00e3o para usar a pasta de dados da janela:\n" +
                                  dataFolder.wstring() +
                                  L"\n\nVerifique as permiss\u00f5es dessa pasta e abra o launcher de novo."};
  }
  return {std::move(error),
          L"O WebView2 Runtime n\u00e3o p\u00f4de ser iniciado (erro " + code(result) +
              L").\n\nReinicie o computador ou reinstale o WebView2 Runtime e abra o launcher de novo."};
}

// `step` reaches the log alone; the player sees the code.
WindowFailure viewFailed(std::string_view step, HRESULT result) {
  return {failure(step, result),
          L"A janela do launcher n\u00e3o p\u00f4de ser criada (erro " + code(result) +
              L").\n\nFeche e abra o launcher de novo; se o erro continuar, reinicie o computador."};
}

// The status is a WebView2 enum, not an HRESULT, so it is written in decimal and bypasses
// failure() and code().
WindowFailure pageFailed(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  return {Error("loading the launcher's page failed: web error status " + std::to_string(static_cast<int>(status))),
          L"A p\u00e1gina do launcher n\u00e3o p\u00f4de ser carregada (erro " +
              std::to_wstring(static_cast<int>(status)) +
              L").\n\nFeche e abra o launcher de novo; se o erro continuar, reinstale o launcher."};
}

WindowFailure runtimeStopped(std::string_view which) {
  return {Error(std::string(which) + " ended"),
          L"O WebView2 Runtime parou de funcionar.\n\nAbra o launcher de novo; se o erro continuar, reinstale o "
          L"WebView2 Runtime."};
}

void tellPlayer(const WindowFailure& failure, const std::string& title) {
  ::MessageBoxW(nullptr, failure.told.c_str(), toWide(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Yes or No, the same Error comes back: opening the page installs nothing by itself, so this run
// cannot go on.
Error offerRuntimeDownload(const std::string& title) {
  if (::MessageBoxW(nullptr, kRuntimeMissingText, toWide(title).c_str(),
                    MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) == IDYES) {
    SHELLEXECUTEINFOW open{};
    open.cbSize = sizeof(open);
    // The launcher ends right after: the browser must be started before this returns.
    open.fMask = SEE_MASK_NOASYNC;
    open.lpVerb = L"open";
    open.lpFile = kRuntimeDownloadPage;
    open.nShow = SW_SHOWNORMAL;
    ::ShellExecuteExW(&open);
  }
  return Error("the WebView2 Runtime is not installed");
}

}  // namespace launcher::ui::win32
