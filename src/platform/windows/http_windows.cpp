// HTTP GET on WinHTTP: the system's proxy settings and certificate store.

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text_format.h"
#include "platform/platform.h"
#include "platform/system_http.h"
#include "platform/windows/system_library.h"
#include "platform/windows/win32.h"

namespace launcher::platform {
namespace {

constexpr size_t kChunkSize = 64 * 1024;
constexpr DWORD kHeadLimit = 100 * 1024;
// The body of an answer nobody reads (a 404's page, a redirect's) is read
// and dropped up to this much: Wine's WinHTTP puts the connection back in
// its pool with whatever of it was left unread, and the next answer on it
// then reads as "an invalid answer".
constexpr int64_t kDrainedBodyLimit = 64 * 1024;

// WinHTTP, from the system folder's winhttp.dll.
struct WinHttp {
  win32::SystemLibrary library{L"winhttp.dll"};
  decltype(&::WinHttpOpen) open = library.find("WinHttpOpen");
  decltype(&::WinHttpConnect) connect = library.find("WinHttpConnect");
  decltype(&::WinHttpOpenRequest) openRequest = library.find("WinHttpOpenRequest");
  decltype(&::WinHttpSetOption) setOption = library.find("WinHttpSetOption");
  decltype(&::WinHttpSetTimeouts) setTimeouts = library.find("WinHttpSetTimeouts");
  decltype(&::WinHttpSendRequest) sendRequest = library.find("WinHttpSendRequest");
  decltype(&::WinHttpReceiveResponse) receiveResponse = library.find("WinHttpReceiveResponse");
  decltype(&::WinHttpQueryHeaders) queryHeaders = library.find("WinHttpQueryHeaders");
  decltype(&::WinHttpQueryDataAvailable) queryDataAvailable = library.find("WinHttpQueryDataAvailable");
  decltype(&::WinHttpReadData) readData = library.find("WinHttpReadData");
  decltype(&::WinHttpCloseHandle) closeHandle = library.find("WinHttpCloseHandle");
  decltype(&::WinHttpCrackUrl) crackUrl = library.find("WinHttpCrackUrl");
};

const WinHttp& winHttp() {
  static const WinHttp functions;
  return functions;
}

struct InternetClose {
  void operator()(HINTERNET handle) const { winHttp().closeHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetClose>;

// The kind of a WinHTTP failure (and of the socket errors it passes on).
HttpFailure failureOf(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return HttpFailure::kBadAddress;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return HttpFailure::kNameNotFound;
    case ERROR_WINHTTP_CANNOT_CONNECT: return HttpFailure::kRefused;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED: return HttpFailure::kCut;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: return HttpFailure::kTimedOut;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return HttpFailure::kInvalidAnswer;
    case ERROR_WINHTTP_REDIRECT_FAILED: return HttpFailure::kTooManyRedirects;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return HttpFailure::kSecureChannel;
    default: return HttpFailure::kOther;
  }
}

tl::unexpected<HttpTransferError> transferFailure(HttpFailure kind, Error error) {
  return tl::unexpected<HttpTransferError>(HttpTransferError{kind, std::move(error)});
}

// The call that failed and the URL, with the system's code and text.
tl::unexpected<HttpTransferError> lastHttpFailure(std::string_view operation, const std::string& url) {
  const DWORD code = ::GetLastError();
  return transferFailure(failureOf(code), win32::windowsError(operation, url, code));
}

// A wait for the answer that timed out had nothing for a whole stall time:
// a stall by the rule (the receive time-outs are the stall time).
tl::unexpected<HttpTransferError> lastReceiveFailure(std::string_view operation, const std::string& url) {
  const DWORD code = ::GetLastError();
  const bool timedOut = code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;  // Wine gives the socket's code
  const HttpFailure kind = timedOut ? HttpFailure::kStalled : failureOf(code);
  return transferFailure(kind, win32::windowsError(operation, url, code));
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
    std::call_once(closed_, [this] { winHttp().closeHandle(handle_); });
  }
  HINTERNET handle_;
  std::once_flag closed_;
  std::atomic<bool> cancelled_{false};
};

// The request's own time-outs (the session is shared): WinHTTP's receive
// time-out is how long one wait for bytes may last, and it may be changed
// between waits (and, on Wine, takes effect at the socket's next wait).
struct RequestTimeouts {
  int connectMs = 0;
  int stallMs = 0;
  void apply(HINTERNET request, int receiveMs) const {
    winHttp().setTimeouts(request, connectMs, connectMs, stallMs, std::max(receiveMs, 1));
  }
};

// Ends a transfer that is stalled or asked to stop. The stall rule, the
// same as the Linux transport's: from the request's start (the wait for the
// head included), a transfer that has averaged under the floor rate over the
// last stall time is ended. WinHTTP's own time-outs count from the last
// byte, so a trickle would never end. A stop request is seen at the next
// tick: a std::stop_callback here could hang the close, as MinGW-w64's C++
// library can lose the wake-up a callback's destructor waits for.
// Closing the request's handle ends its blocking call on Windows; Wine lets
// the call run on (a read until its next byte, a head that never ends for
// ever). So each wait for bytes is given no longer than the rule allows
// (timeLeft), and a transfer that is ended has its waits cut to nothing
// before its handle is closed.
class StallWatch {
 public:
  StallWatch(CancellableRequest& request, const RequestTimeouts& timeouts, std::chrono::seconds window,
             int64_t bytesPerSecond, std::stop_token stop)
      : request_(request),
        timeouts_(timeouts),
        window_(window),
        floor_(bytesPerSecond * window.count()),
        stop_(std::move(stop)) {
    thread_ = std::thread([this] { watch(); });
  }
  ~StallWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  void received(size_t count) { bytes_ += static_cast<int64_t>(count); }
  bool stalled() const { return stalled_; }

