// The HTTP transfer on the system's own client (WinHTTP).

#include "core/http_transfer.h"
#include "platform/platform.h"

namespace launcher {

Result<HttpHead> transferGet(const std::string& url, const BodySink& sink, const HttpOptions& options) {
  HttpHead head;
  platform::SystemHttpRequest request;
  request.url = url;
  request.connectTimeout = options.connectTimeout;
  request.stallTimeout = options.stallTimeout;
  request.stop = options.stop;
  request.onHead = [&](long status, std::string_view phrase, std::optional<int64_t> length) -> Result<bool> {
    head.status = status;
    head.statusLine = statusLineOf(status, std::to_string(status) + " " + std::string(phrase));
    head.contentLength = length;
    // Any answer but 200 is final at its head: its body is never read.
    if (status != 200) return false;
    if (options.onHead) {
      if (auto accepted = options.onHead(head); !accepted) return fail(accepted.error());
    }
    return true;
  };
  request.onBody = sink;
  if (auto done = platform::systemHttpGet(request); !done) {
    if (done.error().is(std::errc::operation_canceled)) return fail(Error("transferencia cancelada"));
    return fail(done.error());
  }
  return head;
}

}  // namespace launcher
