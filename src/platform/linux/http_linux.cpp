// One HTTP hop on libcurl: the head handed over as it ends, the body to the
// caller's sink, no redirect followed (the portable client follows them), on
// a transfer handle the run keeps for the next request.

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/system_http.h"

namespace launcher::platform {
namespace {

// curl_global_init has to finish before other curl calls and is not thread-safe in every build, so
// concurrent first transfers wait here for a single call.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct CurlShareFree {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

using EasyHandle = std::unique_ptr<CURL, CurlEasyFree>;

// The transfer handles of the whole run. A handle put back keeps its
// connection open (HTTP/1.1 keep-alive, or the HTTP/2 connection), so the
// next request to the same server costs no new connection and no TLS
// handshake; with one handle per request each did, and read the system's CA
// bundle again too. Name lookups and TLS sessions are shared between the
// handles too. Connections are not:
// libcurl's shared connection cache is not safe across threads, and each
// worker keeps a handle (and so a connection) busy at a time anyway.
class TransferHandles {
 public:
  TransferHandles() {
    initialiseCurlOnce();
    share_.reset(curl_share_init());
    if (!share_) return;
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, lockShared);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, unlockShared);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // The handles go before the share they use.
  ~TransferHandles() { idle_.clear(); }
  TransferHandles(const TransferHandles&) = delete;
  TransferHandles& operator=(const TransferHandles&) = delete;

  // A handle with every option at libcurl's default but the share; null when none can be made.
  EasyHandle take() {
    EasyHandle handle;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        handle = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (handle) {
      curl_easy_reset(handle.get());
    } else {
      handle.reset(curl_easy_init());
    }
    if (handle && share_) curl_easy_setopt(handle.get(), CURLOPT_SHARE, share_.get());
    return handle;
  }

  void giveBack(EasyHandle handle) {
    std::lock_guard lock(mutex_);
    // More idle handles than the most transfers a run has at once only hold sockets.
    if (idle_.size() < kMostIdle) idle_.push_back(std::move(handle));
  }

 private:
  static constexpr size_t kMostIdle = 40;

  static void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<TransferHandles*>(self)->locks_.at(static_cast<size_t>(data)).lock();
  }
  static void unlockShared(CURL*, curl_lock_data data, void* self) {
    static_cast<TransferHandles*>(self)->locks_.at(static_cast<size_t>(data)).unlock();
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::unique_ptr<CURLSH, CurlShareFree> share_;
  std::mutex mutex_;
  std::vector<EasyHandle> idle_;
};

// The system's certificate authorities, read once for the run and handed to
// every new TLS connection: libcurl would read the whole bundle again for
// each transfer handle (its cache lives with the handle), which costs a new
// connection more than its handshake.
class SystemAuthorities {
 public:
  SystemAuthorities() {
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    const char* bundle = version != nullptr ? version->cainfo : nullptr;
    const char* folder = version != nullptr ? version->capath : nullptr;
    if (bundle == nullptr && folder == nullptr) return;
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return;
    const bool loaded = (bundle == nullptr || X509_STORE_load_file(store, bundle) == 1) &&
                        (folder == nullptr || X509_STORE_load_path(store, folder) == 1);
    if (!loaded) {
      X509_STORE_free(store);
      return;  // libcurl reads them itself, as it would have
    }
    store_ = store;
  }
  ~SystemAuthorities() {
    if (store_ != nullptr) X509_STORE_free(store_);
  }
  SystemAuthorities(const SystemAuthorities&) = delete;
  SystemAuthorities& operator=(const SystemAuthorities&) = delete;

  // Lets the handle's TLS connections take the store read once, instead of reading it themselves.
  bool lendTo(CURL* handle) {
    if (store_ == nullptr) return false;
    return curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, installInto) == CURLE_OK;
  }

 private:
  static CURLcode installInto(CURL*, void* context, void* self) {
    X509_STORE* store = static_cast<SystemAuthorities*>(self)->store_;
    if (X509_STORE_up_ref(store) != 1) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(context), store);  // takes the reference
    return CURLE_OK;
  }

  X509_STORE* store_ = nullptr;
};

SystemAuthorities& systemAuthorities() {
  static SystemAuthorities authorities;
  return authorities;
}