  // How long the transfer may now wait for its next byte before the rule ends it:
  // until the first kept sample that lies less than the floor behind is a stall time old.
  std::chrono::milliseconds timeLeft() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const int64_t bytes = bytes_;
    for (const Sample& sample : samples_) {
      if (bytes - sample.bytes < floor_) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(sample.at + window_ - now);
      }
    }
    return window_;
  }

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    int64_t bytes;
  };

  void watch() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kTick, [this] { return done_; })) {
      if (stop_.stop_requested()) break;
      const auto now = std::chrono::steady_clock::now();
      const int64_t bytes = bytes_;
      samples_.push_back({now, bytes});
      // The oldest sample kept is the last one at least a window old: the base of the average.
      while (samples_.size() > 2 && samples_[1].at <= now - window_) samples_.pop_front();
      if (samples_.front().at <= now - window_ && bytes - samples_.front().bytes < floor_) {
        stalled_ = true;
        break;
      }
    }
    if (done_) return;
    // A head that never ends keeps Wine reading it, each wait served at once;
    // only a wait with no time at all ends it.
    timeouts_.apply(request_.get(), 1);
    request_.cancel();
  }

  static constexpr std::chrono::milliseconds kTick{100};
  CancellableRequest& request_;
  const RequestTimeouts timeouts_;
  const std::chrono::seconds window_;
  const int64_t floor_;
  const std::stop_token stop_;
  std::atomic<int64_t> bytes_{0};
  std::atomic<bool> stalled_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Sample> samples_{{std::chrono::steady_clock::now(), 0}};
  bool done_ = false;
  std::thread thread_;
};

std::optional<std::wstring> queryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  winHttp().queryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                         WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!winHttp().queryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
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

// "HTTP/1.1 200 OK": the protocol, exactly three digits, then a space or
// the line's end. WinHTTP reads "2OO" as 2; that is no answer at all.
bool hasWellFormedStatusLine(HINTERNET request) {
  const std::wstring headers = queryText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(L"");
  const std::wstring line = headers.substr(0, headers.find(L"\r\n"));
  const size_t space = line.find(L' ');
  if (!line.starts_with(L"HTTP/") || space == std::wstring::npos || line.size() < space + 4) return false;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < L'0' || line[i] > L'9') return false;
  }
  return line.size() == space + 4 || line[space + 4] == L' ';
}

