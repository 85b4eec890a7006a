#include "core/http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/text.h"
#include "base/text_format.h"

namespace launcher {
namespace {

constexpr long kMaxRedirects = 10;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "404 Not Found" from what follows the protocol on a status line; the
// standard phrase fills in when the server sent none ("HTTP/2 404 ").
std::string statusLineOf(long status, std::string_view raw) {
  const std::string sent = trimSpace(raw);
  size_t digits = 0;
  while (digits < sent.size() && isDigit(sent[digits])) ++digits;
  if (digits > 0 && digits < sent.size()) {
    return sent;
  }
  std::string line = std::to_string(status);
  if (const std::string_view phrase = reasonPhrase(status); !phrase.empty()) {
    line += ' ';
    line += phrase;
  }
  return line;
}

long statusCodeOf(std::string_view raw) {
  const std::string sent = trimSpace(raw);
  long code = 0;
  for (size_t i = 0; i < sent.size() && isDigit(sent[i]) && i < 3; ++i) code = code * 10 + (sent[i] - '0');
  return code;
}

bool hasHttpScheme(std::string_view url) {
  const auto startsWith = [url](std::string_view prefix) {
    return url.size() >= prefix.size() && equalIgnoringCase(url.substr(0, prefix.size()), prefix);
  };
  return startsWith("http://") || startsWith("https://");
}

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

  void readHead() {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.contentLength = length;
    }
    head.statusLine = statusLineOf(head.status, sentStatus);
  }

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
    const long status = statusCodeOf(sentStatus);
    if (status / 100 == 1 || status == 200) return true;
    if (status / 100 == 3 && sentLocation) return true;  // followed (or refused past the redirect limit)
    refused = true;
    return false;
  }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    const size_t space = line.find(' ');
    transfer->sentStatus = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    transfer->sentLocation = false;
    transfer->head.contentLength.reset();
  } else if (line.size() > 9 && equalIgnoringCase(line.substr(0, 9), "location:") && !isBlank(line.substr(9))) {
    transfer->sentLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    if (!transfer->continuesAfterHead()) return 0;
  }
  return length;
}

size_t onBodyChunk(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer->headDelivered) {
    transfer->readHead();
    if (transfer->head.status != 200) {
      transfer->refused = true;
      return 0;
    }
    if (!transfer->deliverHead()) {
      return 0;
    }
  }
  if (auto written = (*transfer->sink)(std::string_view(data, length)); !written) {
    transfer->sinkError = written.error();
    return 0;
  }
  return length;
}

int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->options->stop.stop_requested() ? 1 : 0;
}

// Sets options until one is refused; the first refusal is kept.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}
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

Result<HttpHead> httpGet(const std::string& url, const BodySink& sink, const HttpOptions& options) {
  // Without a scheme the library would guess plain HTTP; nothing else is ever meant.
  if (!hasHttpScheme(url)) {
    return fail(errorf("o endereco %q nao comeca com http:// ou https://", url));
  }
  if (options.stop.stop_requested()) {
    return fail(Error("transferencia cancelada"));
  }
  initialiseCurlOnce();
  std::unique_ptr<CURL, CurlEasyFree> handle(curl_easy_init());
  if (!handle) {
    return fail(Error("failed to create an HTTP transfer"));
  }
  Transfer transfer;
  transfer.handle = handle.get();
  transfer.sink = &sink;
  transfer.options = &options;
  char errorText[CURL_ERROR_SIZE] = {};

  Options set(handle.get());
  set.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_FOLLOWLOCATION, 1L)
      .set(CURLOPT_MAXREDIRS, kMaxRedirects)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()))
      .set(CURLOPT_LOW_SPEED_LIMIT, 1L)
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
  if (set.code() != CURLE_OK) {
    return fail(errorf("nao foi possivel configurar a transferencia: %s", curl_easy_strerror(set.code())));
  }

  const CURLcode code = curl_easy_perform(handle.get());
  if (transfer.sinkError) {
    return fail(*transfer.sinkError);
  }
  if (transfer.refused) {
    transfer.readHead();
    return transfer.head;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && options.stop.stop_requested()) {
    return fail(Error("transferencia cancelada"));
  }
  if (code != CURLE_OK) {
    return fail(Error(errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code))));
  }
  if (!transfer.headDelivered) {
    transfer.readHead();
    if (transfer.head.status == 200 && !transfer.deliverHead()) {
      return fail(*transfer.sinkError);
    }
  }
  return transfer.head;
}

std::string escapeHashes(std::string_view url) {
  std::string escaped;
  escaped.reserve(url.size());
  for (char c : url) {
    if (c == '#') {
      escaped += "%23";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string encodeUrlPath(std::string_view path) {
  // What a path segment may hold as it is: unreserved characters, sub-delims, ":" and "@".
  constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || isDigit(c);
    if (alphanumeric || kKept.find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

std::string_view reasonPhrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace launcher
