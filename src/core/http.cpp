#include "core/http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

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

// HTTP/2 carries no reason phrase; the common ones are filled in so that a
// status line always reads like "404 Not Found".
std::string_view reasonPhrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  const HttpOptions* options = nullptr;
  HttpHead head;
  bool headDelivered = false;
  std::optional<Error> sinkError;

  void readHead() {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.contentLength = length;
    }
    if (head.statusLine.find(' ') == std::string::npos) {
      const std::string_view phrase = reasonPhrase(head.status);
      head.statusLine = std::to_string(head.status);
      if (!phrase.empty()) {
        head.statusLine += ' ';
        head.statusLine += phrase;
      }
    }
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
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    const size_t space = line.find(' ');
    transfer->head.statusLine = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    transfer->head.contentLength.reset();
  }
  return size * count;
}

size_t onBodyChunk(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer->headDelivered) {
    transfer->readHead();
    if (transfer->head.status != 200) {
      return length;
    }
    if (!transfer->deliverHead()) {
      return 0;
    }
  }
  if (transfer->head.status != 200) {
    return length;
  }
  if (auto written = (*transfer->sink)(std::string_view(data, length)); !written) {
    transfer->sinkError = written.error();
    return 0;
  }
  return length;
}

}  // namespace

Result<HttpHead> httpGet(const std::string& url, const BodySink& sink, const HttpOptions& options) {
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

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallTimeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyChunk);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  if (transfer.sinkError) {
    return fail(*transfer.sinkError);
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

}  // namespace launcher