Internet openSession() {
  // The system's proxy, as the player's browser sees it; older systems know only the configured one.
  HINTERNET session = winHttp().open(L"ZentarvikLauncher", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session = winHttp().open(L"ZentarvikLauncher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return Internet(session);
}

// One session for the whole run: WinHTTP keeps a session's connections
// open between requests, so a check's many requests to one server (and
// their TLS handshakes) are not paid again each time. Sessions and their
// handles may be used from any thread.
struct SharedSession {
  Internet handle = openSession();
  DWORD openError = handle ? 0 : ::GetLastError();
};

const SharedSession& sharedSession() {
  static const SharedSession session;
  return session;
}

// Reads what has arrived, never waiting to fill the buffer: a slow server's
// bytes reach the sink as they come, and a stop is seen between them.
// A body that ends before its announced length is a failure: WinHTTP reports
// a connection the server closed early as the body's end.
tl::expected<void, HttpTransferError> readBody(CancellableRequest& request, StallWatch& watch,
                                               const RequestTimeouts& timeouts, const SystemHttpRequest& spec,
                                               std::optional<int64_t> length) {
  std::array<char, kChunkSize> buffer;
  int64_t received = 0;
  while (true) {
    DWORD available = 0;
    // A wait that outlasts the rule ends by WinHTTP's own time-out, at the stall time itself.
    timeouts.apply(request.get(), static_cast<int>(watch.timeLeft().count()));
    if (!winHttp().queryDataAvailable(request.get(), &available)) {
      return lastReceiveFailure("WinHttpQueryDataAvailable", spec.url);
    }
    if (available == 0) break;
    // Closing the handle ends a wait on Windows; Wine finishes it first.
    if (request.cancelled()) return transferFailure(HttpFailure::kCancelled, Error("transfer cancelled"));
    DWORD count = 0;
    const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(buffer.size()));
    if (!winHttp().readData(request.get(), buffer.data(), wanted, &count)) {
      return lastReceiveFailure("WinHttpReadData", spec.url);
    }
    if (count == 0) break;
    received += count;
    watch.received(count);
    if (spec.onBody) {
      if (auto taken = spec.onBody(std::string_view(buffer.data(), count)); !taken) {
        return transferFailure(HttpFailure::kCaller, taken.error());
      }
    }
  }
  if (length && received < *length) {
    return transferFailure(HttpFailure::kCut,
                           errorf("transfer closed with %d bytes remaining to read", *length - received));
  }
  return {};
}

tl::expected<void, HttpTransferError> exchange(CancellableRequest& request, StallWatch& watch,
                                               const RequestTimeouts& timeouts, const SystemHttpRequest& spec) {
  std::wstring headers;
  for (const std::string& line : spec.headers) headers += win32::toWide(line) + L"\r\n";
  const wchar_t* extra = headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str();
  if (!winHttp().sendRequest(request.get(), extra, static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0,
                             0)) {
    return lastHttpFailure("WinHttpSendRequest", spec.url);
  }
  if (!winHttp().receiveResponse(request.get(), nullptr)) {
    return lastReceiveFailure("WinHttpReceiveResponse", spec.url);
  }
  if (!hasWellFormedStatusLine(request.get())) {
    return transferFailure(HttpFailure::kInvalidAnswer, Error("malformed status line from " + spec.url));
  }
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!winHttp().queryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return lastHttpFailure("WinHttpQueryHeaders", spec.url);
  }
  SystemHttpHead head;
  head.status = static_cast<long>(status);
  head.phrase = win32::toUtf8(queryText(request.get(), WINHTTP_QUERY_STATUS_TEXT).value_or(L""));
  head.location = win32::toUtf8(queryText(request.get(), WINHTTP_QUERY_LOCATION).value_or(L""));
  head.length = contentLength(request.get());
  head.headerLines = win32::toUtf8(queryText(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or(L""));
  auto readIt = spec.onHead ? spec.onHead(head) : Result<bool>(true);
  if (!readIt) return transferFailure(HttpFailure::kCaller, readIt.error());
  if (!*readIt) {
    if (head.length.value_or(0) <= kDrainedBodyLimit) {
      SystemHttpRequest dropping = spec;
      int64_t dropped = 0;
      dropping.onBody = [&dropped](std::string_view chunk) -> Result<void> {
        dropped += static_cast<int64_t>(chunk.size());
        if (dropped > kDrainedBodyLimit) return fail(Error("an unread body longer than the drained limit"));
        return {};
      };
      (void)readBody(request, watch, timeouts, dropping, head.length);
    }
    return {};
  }
  return readBody(request, watch, timeouts, spec, head.length);
}

// One request on `connection`; `answered` tells whether its head came (the
// caller was told of it). `fresh`: on a connection of its own, never a kept-alive one.
tl::expected<void, HttpTransferError> requestOnce(HINTERNET connection, const std::wstring& path, bool secure,
                                                  const SystemHttpRequest& spec, bool fresh, bool& answered) {
  HINTERNET opened = winHttp().openRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (opened == nullptr) return lastHttpFailure("WinHttpOpenRequest", spec.url);
  CancellableRequest request(opened);
  if (fresh) {
    DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
    winHttp().setOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));
  }
  // The time-outs are each request's own, as the session is shared. Nothing
  // at all for a whole stall time is a stall by the rule too, and WinHTTP's
  // own time-outs end such a wait even where closing the handle does not
  // interrupt it (Wine): the head's wait has a time-out of its own.
  const RequestTimeouts timeouts{static_cast<int>(spec.connectTimeout.count() * 1000),
                                 static_cast<int>(spec.stallTimeout.count() * 1000)};
  timeouts.apply(request.get(), timeouts.stallMs);
  // Redirects are the caller's, which checks each hop's scheme before following it.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  winHttp().setOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
  // What libcurl allows a head on Linux; Windows' own default is 64 KiB, and Wine has none.
  DWORD headLimit = kHeadLimit;
  winHttp().setOption(request.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headLimit, sizeof(headLimit));
  if (spec.decodeContent) {
    // WinHTTP then asks for gzip and deflate itself and hands the body on
    // decoded. A system that does not know the option (before Windows 8.1)
    // refuses it and asks for plain bytes, which every server sends.
    DWORD codings = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
    winHttp().setOption(request.get(), WINHTTP_OPTION_DECOMPRESSION, &codings, sizeof(codings));
  }
  DWORD headWaitMs = static_cast<DWORD>(timeouts.stallMs);
  winHttp().setOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headWaitMs, sizeof(headWaitMs));

  StallWatch watch(request, timeouts, spec.stallTimeout, spec.stallBytesPerSecond, spec.stop);
  SystemHttpRequest told = spec;
  told.onHead = [&](const SystemHttpHead& head) -> Result<bool> {
    answered = true;
    return spec.onHead ? spec.onHead(head) : Result<bool>(true);
  };
  auto done = exchange(request, watch, timeouts, told);
  if (done || done.error().kind == HttpFailure::kCaller) return done;
  if (watch.stalled()) return transferFailure(HttpFailure::kStalled, done.error().error);
  if (request.cancelled()) return transferFailure(HttpFailure::kCancelled, done.error().error);
  return done;
}

}  // namespace

