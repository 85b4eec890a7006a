#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace launcher {

// What the server answered, after every redirect.
struct HttpHead {
  long status = 0;
  std::string statusLine;  // as the server sent it, without the protocol: "404 Not Found"
  std::optional<int64_t> contentLength;
};

// Receives the body of a 200 response chunk by chunk; an error stops the transfer
// and becomes the request's error.
using BodySink = std::function<Result<void>(std::string_view chunk)>;

struct HttpOptions {
  // Neither bounds a whole transfer: a slow download that keeps moving always completes.
  std::chrono::seconds connectTimeout{30};
  std::chrono::seconds stallTimeout{60};  // nothing received for this long fails the transfer
  // Called once, before the first body chunk of a 200 response (or after an empty one).
  std::function<Result<void>(const HttpHead&)> onHead;
};

// A plain GET with no headers of the launcher's own, redirects followed (at
// most 10, http and https only). Any final status is returned as a value;
// only a 200 body reaches the sink, other bodies are dropped. Transport
// failures are errors with the transport's own text. Safe to call from any
// number of threads at once.
Result<HttpHead> httpGet(const std::string& url, const BodySink& sink, const HttpOptions& options = {});

// Every "#" becomes "%23", so that a file name holding one is requested
// whole instead of being cut at a fragment.
std::string escapeHashes(std::string_view url);

}  // namespace launcher
