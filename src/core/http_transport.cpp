// The HTTP transfer on the platform's client (WinHTTP on Windows, libcurl on
// Linux): one request per hop, the redirects followed here, so that every
// hop's scheme is checked before it is asked for.

#include "core/http_transfer.h"
#include "platform/platform.h"
#include "platform/system_http.h"

namespace launcher {
namespace {

constexpr int kMaxRedirects = 10;

}  // namespace

Result<HttpHead> transferGet(const std::string& url, const BodySink& sink, const HttpOptions& options) {
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    HttpHead head;
    std::string location;
    platform::SystemHttpRequest request;
    request.url = current;
    request.connectTimeout = options.connectTimeout;
    request.stallTimeout = options.stallTimeout;
    request.stallBytesPerSecond = options.stallBytesPerSecond;
    request.stop = options.stop;
    request.headers = rangeHeaders(options);
    request.caFile = options.caFile;
    request.decodeContent = options.decodeContent;
    request.onHead = [&](const platform::SystemHttpHead& sent) -> Result<bool> {
      head.status = sent.status;
      head.statusLine = statusLineOf(sent.status, std::to_string(sent.status) + " " + sent.phrase);
      head.contentLength = sent.length;
      readHeaderFields(head, sent.headerLines);
      if (sent.status / 100 == 3 && !sent.location.empty()) {
        location = sent.location;
        return false;
      }
      // Any other answer is final at its head: its body is never read.
      if (!bodyIsRead(sent.status, options)) return false;
      if (options.onHead) {
        if (auto accepted = options.onHead(head); !accepted) return fail(accepted.error());
      }
      return true;
    };
    request.onBody = sink;
    if (auto done = platform::systemHttpGet(request); !done) {
      const platform::HttpTransferError& failure = done.error();
      if (failure.kind == platform::HttpFailure::kCaller) return fail(failure.error);
      return fail(transportError(failure.kind, failure.error.text()));
    }
    if (location.empty()) return head;
    if (redirects == kMaxRedirects) {
      return fail(transportError(platform::HttpFailure::kTooManyRedirects,
                                 "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"));
    }
    auto next = redirectTarget(current, location);
    if (!next) return fail(next.error());
    current = std::move(*next);
  }
}

}  // namespace launcher
