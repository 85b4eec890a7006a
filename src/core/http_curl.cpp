// The HTTP transfer on libcurl.

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/text.h"
#include "base/text_format.h"
#include "core/http_transfer.h"

namespace launcher {
namespace {

// Past this many hops curl gives up with CURLE_TOO_MANY_REDIRECTS, which failureOf maps to
// kTooManyRedirects.
constexpr long kMaxRedirects = 10;

// Threads may make their first request at the same moment: call_once lets one run the global setup
// while the others wait for it to finish.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The state of one request, on transferGet's stack and handed to the callbacks as their user
// pointer. A callback can only tell curl to stop, so it leaves the reason here (sinkError or
// refused), and transferGet reads it once curl has returned.
struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  const HttpOptions* options = nullptr;
  HttpHead head;
  std::string sentStatus;  // what followed the protocol on the last status line
  bool sentLocation = false;  // the last head named a place to go
  bool headDelivered = false;
  bool refused = false;  // a final status other than 200: the transfer was stopped at its head
  std::optional<Error> sinkError;

  // Fills in what curl itself knows. curl gives -1 for an unknown length, so contentLength then
  // stays empty. The other fields were already stored line by line by onHeaderLine and are left
  // alone.
  void readHead() {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.contentLength = length;
    }
    head.statusLine = statusLineOf(head.status, sentStatus);
  }

  // Runs onHead at most once per transfer. A false return means sinkError is set, and transferGet
  // dereferences it on that ground.
  bool deliverHead() {
    if (headDelivered) {
      return true;
    }
    headDelivered = true;
    if (options->onHead) {
      if (auto accepted = options->onHead(head); !accepted) {
        sinkError = accepted.error();
        return false;
      }
    }
    return true;
  }

  // At the end of a head: whether the transfer goes on. Interim answers,
  // redirects that will be followed and a 200 go on; any other answer is
  // final, and its body is not read.
  bool continuesAfterHead() {
    // Dividing by 100 gives the class of the status: 103 is a 1 (interim), 302 is a 3 (redirect).
    const long status = statusCodeOf(sentStatus);
    if (status / 100 == 1 || bodyIsRead(status, *options)) return true;
    // A 3xx without a Location, such as 304, has nowhere to lead and falls through as a final
    // answer.
    if (status / 100 == 3 && sentLocation) return true;  // followed (or refused past the redirect limit)
    refused = true;
    return false;
  }
};

// curl calls this for each header line of every response in a redirect chain. The data has no
// terminating zero, and any return other than its length makes curl abort the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // A status line opens a new head: what the previous response left is dropped, or a redirect's
  // ETag could pass for the final answer's. "HTTP/1.1 404 Not Found" leaves "404 Not Found" and
  // its line end in sentStatus.
  if (line.starts_with("HTTP/")) {
    const size_t space = line.find(' ');
    transfer->sentStatus = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    transfer->sentLocation = false;
    transfer->head = HttpHead{};
  } else if (line.size() > 9 && equalIgnoringCase(line.substr(0, 9), "location:") && !isBlank(line.substr(9))) {
    transfer->sentLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    // The blank line ends the head, the earliest point at which both the status and a possible
    // Location are known. Returning 0 stops curl before the body.
    if (!transfer->continuesAfterHead()) return 0;
  } else {
    readHeaderFields(transfer->head, line);
  }
  return length;
}

// The first chunk delivers the head before reaching the sink, so onHead can prepare or refuse the
// destination before any data arrives.
size_t onBodyChunk(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer->headDelivered) {
    transfer->readHead();
    // Checked again with the status curl reports, since the decision at the head was made on the
    // text of the status line.
    if (!bodyIsRead(transfer->head.status, *transfer->options)) {
      transfer->refused = true;
      return 0;
    }
    if (!transfer->deliverHead()) {
      return 0;
    }
  }
  // The view points into curl's buffer and holds only during the call: a sink must copy what it
  // wants to keep.
  if (auto written = (*transfer->sink)(std::string_view(data, length)); !written) {
    transfer->sinkError = written.error();
    return 0;
  }
  return length;
}

// curl calls this regularly even when no data moves, which lets a stop request end an idle
// transfer. A nonzero return becomes CURLE_ABORTED_BY_CALLBACK.
int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->options->stop.stop_requested() ? 1 : 0;
}

// The kind of a transport failure, which the player reads in the launcher's words.
platform::HttpFailure failureOf(CURLcode code, std::string_view detail) {
  using platform::HttpFailure;
  switch (code) {
    case CURLE_URL_MALFORMAT: return HttpFailure::kBadAddress;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::kNameNotFound;
    case CURLE_COULDNT_CONNECT: return HttpFailure::kRefused;
    case CURLE_OPERATION_TIMEDOUT:
      // curl uses one code for a connection that took too long and for a transfer under the speed
      // limit; only its message tells them apart.
      return detail.starts_with("Operation too slow") ? HttpFailure::kStalled : HttpFailure::kTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return HttpFailure::kCut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return HttpFailure::kSecureChannel;
    case CURLE_TOO_MANY_REDIRECTS: return HttpFailure::kTooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Also what curl says of an answer that is not HTTP/1.x or has no three-digit code;
      // only a redirect can name another protocol (the first URL's scheme was checked).
      return detail.starts_with("Protocol") ? HttpFailure::kBadRedirect : HttpFailure::kInvalidAnswer;
    case CURLE_WEIRD_SERVER_REPLY: return HttpFailure::kInvalidAnswer;
    default: return HttpFailure::kOther;
  }
}