tl::expected<void, HttpTransferError> systemHttpGet(const SystemHttpRequest& spec) {
  const std::wstring url = win32::toWide(spec.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!winHttp().crackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return transferFailure(HttpFailure::kBadAddress, win32::lastWindowsError("WinHttpCrackUrl", spec.url));
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  if (!winHttp().library.complete()) {
    return transferFailure(HttpFailure::kOther,
                           win32::windowsError("LoadLibraryExW", "winhttp.dll", winHttp().library.error()));
  }
  const SharedSession& session = sharedSession();
  if (!session.handle) {
    return transferFailure(failureOf(session.openError),
                           win32::windowsError("WinHttpOpen", spec.url, session.openError));
  }
  const Internet connection(winHttp().connect(session.handle.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return lastHttpFailure("WinHttpConnect", spec.url);
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  bool answered = false;
  auto done = requestOnce(connection.get(), path, secure, spec, false, answered);
  // A kept-alive connection the server had already closed fails before any
  // answer (under Wine as "an invalid answer"): the GET is asked once more on
  // a connection of its own, as libcurl and browsers do.
  if (!done && !answered &&
      (done.error().kind == HttpFailure::kInvalidAnswer || done.error().kind == HttpFailure::kCut)) {
    done = requestOnce(connection.get(), path, secure, spec, true, answered);
  }
  return done;
}

}  // namespace launcher::platform
