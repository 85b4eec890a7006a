// The WebView2 host's page traffic: navigation, the packed page, the page's calls and their answers.

#include "ui/win32/webview2_host.h"

#include <shlwapi.h>

#include "platform/windows/win32.h"
#include "ui/bridge.h"
#include "ui/packed_files.h"

namespace launcher::ui::win32 {

using platform::win32::toWide;

HRESULT WebView2Host::onNavigationStarting(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* navigation) {
  CoTaskText uri;
  navigation->get_Uri(&uri.text);
  // Only URLs of the page's own origin may load. Each one let through starts a new document
  // number, which is how settle() later recognises answers meant for a page that has been
  // replaced.
  if (!pagePathOf(uri.utf8())) {
    navigation->put_Cancel(TRUE);
  } else {
    ++document_;
  }
  return S_OK;
}

HRESULT WebView2Host::onNavigationCompleted(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* navigation) {
  BOOL succeeded = FALSE;
  navigation->get_IsSuccess(&succeeded);
  // Starts as unknown so that a status that could not be read still counts as a failure, not as a
  // cancellation.
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  navigation->get_WebErrorStatus(&status);
  // Cancelled: another site the window refused, or a reload over a load.
  if (!succeeded && status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return stop(pageFailed(status));
  return S_OK;
}

HRESULT WebView2Host::refuseNewWindow(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* request) {
  // Marked handled with no window supplied, the request opens nothing.
  request->put_Handled(TRUE);
  return S_OK;
}

HRESULT WebView2Host::serve(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* request) {
  ComPtr<ICoreWebView2WebResourceRequest> asked;
  request->get_Request(&asked);
  CoTaskText uri;
  asked->get_Uri(&uri.text);
  const std::optional<std::string> path = pagePathOf(uri.utf8());
  std::string document;
  // A URL outside the page's origin goes in with no site and an empty path, so every request still
  // gets its response from the same call.
  const PageResponse page =
      calls_.serve(path ? options_.site : nullptr, path.value_or(""), options_.answerAhead, document);
  const ComPtr<IStream> content =
      adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  environment_->CreateWebResourceResponse(content.Get(), page.status, toWide(page.reason).c_str(),
                                          toWide("Content-Type: " + std::string(page.contentType)).c_str(), &response);
  request->put_Response(response.Get());
  return S_OK;
}

HRESULT WebView2Host::receive(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* message) {
  CoTaskText json;
  if (FAILED(message->get_WebMessageAsJson(&json.text))) return S_OK;
  auto posted = Bridge::parsePosted(json.utf8());
  if (!posted) return S_OK;  // nothing to answer: the message has no number
  // The document number is copied now, not read when the answer comes: a call posted by document 1
  // and answered after a reload carries 1 while document_ is 2, and settle() drops it.
  calls_.route(posted->call, [this, document = document_, id = posted->id](const std::string& answer) {
    settle({document, id, answer});
  });
  return S_OK;
}

void WebView2Host::settle(const PageAnswer& answer) {
  // An answer can come after the view has gone or closing has begun; the page's numbering is per
  // document, so a late one must not reach its successor.
  if (!view_ || closed_ || answer.document != document_) return;
  view_->PostWebMessageAsJson(toWide(Bridge::postedAnswer(answer.id, answer.text)).c_str());
}

}  // namespace launcher::ui::win32