// Sets options until one is refused; the first refusal is kept.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}
  // curl_easy_setopt is variadic and converts nothing, so the value must already have the type the
  // option expects. Hence the 1L literals and the casts to long in transferGet.
  template <class Value>
  Options& set(CURLoption option, Value value) {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  CURLcode code() const { return code_; }

 private:
  CURL* handle_;
  CURLcode code_ = CURLE_OK;
};

}  // namespace

// Makes the request on a handle of its own and blocks until it ends. The outcome is then sorted in
// a fixed order: a callback's error, an answer refused at its head, a cancellation, a transport
// failure, and last a success.
Result<HttpHead> transferGet(const std::string& url, const BodySink& sink, const HttpOptions& options) {
  initialiseCurlOnce();
  std::unique_ptr<CURL, CurlEasyFree> handle(curl_easy_init());
  if (!handle) {
    return fail(Error("failed to create an HTTP transfer"));
  }
  Transfer transfer;
  transfer.handle = handle.get();
  transfer.sink = &sink;
  transfer.options = &options;
  // Zeroed so that an empty first byte means curl wrote no message; the code's generic text is
  // used then.
  char errorText[CURL_ERROR_SIZE] = {};

  Options set(handle.get());
  // The scheme list is set for redirects as well as for the first URL. NOSIGNAL keeps curl from
  // using signals for its timeouts, which would be unsafe with several threads. NOPROGRESS must be
  // 0 or onTransferInfo is never called.
  set.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_FOLLOWLOCATION, 1L)
      .set(CURLOPT_MAXREDIRS, kMaxRedirects)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()))
      .set(CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond)
      .set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallTimeout.count()))
      .set(CURLOPT_ERRORBUFFER, errorText)
      .set(CURLOPT_HEADERFUNCTION, onHeaderLine)
      .set(CURLOPT_HEADERDATA, &transfer)
      .set(CURLOPT_WRITEFUNCTION, onBodyChunk)
      .set(CURLOPT_WRITEDATA, &transfer)
      .set(CURLOPT_NOPROGRESS, 0L)
      .set(CURLOPT_XFERINFOFUNCTION, onTransferInfo)
      .set(CURLOPT_XFERINFODATA, &transfer);
  if (!options.caFile.empty()) {
    set.set(CURLOPT_CAINFO, options.caFile.c_str());
  }
  std::unique_ptr<curl_slist, CurlListFree> requestHeaders;
  for (const std::string& line : rangeHeaders(options)) {
    // The append returns the head of the list, or null with the old list untouched. Ownership is
    // therefore released only after a success; a reset without that release would free the very
    // list being kept.
    curl_slist* longer = curl_slist_append(requestHeaders.get(), line.c_str());
    if (longer == nullptr) return fail(Error("failed to create an HTTP transfer"));
    (void)requestHeaders.release();
    requestHeaders.reset(longer);
  }
  // curl keeps the pointer without copying the list, so requestHeaders has to live until the
  // transfer is over.
  if (requestHeaders) set.set(CURLOPT_HTTPHEADER, requestHeaders.get());
  if (set.code() != CURLE_OK) {
    return fail(errorf("nao foi possivel configurar a transferencia: %s", curl_easy_strerror(set.code())));
  }

  const CURLcode code = curl_easy_perform(handle.get());
  // Looked at before the code: when a callback stops the transfer, curl reports only a general
  // write error, and the callback's own error says more.
  if (transfer.sinkError) {
    return fail(*transfer.sinkError);
  }
  // curl reports this stop as a failure too, but it is an answer: the head goes back as a value
  // for the caller to judge.
  if (transfer.refused) {
    transfer.readHead();
    return transfer.head;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && options.stop.stop_requested()) {
    return fail(transportError(platform::HttpFailure::kCancelled, ""));
  }
  if (code != CURLE_OK) {
    const std::string detail = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
    return fail(transportError(failureOf(code, detail), detail));
  }
  // No chunk came, as with "Content-Length: 0", so onBodyChunk never delivered the head. onHead
  // still has to run, for instance to let the caller create an empty file.
  if (!transfer.headDelivered) {
    transfer.readHead();
    if (bodyIsRead(transfer.head.status, options) && !transfer.deliverHead()) {
      return fail(*transfer.sinkError);
    }
  }
  return transfer.head;
}

}  // namespace launcher