TransferHandles& transferHandles() {
  static TransferHandles handles;
  return handles;
}

// A handle of the run's for one transfer, given back when it ends.
class BorrowedHandle {
 public:
  BorrowedHandle() : handle_(transferHandles().take()) {}
  ~BorrowedHandle() {
    if (handle_) transferHandles().giveBack(std::move(handle_));
  }
  BorrowedHandle(const BorrowedHandle&) = delete;
  BorrowedHandle& operator=(const BorrowedHandle&) = delete;
  CURL* get() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  EasyHandle handle_;
};

struct CurlListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string_view withoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Matches a header name without regard to case and requires the colon right after it, so
// "Location: /a" matches "location" but "Location-Id: 7" does not.
bool startsWithName(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The state of one transfer, handed to the curl callbacks as their user pointer. Callbacks can
// only tell curl to stop, so the reason for stopping is kept here for systemHttpGet to read
// afterwards.
struct Transfer {
  const SystemHttpRequest* request = nullptr;
  CURL* handle = nullptr;
  SystemHttpHead head;
  bool headDelivered = false;
  bool bodyDeclined = false;  // the caller wanted the head only
  // What onHead or onBody failed with; it takes precedence over curl's own code.
  std::optional<Error> callerError;

  // Starts from an empty head, so lines of an earlier interim answer do not leak into the final
  // one.
  void startHead(std::string_view statusLine) {
    head = SystemHttpHead{};
    // "HTTP/1.1 404 Not Found": the code, then the phrase ("" for none).
    const std::string_view rest = statusLine.substr(std::min(statusLine.find(' '), statusLine.size()));
    const std::string afterProtocol = trimmed(withoutLineEnd(rest));
    // With "404 Not Found" digits is 3, giving status 404 and phrase "Not Found". With "200" alone
    // find returns npos, the minimum makes it 3 as well, and the phrase is empty.
    const size_t digits = std::min<size_t>(afterProtocol.find(' '), afterProtocol.size());
    head.status = std::atol(afterProtocol.substr(0, digits).c_str());
    head.phrase = trimmed(afterProtocol.substr(digits));
  }

  // At the end of a final head: whether the transfer goes on to its body.
  bool deliverHead() {
    headDelivered = true;
    curl_off_t length = -1;
    // curl reports -1 when the answer gave no length, and head.length is then left as it was.
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.length = length;
    }
    if (!request->onHead) return true;
    auto wanted = request->onHead(head);
    if (!wanted) {
      callerError = wanted.error();
      return false;
    }
    // Declining the body also stops the transfer, but it is a success, so it is flagged apart from
    // callerError.
    bodyDeclined = !*wanted;
    return *wanted;
  }
};

// curl calls this with one complete header line at a time, line end included. A status line begins
// a head, an empty line ends it, and the lines between are collected. Returning anything but the
// full length makes curl abort.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer->startHead(line);
  } else if (withoutLineEnd(line).empty()) {
    // Answers such as 103 (103 / 100 == 1) come before the real one, so their heads are not
    // delivered.
    const bool interim = transfer->head.status / 100 == 1;
    if (!interim && !transfer->deliverHead()) return 0;
  } else {
    transfer->head.headerLines += line;
    // 9 is the length of "location" plus its colon. A later Location line replaces an earlier one.
    if (startsWithName(line, "location")) transfer->head.location = trimmed(withoutLineEnd(line.substr(9)));
  }
  return length;
}

size_t onBodyChunk(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The caller must see the head before any of the body, so it is delivered now if that has not
  // happened yet.
  if (!transfer->headDelivered && !transfer->deliverHead()) return 0;
  // Without a sink the bytes are reported as taken and dropped, so the transfer runs to its end.
  if (!transfer->request->onBody) return length;
  if (auto written = transfer->request->onBody(std::string_view(data, length)); !written) {
    transfer->callerError = written.error();
    return 0;
  }
  return length;
}

// curl calls this regularly during a transfer, even while no data arrives; a non-zero answer ends
// it with CURLE_ABORTED_BY_CALLBACK.
int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->request->stop.stop_requested() ? 1 : 0;
}

