// HTTP GET on WinHTTP: the system's proxy settings and certificate store.

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/text_format.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace launcher::platform {
namespace {

constexpr size_t kChunkSize = 64 * 1024;

struct InternetClose {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetClose>;

Error httpError(std::string_view operation, const std::string& url) {
  return win32::lastWindowsError(operation, url);
}

// The request's handle, which a stop request closes from another thread:
// WinHTTP then ends the blocking call in progress. Closed exactly once.
class CancellableRequest {
 public:
  explicit CancellableRequest(HINTERNET handle) : handle_(handle) {}
  ~CancellableRequest() { close(); }
  HINTERNET get() const { return handle_; }
  void cancel() {
    cancelled_ = true;
    close();
  }
  bool cancelled() const { return cancelled_; }

 private:
  void close() {
    std::call_once(closed_, [this] { ::WinHttpCloseHandle(handle_); });
  }
  HINTERNET handle_;
  std::once_flag closed_;
  std::atomic<bool> cancelled_{false};
};

std::optional<std::wstring> queryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

std::optional<int64_t> contentLength(HINTERNET request) {
  const auto text = queryText(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text || text->empty()) return std::nullopt;
  try {
    return static_cast<int64_t>(std::stoll(*text));
  } catch (...) {
    return std::nullopt;
  }
}

Internet openSession() {
  // The system's proxy, as the player's browser sees it; older systems know only the configured one.
  HINTERNET session = ::WinHttpOpen(L"ZentarvikLauncher", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session = ::WinHttpOpen(L"ZentarvikLauncher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return Internet(session);
}

Error cancelledTransfer() { return Error("transfer cancelled", std::make_error_code(std::errc::operation_canceled)); }

// Reads what has arrived, never waiting to fill the buffer: a slow server's
// bytes reach the sink as they come, and a stop is seen between them.
// A body that ends before its announced length is a failure: WinHTTP reports
// a connection the server closed early as the body's end.
Result<void> readBody(CancellableRequest& request, const SystemHttpRequest& spec, std::optional<int64_t> length) {
  std::array<char, kChunkSize> buffer;
  int64_t received = 0;
  while (true) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request.get(), &available)) {
      return fail(httpError("WinHttpQueryDataAvailable", spec.url));
    }
    if (available == 0) break;
    // Closing the handle ends a wait on Windows; Wine finishes it first.
    if (request.cancelled()) return fail(cancelledTransfer());
    DWORD count = 0;
    const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
    if (!::WinHttpReadData(request.get(), buffer.data(), wanted, &count)) {
      return fail(httpError("WinHttpReadData", spec.url));
    }
    if (count == 0) break;
    received += count;
    if (spec.onBody) {
      if (auto taken = spec.onBody(std::string_view(buffer.data(), count)); !taken) return taken;
    }
  }
  if (length && received < *length) {
    return fail(errorf("transfer closed with %d bytes remaining to read", *length - received));
  }
  return {};
}

}  // namespace

Result<void> systemHttpGet(const SystemHttpRequest& spec) {
  const std::wstring url = win32::toWide(spec.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return fail(httpError("WinHttpCrackUrl", spec.url));
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  const Internet session = openSession();
  if (!session) return fail(httpError("WinHttpOpen", spec.url));
  const int connectMs = static_cast<int>(spec.connectTimeout.count() * 1000);
  const int stallMs = static_cast<int>(spec.stallTimeout.count() * 1000);
  ::WinHttpSetTimeouts(session.get(), connectMs, connectMs, stallMs, stallMs);
  const Internet connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(httpError("WinHttpConnect", spec.url));
  HINTERNET opened = ::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (opened == nullptr) return fail(httpError("WinHttpOpenRequest", spec.url));
  CancellableRequest request(opened);
  std::stop_callback cancelOnStop(spec.stop, [&request] { request.cancel(); });
  const auto cancelledOr = [&](Error error) -> Result<void> {
    if (request.cancelled()) return fail(cancelledTransfer());
    return fail(std::move(error));
  };

  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
  DWORD redirects = static_cast<DWORD>(spec.maxRedirects);
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof(redirects));

  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return cancelledOr(httpError("WinHttpSendRequest", spec.url));
  }
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
    return cancelledOr(httpError("WinHttpReceiveResponse", spec.url));
  }
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return cancelledOr(httpError("WinHttpQueryHeaders", spec.url));
  }
  const std::string phrase = win32::toUtf8(queryText(request.get(), WINHTTP_QUERY_STATUS_TEXT).value_or(L""));
  const std::optional<int64_t> length = contentLength(request.get());
  auto readIt = spec.onHead ? spec.onHead(static_cast<long>(status), phrase, length)
                            : Result<bool>(true);
  if (!readIt) return fail(readIt.error());
  if (!*readIt) return {};
  if (auto read = readBody(request, spec, length); !read) {
    if (request.cancelled()) return cancelledOr(read.error());
    return read;
  }
  return {};
}

}  // namespace launcher::platform