// The kind of a transport failure, which the player reads in the launcher's words.
HttpFailure failureOf(CURLcode code, std::string_view detail) {
  switch (code) {
    case CURLE_URL_MALFORMAT: return HttpFailure::kBadAddress;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpFailure::kNameNotFound;
    case CURLE_COULDNT_CONNECT: return HttpFailure::kRefused;
    case CURLE_OPERATION_TIMEDOUT:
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
    // What curl says of an answer that is not HTTP/1.x or has no three-digit
    // code (the URL's own scheme was checked before the transfer).
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    // A body that does not decode as the coding its answer names.
    case CURLE_BAD_CONTENT_ENCODING: return HttpFailure::kInvalidAnswer;
    default: return HttpFailure::kOther;
  }
}

// Sets options until one is refused; the first refusal is kept.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}
  // curl_easy_setopt is variadic and converts nothing, so Value must be exactly the type the
  // option reads: numbers are passed as long, never int.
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

tl::unexpected<HttpTransferError> transferFailure(HttpFailure kind, std::string words) {
  return tl::unexpected(HttpTransferError{kind, Error(std::move(words))});
}

}  // namespace

tl::expected<void, HttpTransferError> systemHttpGet(const SystemHttpRequest& request) {
  const BorrowedHandle handle;
  if (!handle) return transferFailure(HttpFailure::kOther, "failed to create an HTTP transfer");
  Transfer transfer;
  transfer.request = &request;
  transfer.handle = handle.get();
  char errorText[CURL_ERROR_SIZE] = {};

  Options set(handle.get());
  set.set(CURLOPT_URL, request.url.c_str())
      .set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeout.count()))
      .set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.stallBytesPerSecond))
      .set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallTimeout.count()))
      .set(CURLOPT_ERRORBUFFER, errorText)
      .set(CURLOPT_HEADERFUNCTION, onHeaderLine)
      .set(CURLOPT_HEADERDATA, &transfer)
      .set(CURLOPT_WRITEFUNCTION, onBodyChunk)
      .set(CURLOPT_WRITEDATA, &transfer)
      .set(CURLOPT_NOPROGRESS, 0L)
      .set(CURLOPT_XFERINFOFUNCTION, onTransferInfo)
      .set(CURLOPT_XFERINFODATA, &transfer)
      // A caller's own CA file (a test's) is parsed once per handle and kept with it for the run.
      .set(CURLOPT_CA_CACHE_TIMEOUT, 86400L);
  // The codings a static server keeps copies in, or makes quickly: a server
  // that compresses as it sends takes minutes over a large manifest in
  // brotli, which every coding libcurl knows ("") would offer it.
  if (request.decodeContent) set.set(CURLOPT_ACCEPT_ENCODING, "gzip, zstd");
  if (!request.caFile.empty()) {
    set.set(CURLOPT_CAINFO, request.caFile.c_str());
  } else if (request.url.starts_with("https:") || request.url.starts_with("HTTPS:")) {
    (void)systemAuthorities().lendTo(handle.get());
  }
  std::unique_ptr<curl_slist, CurlListFree> headers;
  for (const std::string& line : request.headers) {
    curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
    if (longer == nullptr) return transferFailure(HttpFailure::kOther, "failed to create an HTTP transfer");
    (void)headers.release();
    headers.reset(longer);
  }
  if (headers) set.set(CURLOPT_HTTPHEADER, headers.get());
  if (set.code() != CURLE_OK) return transferFailure(HttpFailure::kOther, curl_easy_strerror(set.code()));

  const CURLcode code = curl_easy_perform(handle.get());
  if (transfer.callerError) return tl::unexpected(HttpTransferError{HttpFailure::kCaller, *transfer.callerError});
  if (transfer.bodyDeclined) return {};
  if (code == CURLE_ABORTED_BY_CALLBACK && request.stop.stop_requested()) {
    return transferFailure(HttpFailure::kCancelled, "transfer cancelled");
  }
  if (code != CURLE_OK) {
    const std::string detail = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
    return transferFailure(failureOf(code, detail), detail);
  }
  // An answer with an empty body and no line after its head still has one.
  if (!transfer.headDelivered && !transfer.deliverHead() && transfer.callerError) {
    return tl::unexpected(HttpTransferError{HttpFailure::kCaller, *transfer.callerError});
  }
  return {};
}

}  // namespace launcher::platform
